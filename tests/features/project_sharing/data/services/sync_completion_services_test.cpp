// The finishing work of both ends of a hand-over: the partner pinned, a replaced device told, the pin
// broadcast, the announcement and the baselines, over recording collaborators.

#include "features/project_sharing/data/services/sync_completion_fakes.h"
#include "features/project_sharing/data/services/sync_completion_services_impl.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::CompletionBroadcaster;
using test::CompletionChangelog;
using test::CompletionClock;
using test::CompletionCountsRefresh;
using test::CompletionDiscovery;
using test::CompletionJournal;
using test::CompletionPairedDevices;
using test::CompletionPairMessages;
using test::CompletionPins;
using test::CompletionTrigger;

// Picks which of the two services a row runs through: shareDialog drives
// ShareSyncCompletionServiceImpl, join drives JoinSyncCompletionServiceImpl.
enum class CompletionSide { shareDialog, join };

// One situation, run once for each end. The expected and barred entries therefore have to hold for
// both services; an entry that is asked of one end alone, such as "grace P NEW" or "paired NEW",
// is asserted in that end's branch of the test.
struct CompletionCase {
    const char* name;
    const char* partnerText; // the joiner (share) or the owner (join)
    const char* projectText;
    const char* pinnedBeforeText; // for the project, or the global pin without one; null for none
    bool withBroadcaster;
    bool failingBaselines;
    // Whole journal entries, compared for equality. Other entries may stand between them, so a row
    // lists only the steps whose order matters.
    std::vector<const char*> expectedSteps; // in this order, among the journal
    // Compared with the start of each entry, so a short text bars a whole group: "pin" rules out
    // both "pinForProject ..." and "pinGlobal ...".
    std::vector<const char*> absentPrefixes;

    QString partner() const { return QString::fromLatin1(partnerText); }
    QString project() const { return QString::fromLatin1(projectText); }
    // A null text means no pin at all, which is kept apart from a pin holding an empty text.
    std::optional<QString> pinnedBefore() const {
        return pinnedBeforeText ? std::optional<QString>(QString::fromLatin1(pinnedBeforeText)) : std::nullopt;
    }
};

// The parameter is a side and a row number rather than the row itself, so the rows can be combined
// with both sides without copying them.
class SyncCompletionServicesTest : public ::testing::TestWithParam<std::tuple<CompletionSide, int>> {
public:
    static const QList<CompletionCase>& cases() {
        // Built on the first call and kept until the program ends, so the reference a test takes
        // to its row stays valid.
        static const QList<CompletionCase> table = {
            {"another device pinned for the project",
             "NEW",
             "P",
             "OLD",
             true,
             false,
             {"pinForProject P NEW", "revoke P switched OLD", "broadcast NEW P OLD", "batch P NEW", "refreshPeers",
              "autoSync on", "trigger restart"},
             {"pinGlobal", "announcePin"}},
            {"the same device already pinned",
             "NEW",
             "P",
             "NEW",
             true,
             false,
             {"pinForProject P NEW", "broadcast NEW P -", "batch P NEW", "autoSync on"},
             {"revoke"}},
            {"no project id",
             "NEW",
             "",
             nullptr,
             true,
             false,
             {"pinGlobal NEW", "broadcast NEW - -", "announcePin NEW", "refreshPeers", "autoSync on",
              "trigger restart"},
             {"pinForProject", "batch", "revoke", "lastSynced", "peerLastSynced", "peerCount", "ownCount", "grace",
              "counts"}},
            {"a throwing baseline write",
             "NEW",
             "P",
             "OLD",
             true,
             true,
             {"pinForProject P NEW", "revoke P switched OLD", "autoSync on"},
             {"peerCount", "ownCount"}},
            {"no broadcaster registered",
             "NEW",
             "P",
             "OLD",
             false,
             false,
             {"pinForProject P NEW", "revoke P switched OLD", "batch P NEW", "autoSync on"},
             {"broadcast"}},
            {"no partner known",
             "",
             "P",
             "OLD",
             true,
             false,
             {},
             {"pin", "revoke", "broadcast", "batch", "announcePin", "autoSync", "peerCount", "ownCount", "grace",
              "peerLastSynced", "clearBaselines", "paired"}},
        };
        return table;
    }
};

