// The announcement manager folds, serialises and reconciles what this device announces, in virtual time.

#include "core/domain/services/sync/no_op_pinned_device_storage.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/discovery_announcement_manager_impl.h"
#include "features/lan_discovery/discovery_fakes.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The pins a test puts in the store; everything else stays inert.
class ScriptedPinStore final : public NoOpPinnedDeviceStorage {
public:
    // The clock is needed only by the base class, which answers whatever is not overridden here.
    explicit ScriptedPinStore(std::shared_ptr<WallClock> clock) : NoOpPinnedDeviceStorage(std::move(clock)) {}

    std::optional<QString> getPinnedDeviceId() const override { return globalPin; }
    PinnedDevicesByProject getAllPinnedDevicesByProject() const override { return projectPins; }

    // Both fields are read at the moment of the call, so a test can change the pins after the
    // manager has been built and see whether it looks them up again.
    std::optional<QString> globalPin;
    PinnedDevicesByProject projectPins;
};

// The recording back-end, with an optional time each update takes, to catch overlapping publishes.
class TimedMdnsService final : public MdnsService {
public:
    TimedMdnsService(std::shared_ptr<test::FakeMdnsService> fake, std::shared_ptr<test::FakeScheduler> scheduler)
        : inner(std::move(fake)), m_scheduler(std::move(scheduler)) {}

    Stream<DeviceAnnouncement> startDiscovery() override { return inner->startDiscovery(); }
    QCoro::Task<void> stopDiscovery() override { return inner->stopDiscovery(); }
    QCoro::Task<void> announcePresence(const LocalDeviceInfo& info) override { return inner->announcePresence(info); }
    // Counts itself as running, notes its start in virtual time, waits for updateTakes and only
    // then passes the info on. An info therefore shows up in the inner fake's published list at
    // the end of the simulated time, not at its start.
    QCoro::Task<void> updateAnnouncement(const LocalDeviceInfo& info) override {
        ++running;
        // Keeps the highest overlap seen, so a test can check it after the fact. It can exceed 1
        // only if a second update starts while the first is still in its simulated wait.
        maxRunning = std::max(maxRunning, running);
        updateStarts.push_back(m_scheduler->elapsed());
        // With the default of zero no timer is involved, so tests that don't set a duration see
        // the publish at the very moment the manager starts it.
        if (updateTakes > 0ms) {
            auto waiting = m_scheduler->delay(updateTakes);
            co_await std::move(waiting);
        }
        --running;
        auto publishing = inner->updateAnnouncement(info);
        co_await std::move(publishing);
    }
    QCoro::Task<void> stopAnnouncing() override { return inner->stopAnnouncing(); }
    QCoro::Task<void> reannounceOnNetworkChange(const LocalDeviceInfo& info) override {
        return inner->reannounceOnNetworkChange(info);
    }
    QCoro::Task<void> resolveService(const QString& name) override { return inner->resolveService(name); }
    QCoro::Task<void> refreshDiscovery(bool force) override { return inner->refreshDiscovery(force); }
    QCoro::Task<void> refreshResolves(const QString& reason) override { return inner->refreshResolves(reason); }
    Stream<QString> peerSeenStream() const override { return inner->peerSeenStream(); }
    Stream<DeviceId> onPeerLost() const override { return inner->onPeerLost(); }
    Stream<Unit> fatalNetworkEventStream() const override { return inner->fatalNetworkEventStream(); }
    bool isLegacyStack() const override { return false; }
    bool reannouncesUnchangedAdvert() const override { return false; }

    std::shared_ptr<test::FakeMdnsService> inner;
    std::chrono::milliseconds updateTakes{0};
    int running = 0;
    int maxRunning = 0;
    // Virtual times counted from the creation of the scheduler, one entry per update call,
    // including calls that the inner fake then refuses.
    std::vector<std::chrono::milliseconds> updateStarts;

private:
    std::shared_ptr<test::FakeScheduler> m_scheduler;
};