// Sets up the collaborators for the row, runs one end's calls in sequence, then checks the shared
// journal: first the ordered steps, then the barred prefixes, then the entries whose place differs
// between the ends.
TEST_P(SyncCompletionServicesTest, Completion) {
    const auto [side, index] = GetParam();
    const CompletionCase& row = cases()[index];
    SCOPED_TRACE(row.name);
    test::LogCapture logs;
    // One list handed to the recording collaborators. Because they append to the same list, the
    // order of calls can be checked across different collaborators, for example a pin before its
    // broadcast.
    const CompletionJournal journal = std::make_shared<QStringList>();
    auto pins = std::make_shared<CompletionPins>(journal);
    const QString partner = row.partner();
    const QString project = row.project();
    if (const std::optional<QString> before = row.pinnedBefore()) {
        // An earlier pin belongs to the project when the row names one, and is the global pin
        // otherwise.
        if (project.isEmpty()) {
            pins->globalPin = before;
        } else {
            pins->projectPins.insert(project, *before);
        }
    }
    // With this set, the row still expects the pin, the revocation and auto sync, while no
    // "peerCount" or "ownCount" entry may appear.
    pins->failBaselines = row.failingBaselines;
    auto discovery = std::make_shared<CompletionDiscovery>(journal);
    SyncCompletionCollaborators c;
    c.pins = pins;
    c.changelog = std::make_shared<CompletionChangelog>();
    c.discovery = discovery;
    c.autoTrigger = std::make_shared<CompletionTrigger>(journal);
    c.announcementRefresh = std::make_shared<CompletionCountsRefresh>(journal);
    // Without this the field keeps its default value, and the row asks that the pin, the
    // revocation and the batch still happen with no broadcast.
    if (row.withBroadcaster) {
        c.pinBroadcaster = std::make_shared<CompletionBroadcaster>(journal);
    }
    c.pairMessages = std::make_shared<CompletionPairMessages>(journal);
    c.clock = std::make_shared<CompletionClock>();

    if (side == CompletionSide::shareDialog) {
        ShareSyncCompletionServiceImpl service(c);
        // The sharing service takes an optional joiner, so an empty partner has to become nullopt
        // here. The joining service below is given the text as it is.
        const std::optional<QString> joiner = partner.isEmpty() ? std::nullopt : std::optional<QString>(partner);
        // On this end the pin comes first and the baseline last. Each asynchronous call is awaited
        // before the next one starts, which keeps the journal's order repeatable.
        test::await(service.autoPinJoinerDevice(joiner, project));
        service.refreshDiscoveryAfterSharing(project);
        test::await(service.setSyncBaseline(joiner, project));
        if (!project.isEmpty() && !partner.isEmpty() && !row.failingBaselines) {
            EXPECT_TRUE(journal->contains(QStringLiteral("grace P NEW")));
        }
    } else {
        JoinSyncCompletionServiceImpl service(c, std::make_shared<CompletionPairedDevices>(journal));
        // The two calls that concern only the partner are skipped when none is known. The others
        // still run with an empty partner and must leave none of the entries that row bars.
        if (!partner.isEmpty()) {
            test::await(service.clearStaleBaselinesForPeer(partner));
        }
        // Here the baselines come before the pin, the reverse of the sharing end. That is why the
        // baseline entries are not part of the shared ordered steps and are looked up without
        // regard to position further down.
        test::await(service.setSyncBaselines(partner, project));
        test::await(service.autoPinOwnerDevice(partner, project));
        if (!partner.isEmpty()) {
            test::await(service.seedPairingBaselines(partner));
            // Asked for whenever there is a partner, so it must appear without a project id and
            // with failing baselines too.
            EXPECT_TRUE(journal->contains(QStringLiteral("paired NEW")));
        }
        service.refreshDiscoveryAfterImport(project);
        if (!project.isEmpty() && !partner.isEmpty() && !row.failingBaselines) {
            EXPECT_TRUE(journal->contains(QStringLiteral("peerLastSynced P NEW")));
        }
    }

    // The expected steps, in their order.
    qsizetype at = -1;
    // Each search starts just after the last hit. A missing step gives -1, which fails the check
    // even at the start where at is -1, and std::max keeps the last good position so the later
    // steps are still checked. With a journal of a, b, c and steps a, x, c, only x fails: at stays
    // 0 and c is found at 2.
    for (const char* stepText : row.expectedSteps) {
        const QString step = QString::fromLatin1(stepText);
        const qsizetype found = journal->indexOf(step, at + 1);
        EXPECT_GT(found, at) << step.toStdString() << " in " << journal->join(QStringLiteral(" | ")).toStdString();
        at = std::max(at, found);
    }
    for (const char* prefix : row.absentPrefixes) {
        for (const QString& entry : *journal) {
            EXPECT_FALSE(entry.startsWith(QString::fromLatin1(prefix))) << entry.toStdString();
        }
    }
    // These hold on both ends but at different places in the journal, so only their presence is
    // checked. The refreshed counts are expected even when the baseline writes fail.
    if (!project.isEmpty() && !partner.isEmpty()) {
        EXPECT_TRUE(journal->contains(QStringLiteral("counts P")));
        if (!row.failingBaselines) {
            EXPECT_TRUE(journal->contains(QStringLiteral("peerCount P NEW 7")));
            EXPECT_TRUE(journal->contains(QStringLiteral("ownCount P NEW 7")));
        }
    }
    // A failed write has to surface as a log entry, with a text of its own for each end. On the
    // joining end the write precedes the pin, so the pin steps of this row also show that the
    // failure does not stop the work after it.
    if (row.failingBaselines) {
        EXPECT_FALSE(logs.withMessage(side == CompletionSide::shareDialog
                                          ? QStringLiteral("Failed to set sync baseline")
                                          : QStringLiteral("Failed to set sync baselines after initial transfer"))
                         .isEmpty());
    }
    // Never a pin for a placeholder device.
    for (const QString& entry : *journal) {
        // Searched for anywhere in the entry, so revocations, broadcasts and baselines are covered
        // along with the pins.
        EXPECT_FALSE(entry.contains(QStringLiteral("unknown"))) << entry.toStdString();
    }
}

// Two sides times six rows give twelve tests. The upper bound of Range is exclusive and is not
// tied to the table: a new row runs only once the 6 is raised, and removing a row without lowering
// it would index past the end.
INSTANTIATE_TEST_SUITE_P(BothEnds, SyncCompletionServicesTest,
                         ::testing::Combine(::testing::Values(CompletionSide::shareDialog, CompletionSide::join),
                                            ::testing::Range(0, 6)));

// Here no project is handed over and the global pin is replaced, so the project named to the old
// device has to come from the local announcement.
TEST(SyncCompletionServicesRevokeTest, WithoutAProjectTheRevocationNamesTheFirstAnnouncedProject) {
    const CompletionJournal journal = std::make_shared<QStringList>();
    auto pins = std::make_shared<CompletionPins>(journal);
    pins->globalPin = QStringLiteral("OLD");
    auto discovery = std::make_shared<CompletionDiscovery>(journal);
    LocalDeviceInfo::Fields fields;
    fields.deviceId = QStringLiteral("ME");
    // Two projects in a fixed order, so that taking the first (Q1) can be told from taking the
    // last.
    fields.availableProjectIds = {QStringLiteral("Q1"), QStringLiteral("Q2")};
    discovery->announcement = LocalDeviceInfo(fields);
    SyncCompletionCollaborators c;
    c.pins = pins;
    c.changelog = std::make_shared<CompletionChangelog>();
    c.discovery = discovery;
    c.autoTrigger = std::make_shared<CompletionTrigger>(journal);
    c.announcementRefresh = std::make_shared<CompletionCountsRefresh>(journal);
    c.pairMessages = std::make_shared<CompletionPairMessages>(journal);
    c.clock = std::make_shared<CompletionClock>();
    ShareSyncCompletionServiceImpl service(c);
    // The null project text stands for a share without a project. NEW replaces the global pin OLD,
    // and OLD is the device that is told.
    test::await(service.autoPinJoinerDevice(QStringLiteral("NEW"), QString()));
    EXPECT_TRUE(journal->contains(QStringLiteral("revoke Q1 switched OLD")));
    // With an announcement, the counts follow every announced project.
    service.refreshDiscoveryAfterSharing(QStringLiteral("Q2"));
    EXPECT_TRUE(journal->contains(QStringLiteral("counts Q1,Q2")));
}

} // namespace
} // namespace tovrin