// Builds a complete valid info that announces p1 and p2 and has no pins, invite code or counts
// set. The change runs on the plain fields before the info is constructed, so a test states just
// what differs.
LocalDeviceInfo infoWith(std::function<void(LocalDeviceInfo::Fields&)> change = {}) {
    LocalDeviceInfo::Fields fields{.deviceId = QStringLiteral("device-local"),
                                   .userId = QStringLiteral("user-1"),
                                   .deviceName = QStringLiteral("Workshop PC"),
                                   .localIpAddress = QStringLiteral("10.77.0.10"),
                                   .candidateIpAddresses = {QStringLiteral("10.77.0.10")},
                                   .wsPort = 8765,
                                   .availableProjectIds = {QStringLiteral("p1"), QStringLiteral("p2")}};
    if (change) {
        change(fields);
    }
    return LocalDeviceInfo(std::move(fields));
}

// The port serves as a marker: two infos from here are equal exactly when their ports are, so the
// port in a published info tells which update went out.
LocalDeviceInfo infoOnPort(int port) {
    return infoWith([port](LocalDeviceInfo::Fields& fields) { fields.wsPort = port; });
}

// A task run on without being awaited; its value lands in the slot once it finishes.
template <typename T>
std::shared_ptr<std::optional<T>> launch(QCoro::Task<T>&& task) {
    // The slot is shared between the caller and the running coroutine, so either may let go first.
    // It stays empty while the task is pending, which is how tests tell "not answered yet" from a
    // result. The lambda takes the task and the slot as parameters because those are moved into
    // the coroutine frame, while captures would be gone once the temporary lambda is destroyed.
    auto slot = std::make_shared<std::optional<T>>();
    detach([](QCoro::Task<T> inner, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
        out->emplace(co_await std::move(inner));
    }(std::move(task), slot));
    return slot;
}

// The same for tasks without a value: the flag turns true only when the task ends normally, so a
// task that throws leaves it false.
std::shared_ptr<bool> launchVoid(QCoro::Task<void>&& task) {
    auto done = std::make_shared<bool>(false);
    detach([](QCoro::Task<void> inner, std::shared_ptr<bool> out) -> QCoro::Task<void> {
        co_await std::move(inner);
        *out = true;
    }(std::move(task), done));
    return done;
}

// Members are built in the order they are declared and destroyed in reverse, so the manager comes
// last: it needs the provider, back-end, store and scheduler to exist first, and it goes away
// before the fixture lets go of them.
class DiscoveryAnnouncementManagerTest : public ::testing::Test {
protected:
    // Takes an absolute time since the scheduler was created, while runFor takes a span from now.
    // Calls within a test must therefore name times that don't go backwards.
    void runUntil(std::chrono::milliseconds at) { scheduler->advance(at - scheduler->elapsed()); }
    void runFor(std::chrono::milliseconds span) { scheduler->advance(span); }

    // Publishes the info once, so later tests start from a running announcement.
    void announce(const LocalDeviceInfo& info) {
        // Leaves the info both current and recorded as last published, then empties the journal,
        // the published list and the log, so what a test finds there was caused by its own steps.
        // No virtual time passes, so tests can still count from 0 ms.
        test::await(manager.announcePresence(info));
        journal->clear();
        mdns->published.clear();
        capture.clear();
    }

    // Gives one item per matching entry, holding its data as JSON text, or an empty string if it
    // had none. The size therefore counts the log lines even where the data is of no interest.
    QStringList logged(const QString& message) const {
        QStringList lines;
        for (const LogEntry& entry : capture.withMessage(message)) {
            lines.append(entry.data ? QString::fromStdString(entry.data->dump()) : QString());
        }
        return lines;
    }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture capture{scheduler->wallClock(), LogLevel::verbose};
    test::UncaughtErrors uncaught;
    // The back-end and provider fakes write to this one list, so a test can check the order of
    // calls across both of them.
    test::DiscoveryJournal journal = std::make_shared<QStringList>();
    std::shared_ptr<test::FakeMdnsService> mdns = std::make_shared<test::FakeMdnsService>(journal);
    // The manager talks to this wrapper. Tests set failures and read published infos on mdns, and
    // set or read timing here.
    std::shared_ptr<TimedMdnsService> backEnd = std::make_shared<TimedMdnsService>(mdns, scheduler);
    std::shared_ptr<test::FakeLocalDeviceInfoProvider> provider =
        std::make_shared<test::FakeLocalDeviceInfoProvider>(journal);
    std::shared_ptr<ScriptedPinStore> store = std::make_shared<ScriptedPinStore>(scheduler->wallClock());
    DiscoveryAnnouncementManagerImpl manager{provider, backEnd, store, scheduler};
};

TEST_F(DiscoveryAnnouncementManagerTest, ThreeUpdatesWithin80MsAreOneBackEndUpdateOfTheLastSharedByAllCallers) {
    announce(infoOnPort(8765));
    std::vector<std::shared_ptr<std::optional<FailureOr<Unit>>>> results;
    // The window opens with the first update and isn't extended by later ones: calls at 0, 30 and
    // 60 ms lead to a publish at 80 ms. If each call restarted the wait, it would come at 140 ms.
    for (const auto& [at, port] : {std::pair{0ms, 8766}, {30ms, 8767}, {60ms, 8768}}) {
        runUntil(at);
        results.push_back(launch(manager.updateAnnouncement(infoOnPort(port))));
        EXPECT_EQ(manager.currentInfo(), infoOnPort(port)) << "current at once";
    }
    runUntil(79ms);
    EXPECT_TRUE(mdns->published.isEmpty());
    EXPECT_FALSE(results.front()->has_value());

    runUntil(80ms);
    EXPECT_THAT(*journal, ElementsAre(QStringLiteral("mdns.updateAnnouncement()")));
    ASSERT_EQ(mdns->published.size(), 1);
    // Only the last port, 8768, goes out; 8766 and 8767 are replaced before they are published,
    // yet their callers succeed too.
    EXPECT_EQ(mdns->published.front().wsPort(), 8768);
    for (const auto& result : results) {
        ASSERT_TRUE(result->has_value());
        EXPECT_TRUE((*result)->isRight());
    }
    // Two lines for three updates: the first finds nothing pending, the other two each replace a
    // waiting info.
    EXPECT_EQ(logged(QStringLiteral("Coalescing pending announcement update")).size(), 2);
    EXPECT_EQ(logged(QStringLiteral("Pending announcement update drained successfully")).size(), 1);
    EXPECT_TRUE(uncaught.messages.empty());
}

// Walks through a publish that takes 200 ms. The first runs from 80 to 280 ms; updates at 150 and
// 170 ms arrive meanwhile and are folded into one, which runs from 280 to 480 ms and carries port
// 8768.
TEST_F(DiscoveryAnnouncementManagerTest, AnUpdateDuringARunningPublishGoesOutAfterItOneAtATime) {
    announce(infoOnPort(8765));
    backEnd->updateTakes = 200ms;
    const auto first = launch(manager.updateAnnouncement(infoOnPort(8766)));
    runUntil(150ms); // the first publish runs from 80 ms to 280 ms
    const auto second = launch(manager.updateAnnouncement(infoOnPort(8767)));
    runUntil(170ms);
    const auto third = launch(manager.updateAnnouncement(infoOnPort(8768)));

    runUntil(280ms);
    ASSERT_TRUE(first->has_value());
    EXPECT_TRUE((*first)->isRight());
    // The first publish carried 8766, so its end must not answer the caller of 8767, whose info
    // has yet to go out.
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(manager.currentInfo(), infoOnPort(8768)) << "the newer info stays current while it waits";

    runUntil(480ms);
    ASSERT_TRUE(second->has_value() && third->has_value());
    EXPECT_TRUE((*second)->isRight() && (*third)->isRight());
    // The waiting update starts at 280 ms, the instant the first one ends, without another 80 ms
    // window. It has already waited longer than that, since 150 ms.
    EXPECT_EQ(backEnd->updateStarts, (std::vector{80ms, 280ms}));
    EXPECT_EQ(backEnd->maxRunning, 1);
    ASSERT_EQ(mdns->published.size(), 2);
    EXPECT_EQ(mdns->published[0].wsPort(), 8766);
    EXPECT_EQ(mdns->published[1].wsPort(), 8768);
    EXPECT_EQ(manager.currentInfo(), infoOnPort(8768));

    // Idle again: the next update waits its own 80 ms.
    runUntil(1000ms);
    // Asked for at 1000 ms, it starts at 1080 ms and ends at 1280 ms. This shows that the earlier
    // overlap leaves no state behind that would start a publish early or block it.
    const auto later = launch(manager.updateAnnouncement(infoOnPort(8769)));
    runUntil(1079ms);
    EXPECT_EQ(backEnd->updateStarts.size(), 2u);
    runUntil(1080ms);
    EXPECT_EQ(backEnd->updateStarts.back(), 1080ms);
    runUntil(1280ms);
    ASSERT_TRUE(later->has_value());
    EXPECT_TRUE((*later)->isRight());
}

// The comparison is with the info last published, and a presence announcement counts as such. The
// caller gets a success because what it asked for is already on the network, although the back-end
// isn't called.
TEST_F(DiscoveryAnnouncementManagerTest, AnInfoEqualToTheLastPublishedIsSkippedAndStillSucceeds) {
    announce(infoOnPort(8765));
    const auto result = launch(manager.updateAnnouncement(infoOnPort(8765)));
    runFor(80ms);
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE((*result)->isRight());
    EXPECT_TRUE(journal->isEmpty());
    EXPECT_EQ(logged(QStringLiteral("Skipping announcement update because info is unchanged")).size(), 1);
    EXPECT_EQ(logged(QStringLiteral("Coalescing pending announcement update")).size(), 0);
}

TEST_F(DiscoveryAnnouncementManagerTest, AFailingPublishReachesEveryFoldedCallerAndIsTriedAgain) {
    announce(infoOnPort(8765));
    mdns->failing.insert(QStringLiteral("updateAnnouncement"));
    const auto first = launch(manager.updateAnnouncement(infoOnPort(8766)));
    // Arrives within the window of the first, so a single attempt is made, with port 8767, and
    // both callers get the same failure.
    const auto second = launch(manager.updateAnnouncement(infoOnPort(8767)));
    runFor(80ms);
    for (const auto& result : {first, second}) {
        ASSERT_TRUE(result->has_value());
        ASSERT_TRUE((*result)->isLeft());
        EXPECT_EQ((*result)->left().errorMessage(),
                  QStringLiteral("Failed to update announcement: updateAnnouncement refused"));
    }
    const QList<LogEntry> errors = capture.withMessage(QStringLiteral("Failed to update announcement"));
    // One error for two callers: the failure is logged per publish, not per caller.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.front().level, LogLevel::error);
    EXPECT_TRUE(uncaught.messages.empty()) << "nothing escapes the drain timer";

    // The last published info is still the old one, so the same info goes out on the next try.
    mdns->failing.clear();
    journal->clear();
    // Port 8767 is the very info that was just refused. Had the failed attempt been recorded as
    // published, this update would be skipped as unchanged and the journal would stay empty.
    const auto retry = launch(manager.updateAnnouncement(infoOnPort(8767)));
    runFor(80ms);
    ASSERT_TRUE(retry->has_value());
    EXPECT_TRUE((*retry)->isRight());
    EXPECT_THAT(*journal, ElementsAre(QStringLiteral("mdns.updateAnnouncement()")));
}

// One row: what the store holds, what the caller asks to announce, and what must go out. For
// project pins, no map and an empty map are different values, so those fields are optional while
// the stored map is not.
struct PinCase {
    const char* label;
    std::optional<QString> storedPin;
    PinnedDevicesByProject storedProjectPins;
    std::optional<QString> announcedPin;
    std::optional<ProjectPins> announcedProjectPins;
    std::optional<QString> publishedPin;
    std::optional<ProjectPins> publishedProjectPins;
    // Tells whether the log line about the global pin is expected. Changes to project pins alone
    // don't cause it, as the rows with a dropped or emptied map show.
    bool reconciledLine;
};

std::vector<PinCase> pinCases() {
    const auto pin = [](const char* id) { return std::optional<QString>(QString::fromLatin1(id)); };
    const auto p = [](const char* key) { return QString::fromLatin1(key); };
    // The stored global pin wins, even when it is absent. Stored project pins are cut down to the
    // announced projects, here p1 and p2, so X for p1 stays and Y for p9 goes. If nothing is left,
    // the result depends on the announced side: no map stays no map, but a map such as p2 to Z
    // becomes an empty one.
    return {
        {"stored pin A beats announced B", pin("A"), {}, pin("B"), std::nullopt, pin("A"), std::nullopt, true},
        {"stored none clears the announced pin",
         std::nullopt,
         {},
         pin("B"),
         std::nullopt,
         std::nullopt,
         std::nullopt,
         true},
        {"agreeing pins stay as they are", pin("A"), {}, pin("A"), std::nullopt, pin("A"), std::nullopt, false},
        {"pins of unannounced projects are dropped",
         std::nullopt,
         {{p("p1"), p("X")}, {p("p9"), p("Y")}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         ProjectPins{{p("p1"), p("X")}},
         false},
        {"no stored pins for announced projects and none announced: unchanged",
         std::nullopt,
         {{p("p9"), p("Y")}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false},
        {"announced project pins the store lacks become an empty map",
         std::nullopt,
         {},
         std::nullopt,
         ProjectPins{{p("p2"), p("Z")}},
         std::nullopt,
         ProjectPins{},
         false},
    };
}

TEST_F(DiscoveryAnnouncementManagerTest, PinsAreReconciledWithTheStoreBeforeEveryPublishAnnounceAndReannounce) {
    using Operation = std::function<void(DiscoveryAnnouncementManagerImpl&, LocalDeviceInfo)>;
    // The update passes through the 80 ms window and needs time to move on, while the other two
    // operations reach the back-end directly and are simply awaited.
    const std::vector<std::pair<const char*, Operation>> operations{
        {"updateAnnouncement",
         [this](DiscoveryAnnouncementManagerImpl& target, LocalDeviceInfo info) {
             // The result isn't needed, as the published info is checked instead. The time must
             // run on before returning, because the target lives only until the end of its row.
             launch(target.updateAnnouncement(std::move(info)));
             runFor(80ms);
         }},
        {"announcePresence", [](DiscoveryAnnouncementManagerImpl& target,
                                LocalDeviceInfo info) { test::await(target.announcePresence(std::move(info))); }},
        {"reannounceForNetworkChange",
         [](DiscoveryAnnouncementManagerImpl& target, LocalDeviceInfo info) {
             test::await(target.reannounceForNetworkChange(std::move(info)));
         }},
    };
    for (const auto& [operationName, operation] : operations) {
        for (const PinCase& row : pinCases()) {
            SCOPED_TRACE(std::string(operationName) + ": " + row.label);
            // A new manager has no last published info, so no row can be skipped as unchanged
            // because an earlier row happened to publish the same pins.
            DiscoveryAnnouncementManagerImpl target{provider, backEnd, store, scheduler};
            store->globalPin = row.storedPin;
            store->projectPins = row.storedProjectPins;
            mdns->published.clear();
            capture.clear();
            operation(target, infoWith([&row](LocalDeviceInfo::Fields& fields) {
                          fields.pinnedDeviceId = row.announcedPin;
                          fields.pinnedDevicesByProject = row.announcedProjectPins;
                      }));
            ASSERT_EQ(mdns->published.size(), 1);
            EXPECT_EQ(mdns->published.front().pinnedDeviceId(), row.publishedPin);
            EXPECT_EQ(mdns->published.front().pinnedDevicesByProject(), row.publishedProjectPins);
            // The reconciled info becomes the current one, not the info passed in, so a later
            // refresh that builds on it starts from the pins that were really announced.
            EXPECT_EQ(target.currentInfo(), mdns->published.front());
            const QStringList lines =
                logged(QStringLiteral("mDNS announcement pinned_device_id reconciled from storage"));
            EXPECT_EQ(lines.size(), row.reconciledLine ? 1 : 0);
            if (row.reconciledLine) {
                EXPECT_EQ(lines.front(), QString::fromStdString(Json{{"announcedPinned", jsonOrNull(row.announcedPin)},
                                                                     {"storagePinned", jsonOrNull(row.storedPin)}}
                                                                    .dump()));
            }
        }
    }
}

// The first row adds p3 to the end of the list. In the second p2 is already announced, so the list
// must not gain a duplicate, and the publish happens because the pin changes.
TEST_F(DiscoveryAnnouncementManagerTest, ShareCompletionPublishesTheProjectOnceWithTheStoredPin) {
    const struct {
        const char* projectId;
        QStringList publishedProjects;
    } rows[] = {
        {"p3", {QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3")}},
        {"p2", {QStringLiteral("p1"), QStringLiteral("p2")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.projectId);
        // The store has no pin yet, so B is cleared by the reconciliation and the announcement
        // starts without a pin.
        announce(infoWith([](LocalDeviceInfo::Fields& fields) { fields.pinnedDeviceId = QStringLiteral("B"); }));
        // Set only after the announcement, so the batch can find A only by asking the store again.
        store->globalPin = QStringLiteral("A");
        const auto done = launchVoid(
            manager.applyShareCompletionBatch(QString::fromLatin1(row.projectId), true, QStringLiteral("B")));
        runFor(80ms);
        EXPECT_TRUE(*done);
        // The provider is told first, and it is told the stored A rather than the requested B.
        // Projects and pin together make a single back-end update.
        EXPECT_THAT(*journal, ElementsAre(QStringLiteral("provider.setPinnedDeviceId(A)"),
                                          QStringLiteral("mdns.updateAnnouncement()")));
        ASSERT_EQ(mdns->published.size(), 1);
        EXPECT_EQ(mdns->published.front().availableProjectIds(), row.publishedProjects);
        EXPECT_EQ(mdns->published.front().pinnedDeviceId(), std::optional<QString>(QStringLiteral("A")));
        const QStringList lines =
            logged(QStringLiteral("[SHARE_BATCH] Applying combined share-completion announcement update"));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines.front(), QString::fromStdString(Json{{"pinnedDeviceId", "A"},
                                                             {"requestedPin", "B"},
                                                             {"projectId", row.projectId},
                                                             {"totalProjects", row.publishedProjects.size()}}
                                                            .dump()));
        // The fixture's store is shared by the rows; with A left in it, the next announcement
        // would already carry A and the p2 row would have nothing new to publish.
        store->globalPin.reset();
    }
}

// A refresh needs both a running discovery and a current info. Each of the four kinds is tried
// with one of the two missing, and must finish without touching the provider or the back-end.
TEST_F(DiscoveryAnnouncementManagerTest, RefreshesWhileDiscoveryIsNotRunningOnlyLogTheSkip) {
    using Refresh = std::function<QCoro::Task<void>(DiscoveryAnnouncementManagerImpl&, bool)>;
    const std::vector<std::tuple<const char*, Refresh, const char*>> refreshes{
        {"pinned device",
         [](DiscoveryAnnouncementManagerImpl& target, bool active) {
             return target.refreshAnnouncementWithPinnedDeviceId(QStringLiteral("A"), active);
         },
         "Skipping announcement refresh - not active"},
        {"invite code",
         [](DiscoveryAnnouncementManagerImpl& target, bool active) {
             return target.refreshAnnouncementWithInviteCode(QStringLiteral("K7Q2XZ"), active);
         },
         "Skipping announcement refresh - not active"},
        {"project removal",
         [](DiscoveryAnnouncementManagerImpl& target, bool active) {
             return target.removeProjectFromAnnouncement(QStringLiteral("p1"), active);
         },
         "[MDNS_HYGIENE] Skipping project removal - discovery not active"},
        {"share batch",
         [](DiscoveryAnnouncementManagerImpl& target, bool active) {
             return target.applyShareCompletionBatch(QStringLiteral("p3"), active, QStringLiteral("A"));
         },
         "[SHARE_BATCH] Skipping batch — discovery not active"},
    };
    for (const auto& [name, refresh, skipLine] : refreshes) {
        for (const bool withInfo : {false, true}) {
            SCOPED_TRACE(std::string(name) + (withInfo ? ", inactive with an info" : ", no current info"));
            DiscoveryAnnouncementManagerImpl target{provider, backEnd, store, scheduler};
            if (withInfo) {
                test::await(target.announcePresence(infoOnPort(8765)));
            }
            journal->clear();
            capture.clear();
            // The flag is the opposite of withInfo, so exactly one condition fails at a time:
            // active without an info, or inactive with one.
            const auto done = launchVoid(refresh(target, !withInfo));
            // Far longer than the 80 ms window, so an update that had been queued in spite of the
            // skip would show up in the journal.
            runFor(1s);
            EXPECT_TRUE(*done);
            EXPECT_TRUE(journal->isEmpty()) << journal->join(QLatin1Char(' ')).toStdString();
            // Compares the whole log, so the skip line must be the only message. It is read as
            // UTF-8 because the share batch line contains a long dash.
            EXPECT_EQ(capture.messages(), QStringList{QString::fromUtf8(skipLine)});
        }
    }
}

TEST_F(DiscoveryAnnouncementManagerTest, InviteCodeRefreshTellsTheProviderAndSetsOrClearsTheCode) {
    announce(infoOnPort(8765));
    const auto set = launchVoid(manager.refreshAnnouncementWithInviteCode(QStringLiteral("K7Q2XZ"), true));
    runFor(80ms);
    // No value means "clear the code". This refresh builds on the info left by the first one, so
    // it differs from the last published info and goes out as a second update.
    const auto cleared = launchVoid(manager.refreshAnnouncementWithInviteCode(std::nullopt, true));
    runFor(80ms);
    EXPECT_TRUE(*set && *cleared);
    EXPECT_THAT(*journal, ElementsAre(QStringLiteral("provider.setActiveInviteCode(K7Q2XZ)"),
                                      QStringLiteral("mdns.updateAnnouncement()"),
                                      QStringLiteral("provider.setActiveInviteCode()"),
                                      QStringLiteral("mdns.updateAnnouncement()")));
    ASSERT_EQ(mdns->published.size(), 2);
    EXPECT_EQ(mdns->published[0].activeInviteCode(), std::optional<QString>(QStringLiteral("K7Q2XZ")));
    EXPECT_EQ(mdns->published[1].activeInviteCode(), std::nullopt);
    // The log tells only whether there is a code; the code itself does not appear in the data.
    EXPECT_EQ(logged(QStringLiteral("Refreshing announcement with invite code")),
              (QStringList{QStringLiteral("{\"hasInviteCode\":true}"), QStringLiteral("{\"hasInviteCode\":false}")}));
}

TEST_F(DiscoveryAnnouncementManagerTest, PinRefreshAnnouncesTheStoredPinNotTheRequestedOne) {
    announce(infoOnPort(8765));
    // The store changes after the announcement and B is asked for below, so A in the result can
    // have come only from a new look at the store.
    store->globalPin = QStringLiteral("A");
    const auto done = launchVoid(manager.refreshAnnouncementWithPinnedDeviceId(QStringLiteral("B"), true));
    runFor(80ms);
    EXPECT_TRUE(*done);
    EXPECT_THAT(*journal, ElementsAre(QStringLiteral("provider.setPinnedDeviceId(A)"),
                                      QStringLiteral("mdns.updateAnnouncement()")));
    ASSERT_EQ(mdns->published.size(), 1);
    EXPECT_EQ(mdns->published.front().pinnedDeviceId(), std::optional<QString>(QStringLiteral("A")));
    // Both values are logged, so a request overruled by the store can be recognised from the line.
    EXPECT_EQ(logged(QStringLiteral("Refreshing announcement with pinned device")),
              QStringList{QStringLiteral("{\"pinnedDeviceId\":\"A\",\"requestedPin\":\"B\"}")});
}

TEST_F(DiscoveryAnnouncementManagerTest, RemovingAProjectDropsItFromTheListAndTheCountsOrPublishesNothing) {
    announce(infoWith([](LocalDeviceInfo::Fields& fields) {
        fields.changelogCounts = ProjectCounts{{QStringLiteral("p1"), 4}, {QStringLiteral("p2"), 9}};
    }));
    // p7 is not in the announced list, so the task ends at once with no call to the provider or
    // the back-end, even after a full second.
    const auto absent = launchVoid(manager.removeProjectFromAnnouncement(QStringLiteral("p7"), true));
    runFor(1s);
    EXPECT_TRUE(*absent);
    EXPECT_TRUE(journal->isEmpty());

    const auto removed = launchVoid(manager.removeProjectFromAnnouncement(QStringLiteral("p1"), true));
    runFor(80ms);
    EXPECT_TRUE(*removed);
    ASSERT_EQ(mdns->published.size(), 1);
    EXPECT_EQ(mdns->published.front().availableProjectIds(), QStringList{QStringLiteral("p2")});
    // The count of 4 for p1 goes together with its list entry, while p2 keeps its 9. The log line
    // below shows the state after the removal, hence a total of 1.
    EXPECT_EQ(mdns->published.front().changelogCounts(), (ProjectCounts{{QStringLiteral("p2"), 9}}));
    EXPECT_EQ(logged(QStringLiteral("[MDNS_HYGIENE] Removing project from mDNS announcement")),
              QStringList{QStringLiteral("{\"projectId\":\"p1\",\"totalProjects\":1,\"changelogCounts\":{\"p2\":9}}")});
}

TEST_F(DiscoveryAnnouncementManagerTest, ARefreshWhosePublishFailsEndsQuietlyWithAWarning) {
    announce(infoOnPort(8765));
    mdns->failing.insert(QStringLiteral("updateAnnouncement"));
    const auto done = launchVoid(manager.refreshAnnouncementWithInviteCode(QStringLiteral("K7Q2XZ"), true));
    runFor(80ms);
    // The failure that updateAnnouncement returns to its caller ends here as one log line. The
    // flag shows that the task finished normally, and the empty list of uncaught errors that
    // nothing was thrown past it.
    EXPECT_TRUE(*done);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Announcement refresh not published")).size(), 1);
    EXPECT_TRUE(uncaught.messages.empty());
}

TEST_F(DiscoveryAnnouncementManagerTest, AnnounceAndNetworkReannounceFailuresReachTheCaller) {
    for (const char* operation : {"announcePresence", "reannounceOnNetworkChange"}) {
        SCOPED_TRACE(operation);
        // Replaces the whole set, so just the operation under test is refused in each round. The
        // name is that of the back-end method, which for the second one differs from the manager's
        // own.
        mdns->failing = {QString::fromLatin1(operation)};
        const QString name = QString::fromLatin1(operation);
        EXPECT_THROW(test::await(name == QStringLiteral("announcePresence")
                                     ? manager.announcePresence(infoOnPort(8770))
                                     : manager.reannounceForNetworkChange(infoOnPort(8770))),
                     std::runtime_error);
        // The info is made current before the back-end is asked and is not rolled back when that
        // call throws.
        EXPECT_EQ(manager.currentInfo(), infoOnPort(8770)) << "current before the back-end answers";
    }
    // Neither recorded a publish: the same info is published by the next update.
    mdns->failing.clear();
    journal->clear();
    // Being current is not the same as being published: had either failed call recorded 8770 as
    // published, this update would be skipped and the journal would stay empty.
    launch(manager.updateAnnouncement(infoOnPort(8770)));
    runFor(80ms);
    EXPECT_THAT(*journal, ElementsAre(QStringLiteral("mdns.updateAnnouncement()")));
}

TEST_F(DiscoveryAnnouncementManagerTest, StoppedDiscoveryForgetsTheCurrentInfo) {
    announce(infoOnPort(8765));
    ASSERT_TRUE(manager.currentInfo().has_value());
    manager.clearCurrentInfo();
    EXPECT_EQ(manager.currentInfo(), std::nullopt);
    // Discovery is passed as active, so the missing info alone must stop the refresh. Without it
    // there is nothing to put the code into, and neither the provider nor the back-end is called.
    const auto done = launchVoid(manager.refreshAnnouncementWithInviteCode(QStringLiteral("K7Q2XZ"), true));
    runFor(1s);
    EXPECT_TRUE(*done);
    EXPECT_TRUE(journal->isEmpty());
}

} // namespace
} // namespace tovrin
