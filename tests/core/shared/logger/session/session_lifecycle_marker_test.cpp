/*
 * Checks how a marker file in a support folder lets one run of the program tell the next how it
 * ended. markActive writes the marker and starts a heartbeat that moves lastSeenAt, markEnded adds
 * the reason for an orderly end, and claimPreviousSession at the next start weighs the marker
 * against the crash and clean-exit files, then deletes them. The files are real, but time comes
 * from a fake clock and scheduler, so heartbeats fire when a test advances the scheduler and file
 * ages are set by hand.
 */
#include "core/shared/logger/session/session_lifecycle_marker.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const DateTime kNow = DateTime::local(2026, 3, 5, 12, 0, 0);

// Writes a file and gives it the modification time `modified`.
void writeFileModifiedAt(const QString& path, const QByteArray& content, const DateTime& modified) {
    test::writeTextFile(path, content);
    QFile file(path);
    // setFileTime needs an open file, and Append opens it for writing without truncating the
    // content written above.
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_TRUE(file.setFileTime(modified.toQDateTime(), QFileDevice::FileModificationTime));
    file.close();
    // Read back because some cases turn on one second or on equal times, which a file system that
    // rounds the stamp would blur. A failing ASSERT returns from this helper, not from the calling
    // test.
    ASSERT_EQ(DateTime::fromQDateTime(QFileInfo(path).lastModified()).microsecondsSinceEpoch(),
              modified.microsecondsSinceEpoch());
}

class MarkerFixture {
public:
    MarkerFixture() : folder(test::makeTestSubdir(QStringLiteral("support"))) {
        clock->set(kNow);
        marker = makeMarker();
    }

    // Builds another marker over the same folder, clock and scheduler, which is how tests play the
    // next start of the program. The identity comes back in the file as pid 4242 and bootId
    // boot-1.
    std::shared_ptr<SessionLifecycleMarker> makeMarker() {
        const QString dir = folder;
        return std::make_shared<SessionLifecycleMarker>(
            [dir]() -> std::optional<QString> { return dir; }, clock, scheduler,
            SessionLifecycleMarker::ProcessIdentity{4242, QStringLiteral("boot-1")});
    }

    QString path(const char* name) const { return QDir(folder).filePath(QString::fromLatin1(name)); }
    QString markerPath() const { return path(SessionLifecycleMarker::kMarkerFileName); }
    QString crashPath() const { return path(SessionLifecycleMarker::kCrashRecordFileName); }
    QString cleanExitPath() const { return path(SessionLifecycleMarker::kCleanExitFileName); }

    Json markerContent() const { return parseJson(test::readFileBytes(markerPath())); }

    QString folder;
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    // Has to stay below clock: members are initialised in declaration order, and this initialiser
    // reads clock.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
    std::shared_ptr<SessionLifecycleMarker> marker;
};

// A run that did not record its end, as there is no `ended` key. The defaults in ClaimCase repeat
// its id and its lastSeenAt, five seconds before kNow.
const char* const kStaleMarker =
    R"({"sessionId":"sess-prev","startedAt":"2026-03-05T08:00:00.000","lastSeenAt":"2026-03-05T11:59:55.000"})";

struct HostFile {
    QByteArray content;
    DateTime modified;
};

struct ClaimCase {
    const char* label;
    // Set in every row, because the test asserts that there is an outcome and a folder without a
    // marker gives none.
    std::optional<QByteArray> marker;
    // The leading word decides the reason when nothing overrides it: HANG gives hang, CRASH gives
    // crash, OSKILL and FIRSTCHANCE give osKill. A record counts while younger than twelve hours,
    // so at kNow one stamped 00:00:01 is used and one stamped 00:00:00 is ignored. Blank text
    // counts as no record.
    std::optional<HostFile> crashRecord;
    std::optional<DateTime> cleanExitAt;
    // The answer is osKill when there is neither a usable record nor a sign of an orderly end. A
    // marker with `ended` set to user-quit outranks a crash from an hour before kNow, while a
    // number under `ended` is ignored.
    SessionEndReason reason;
    // The record's lines, trimmed, without blank ones and joined by " | ", as in `HANG main thread
    // blocked | OSKILL event 41`. Stays empty for a user quit, even with a crash record present.
    std::optional<QString> detail;
    std::optional<QString> previousSessionId = QStringLiteral("sess-prev");
    // Falls back to startedAt when lastSeenAt is missing or not text, so `true` gives 08:00:00.
    // Text that does not parse, such as `soon`, gives no time at all instead of the fallback.
    std::optional<DateTime> previousLastSeenAt = DateTime::local(2026, 3, 5, 11, 59, 55);
};

// gtest finds this by argument-dependent lookup and prints the label in failure messages instead
// of raw bytes.
void PrintTo(const ClaimCase& c, std::ostream* os) {
    *os << c.label;
}

class SessionLifecycleMarkerClaimTest : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(SessionLifecycleMarkerClaimTest, TellsHowThePreviousRunEndedAndConsumesEveryFile) {
    const ClaimCase& c = GetParam();
    MarkerFixture f;
    if (c.marker) {
        test::writeTextFile(f.markerPath(), *c.marker);
    }
    if (c.crashRecord) {
        writeFileModifiedAt(f.crashPath(), c.crashRecord->content, c.crashRecord->modified);
    }
    if (c.cleanExitAt) {
        writeFileModifiedAt(f.cleanExitPath(), QByteArrayLiteral("user-quit"), *c.cleanExitAt);
    }

    const std::optional<PreviousSessionOutcome> outcome = test::await(f.marker->claimPreviousSession());

    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(sessionEndReasonText(outcome->reason), sessionEndReasonText(c.reason));
    EXPECT_EQ(outcome->detail, c.detail);
    EXPECT_EQ(outcome->previousSessionId, c.previousSessionId);
    ASSERT_EQ(outcome->previousLastSeenAt.has_value(), c.previousLastSeenAt.has_value());
    if (c.previousLastSeenAt) {
        EXPECT_EQ(outcome->previousLastSeenAt->microsecondsSinceEpoch(),
                  c.previousLastSeenAt->microsecondsSinceEpoch());
    }
    // Checked whatever the verdict, so an ignored record, such as the one twelve hours old, must
    // be gone too and cannot affect a later claim.
    EXPECT_FALSE(QFileInfo::exists(f.markerPath()));
    EXPECT_FALSE(QFileInfo::exists(f.crashPath()));
    EXPECT_FALSE(QFileInfo::exists(f.cleanExitPath()));
}

// Two hours before kNow and so well inside the twelve-hour limit, which leaves the order of crash
// and clean exit to decide. Crash at 10:00:00 and exit at 10:00:01 is a user quit; swapped or
// equal, it is a crash on exit.
const DateTime kTenOClock = DateTime::local(2026, 3, 5, 10, 0, 0);

// The first rows vary the host files, the later ones the marker. A marker that is cut off or not
// an object still proves that a run existed: id and time are absent, but a record's verdict
// stands, as in the damaged-marker row. Labels become test name suffixes, so they must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    SessionLifecycleMarkerTest, SessionLifecycleMarkerClaimTest,
    ::testing::Values(
        ClaimCase{"staleMarkerWithoutHostFilesIsAKill", kStaleMarker, std::nullopt, std::nullopt,
                  SessionEndReason::osKill, std::nullopt},
        ClaimCase{"freshHangRecord", kStaleMarker, HostFile{"HANG main thread blocked for 10 s\n", kNow.subtract(2h)},
                  std::nullopt, SessionEndReason::hang, QStringLiteral("HANG main thread blocked for 10 s")},
        ClaimCase{"hangThenOsKillLinesAreJoined", kStaleMarker,
                  HostFile{"  HANG main thread blocked \r\n \n OSKILL event 41\n\n", kNow.subtract(2h)}, std::nullopt,
                  SessionEndReason::hang, QStringLiteral("HANG main thread blocked | OSKILL event 41")},
        ClaimCase{"firstChanceIsAKill", kStaleMarker, HostFile{"FIRSTCHANCE 0xC0000005", kNow.subtract(1h)},
                  std::nullopt, SessionEndReason::osKill, QStringLiteral("FIRSTCHANCE 0xC0000005")},
        ClaimCase{"osKillRecord", kStaleMarker, HostFile{"OSKILL event 41", kNow.subtract(1h)}, std::nullopt,
                  SessionEndReason::osKill, QStringLiteral("OSKILL event 41")},
        ClaimCase{"crashRecord", kStaleMarker, HostFile{"CRASH 0xC0000005 at tovrin.dll", kNow.subtract(1h)},
                  std::nullopt, SessionEndReason::crash, QStringLiteral("CRASH 0xC0000005 at tovrin.dll")},
        ClaimCase{"recordJustYoungerThanTwelveHoursCounts", kStaleMarker,
                  HostFile{"HANG x", kNow.subtract(12h).add(1s)}, std::nullopt, SessionEndReason::hang,
                  QStringLiteral("HANG x")},
        ClaimCase{"recordTwelveHoursOldIsIgnored", kStaleMarker, HostFile{"HANG x", kNow.subtract(12h)}, std::nullopt,
                  SessionEndReason::osKill, std::nullopt},
        ClaimCase{"blankRecordIsNoRecord", kStaleMarker, HostFile{" \r\n\t\n", kNow.subtract(1h)}, std::nullopt,
                  SessionEndReason::osKill, std::nullopt},
        ClaimCase{"cleanExitNewerThanCrashIsAUserQuit", kStaleMarker, HostFile{"CRASH x", kTenOClock},
                  kTenOClock.add(1s), SessionEndReason::userQuit, std::nullopt},
        ClaimCase{"cleanExitAloneIsAUserQuit", kStaleMarker, std::nullopt, kTenOClock, SessionEndReason::userQuit,
                  std::nullopt},
        ClaimCase{"crashAfterCleanExitIsACrashOnExit", kStaleMarker, HostFile{"CRASH x", kTenOClock.add(1s)},
                  kTenOClock, SessionEndReason::crashOnExit, QStringLiteral("CRASH x")},
        ClaimCase{"crashAtTheCleanExitMomentIsACrashOnExit", kStaleMarker, HostFile{"CRASH x", kTenOClock}, kTenOClock,
                  SessionEndReason::crashOnExit, QStringLiteral("CRASH x")},
        ClaimCase{"endedMarkerWinsOverAnHourOldCrash",
                  QByteArray(R"({"sessionId":"sess-prev","startedAt":"2026-03-05T08:00:00.000",)"
                             R"("lastSeenAt":"2026-03-05T11:59:55.000","ended":"user-quit"})"),
                  HostFile{"CRASH x", kNow.subtract(1h)}, std::nullopt, SessionEndReason::userQuit, std::nullopt},
        ClaimCase{"markerWithoutLastSeenUsesStartedAt",
                  QByteArray(R"({"sessionId":"sess-prev","startedAt":"2026-03-05T08:00:00.000"})"), std::nullopt,
                  std::nullopt, SessionEndReason::osKill, std::nullopt, QStringLiteral("sess-prev"),
                  DateTime::local(2026, 3, 5, 8, 0, 0)},
        ClaimCase{"nonTextValuesReadAsAbsent",
                  QByteArray(R"({"sessionId":42,"startedAt":"2026-03-05T08:00:00.000","lastSeenAt":true})"),
                  HostFile{"CRASH x", kNow.subtract(1h)}, std::nullopt, SessionEndReason::crash,
                  QStringLiteral("CRASH x"), std::nullopt, DateTime::local(2026, 3, 5, 8, 0, 0)},
        ClaimCase{"nonTextEverywhere", QByteArray(R"({"sessionId":null,"startedAt":{},"lastSeenAt":[1],"ended":7})"),
                  std::nullopt, std::nullopt, SessionEndReason::osKill, std::nullopt, std::nullopt, std::nullopt},
        ClaimCase{"unparsableLastSeen",
                  QByteArray(R"({"sessionId":"sess-prev","startedAt":"2026-03-05T08:00:00.000","lastSeenAt":"soon"})"),
                  std::nullopt, std::nullopt, SessionEndReason::osKill, std::nullopt, QStringLiteral("sess-prev"),
                  std::nullopt},
        ClaimCase{"damagedMarkerKeepsTheHostsVerdict", QByteArray("{\"sessionId\":\"sess-"),
                  HostFile{"HANG x", kNow.subtract(1h)}, std::nullopt, SessionEndReason::hang, QStringLiteral("HANG x"),
                  std::nullopt, std::nullopt},
        ClaimCase{"markerThatIsNotAnObject", QByteArray("[\"sess-prev\"]"), std::nullopt, std::nullopt,
                  SessionEndReason::osKill, std::nullopt, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<ClaimCase>& caseInfo) { return std::string(caseInfo.param.label); });

// Without a marker there is no session to report on, so even an hour-old crash gives no outcome.
// Left in place, the files could be counted against a later session.
TEST(SessionLifecycleMarkerTest, NoMarkerReportsNothingButStillConsumesTheHostFiles) {
    MarkerFixture f;
    writeFileModifiedAt(f.crashPath(), "CRASH x", kNow.subtract(1h));
    writeFileModifiedAt(f.cleanExitPath(), "user-quit", kNow.subtract(2h));

    EXPECT_EQ(test::await(f.marker->claimPreviousSession()), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(f.crashPath()));
    EXPECT_FALSE(QFileInfo::exists(f.cleanExitPath()));
}

// A resolver that returns nothing and one that throws must look the same from outside: no outcome,
// no active state, no timer and no exception, even from markEnded.
TEST(SessionLifecycleMarkerTest, WithoutASupportFolderNothingIsClaimedOrWritten) {
    auto clock = std::make_shared<test::FakeWallClock>();
    auto scheduler = std::make_shared<test::FakeScheduler>(clock);
    for (const SessionLifecycleMarker::SupportFolderResolver& resolver :
         {SessionLifecycleMarker::SupportFolderResolver([]() -> std::optional<QString> { return std::nullopt; }),
          SessionLifecycleMarker::SupportFolderResolver(
              []() -> std::optional<QString> { throw std::runtime_error("no folder"); })}) {
        SessionLifecycleMarker marker(resolver, clock, scheduler);
        EXPECT_EQ(test::await(marker.claimPreviousSession()), std::nullopt);
        test::await(marker.markActive(nullptr));
        EXPECT_FALSE(marker.isActive());
        EXPECT_EQ(scheduler->activeTimerCount(), 0);
        marker.markEnded();
    }
}

// The journal state is not read from the folder: it is handed to the marker before the claim and
// comes out unchanged in the outcome.
TEST(SessionLifecycleMarkerTest, ACrashBringsItsBreadcrumbsAndTheJournalStateAlong) {
    MarkerFixture f;
    f.marker->setPreviousRunJournal(QStringLiteral("unreadable"));
    test::writeTextFile(f.markerPath(), kStaleMarker);
    writeFileModifiedAt(f.crashPath(), "CRASH ts=x kind=sigsegv\n", kNow.subtract(1h));
    const QString breadcrumbsPath = f.path(SessionLifecycleMarker::kBreadcrumbsFileName);
    // The adjacent literals join, so the second breadcrumb is one line, `tap [Tree] node`
    // included. The blank line and outer spaces are there to be dropped.
    test::writeTextFile(breadcrumbsPath, "2026-03-05T10:00:00.000 navigation opened\n\n 2026-03-05T10:00:01.000 tap "
                                         "[Tree] node \n");

    const std::optional<PreviousSessionOutcome> outcome = test::await(f.marker->claimPreviousSession());

    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->reason, SessionEndReason::crash);
    EXPECT_EQ(outcome->breadcrumbs, QStringList({QStringLiteral("2026-03-05T10:00:00.000 navigation opened"),
                                                 QStringLiteral("2026-03-05T10:00:01.000 tap [Tree] node")}));
    EXPECT_EQ(outcome->journal, QStringLiteral("unreadable"));
    EXPECT_EQ(toJsonText(outcome->toMap()),
              QStringLiteral(R"({"reason":"crash","previousSessionId":"sess-prev",)"
                             R"("previousLastSeenAt":"2026-03-05T11:59:55.000","detail":"CRASH ts=x kind=sigsegv",)"
                             R"("breadcrumbs":["2026-03-05T10:00:00.000 navigation opened",)"
                             R"("2026-03-05T10:00:01.000 tap [Tree] node"],"journal":"unreadable"})"));
    EXPECT_FALSE(QFileInfo::exists(breadcrumbsPath));
}

// Breadcrumbs alone are no evidence of a crash, so the reason stays osKill. Deleting them keeps a
// later crash from being reported with lines from another run.
TEST(SessionLifecycleMarkerTest, BreadcrumbsWithoutACrashRecordAreOnlyClearedAway) {
    MarkerFixture f;
    test::writeTextFile(f.markerPath(), kStaleMarker);
    const QString breadcrumbsPath = f.path(SessionLifecycleMarker::kBreadcrumbsFileName);
    test::writeTextFile(breadcrumbsPath, "left from an earlier run\n");

    const std::optional<PreviousSessionOutcome> outcome = test::await(f.marker->claimPreviousSession());

    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->reason, SessionEndReason::osKill);
    EXPECT_FALSE(outcome->breadcrumbs.has_value());
    EXPECT_FALSE(outcome->journal.has_value());
    EXPECT_FALSE(QFileInfo::exists(breadcrumbsPath));
}

// The first write takes lastSeenAt from the context's startedAt, not from the clock: 1.5 s before
// kNow is 11:59:58.500. Heartbeats then stamp the clock's time.
TEST(SessionLifecycleMarkerTest, MarkActiveWritesTheContextAndTheHeartbeatMovesLastSeenEveryFiveSeconds) {
    MarkerFixture f;
    auto context = std::make_shared<LogSessionContext>();
    context->sessionId = QStringLiteral("sess-now");
    context->startedAt = kNow.subtract(1500ms);

    test::await(f.marker->markActive(context));

    EXPECT_TRUE(f.marker->isActive());
    EXPECT_EQ(toJsonText(f.markerContent()),
              QStringLiteral(R"({"sessionId":"sess-now","startedAt":"2026-03-05T11:59:58.500",)"
                             R"("lastSeenAt":"2026-03-05T11:59:58.500","pid":4242,"bootId":"boot-1"})"));

    // One millisecond short of the interval nothing changes; the next one completes five seconds
    // since markActive and writes 12:00:05.000.
    f.scheduler->advance(4999ms);
    EXPECT_EQ(f.markerContent()["lastSeenAt"], "2026-03-05T11:59:58.500");
    f.scheduler->advance(1ms);
    EXPECT_EQ(f.markerContent()["lastSeenAt"], "2026-03-05T12:00:05.000");
    // Two more beats, the last at 15 seconds. The full text shows that the other keys and their
    // order are left alone.
    f.scheduler->advance(10s);
    EXPECT_EQ(toJsonText(f.markerContent()),
              QStringLiteral(R"({"sessionId":"sess-now","startedAt":"2026-03-05T11:59:58.500",)"
                             R"("lastSeenAt":"2026-03-05T12:00:15.000","pid":4242,"bootId":"boot-1"})"));
}

TEST(SessionLifecycleMarkerTest, WithoutContextTheSessionIdIsNullAndStartedAtIsTheTimeOfWriting) {
    MarkerFixture f;
    f.clock->set(kNow.add(std::chrono::microseconds(250)));
    test::await(f.marker->markActive(nullptr));

    EXPECT_EQ(toJsonText(f.markerContent()),
              QStringLiteral(R"({"sessionId":null,"startedAt":"2026-03-05T12:00:00.000250",)"
                             R"("lastSeenAt":"2026-03-05T12:00:00.000250","pid":4242,"bootId":"boot-1"})"));
}

TEST(SessionLifecycleMarkerTest, MarkEndedRecordsTheQuitAndStopsTheHeartbeat) {
    MarkerFixture f;
    test::await(f.marker->markActive(nullptr));
    // One beat makes lastSeenAt differ from startedAt, so the check below can tell that markEnded
    // keeps the heartbeat's value.
    f.scheduler->advance(5s);

    f.marker->markEnded();

    EXPECT_FALSE(f.marker->isActive());
    EXPECT_EQ(f.scheduler->activeTimerCount(), 0);
    const QByteArray ended = test::readFileBytes(f.markerPath());
    EXPECT_EQ(
        ended,
        QByteArray(R"({"sessionId":null,"startedAt":"2026-03-05T12:00:00.000",)"
                   R"("lastSeenAt":"2026-03-05T12:00:05.000","pid":4242,"bootId":"boot-1","ended":"user-quit"})"));
    // A heartbeat still running would fire four times in 20 seconds and rewrite the file. A second
    // markEnded must not change it either.
    f.scheduler->advance(20s);
    f.marker->markEnded();
    EXPECT_EQ(test::readFileBytes(f.markerPath()), ended);
}

// markEnded builds on what is on disk, not on values kept since markActive. When that text does
// not parse, session id, times and pid are lost and `ended` is all that remains.
TEST(SessionLifecycleMarkerTest, MarkEndedOverADamagedMarkerLeavesOnlyTheQuit) {
    MarkerFixture f;
    test::await(f.marker->markActive(nullptr));
    test::writeTextFile(f.markerPath(), "not json");

    f.marker->markEnded();

    EXPECT_EQ(test::readFileBytes(f.markerPath()), QByteArray(R"({"ended":"user-quit"})"));
}

// A failed write does not surface as an exception from markActive; it shows in isActive, and no
// timer may be left behind.
TEST(SessionLifecycleMarkerTest, AMarkerThatCannotBeWrittenRunsNoHeartbeat) {
    MarkerFixture f;
    // A plain file where the folder should be: nothing can be created inside it.
    const QString blocked = QDir(f.folder).filePath(QStringLiteral("blocked"));
    test::writeTextFile(blocked, "x");
    SessionLifecycleMarker marker([blocked]() -> std::optional<QString> { return blocked; }, f.clock, f.scheduler);

    test::await(marker.markActive(nullptr));

    EXPECT_FALSE(marker.isActive());
    EXPECT_EQ(f.scheduler->activeTimerCount(), 0);
    marker.markEnded();
}

TEST(SessionLifecycleMarkerTest, TheNextStartReadsTheLastHeartbeatOfAKilledRun) {
    MarkerFixture f;
    auto context = std::make_shared<LogSessionContext>();
    context->sessionId = QStringLiteral("sess-killed");
    context->startedAt = kNow;
    test::await(f.marker->markActive(context));
    // Beats land at 5 and 10 seconds, so the time on disk is 12:00:10.000 and the final two
    // seconds go unrecorded. The next start can know the end no more closely than that.
    f.scheduler->advance(12s);
    f.marker.reset(); // the process dies: no markEnded

    // Destroying the marker has to cancel its heartbeat, because the scheduler lives on in the
    // fixture.
    EXPECT_EQ(f.scheduler->activeTimerCount(), 0);
    auto next = f.makeMarker();
    const auto outcome = test::await(next->claimPreviousSession());

    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(toJsonText(outcome->toMap()), QStringLiteral(R"({"reason":"os-kill","previousSessionId":"sess-killed",)"
                                                           R"("previousLastSeenAt":"2026-03-05T12:00:10.000"})"));
}

TEST(SessionLifecycleMarkerTest, TheNextStartReadsAUserQuit) {
    MarkerFixture f;
    test::await(f.marker->markActive(nullptr));
    f.marker->markEnded();

    const auto outcome = test::await(f.makeMarker()->claimPreviousSession());

    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->reason, SessionEndReason::userQuit);
    EXPECT_EQ(outcome->previousSessionId, std::nullopt);
}

TEST(SessionLifecycleMarkerTest, ARunEndedBecauseTheDisplayWentIsReadAsSoUnlessItCrashedWhileEnding) {
    for (const bool crashedWhileEnding : {false, true}) {
        SCOPED_TRACE(crashedWhileEnding);
        MarkerFixture f;
        test::await(f.marker->markActive(nullptr));
        f.marker->markEnded(SessionEndReason::displayLost);
        EXPECT_EQ(f.markerContent()["ended"], Json("display-lost"));
        if (crashedWhileEnding) {
            // The clock has not moved, so the crash has the same time as the marker's lastSeenAt
            // and overrules the recorded reason. In the claim table the crash that loses to an
            // ended marker is almost an hour older than lastSeenAt.
            writeFileModifiedAt(f.crashPath(), "CRASH kind=sigsegv", kNow);
        }

        const auto outcome = test::await(f.makeMarker()->claimPreviousSession());

        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->reason, crashedWhileEnding ? SessionEndReason::crashOnExit : SessionEndReason::displayLost);
    }
}

// toMap leaves out a key whose value is absent instead of writing null. The 12 ms and 345 µs below
// combine into the fraction .012345.
TEST(SessionLifecycleMarkerTest, OutcomeMapHoldsOnlyWhatIsKnown) {
    PreviousSessionOutcome outcome;
    outcome.reason = SessionEndReason::crashOnExit;
    EXPECT_EQ(toJsonText(outcome.toMap()), QStringLiteral(R"({"reason":"crash-on-exit"})"));
    outcome.previousSessionId = QStringLiteral("sess-1");
    outcome.previousLastSeenAt = DateTime::local(2026, 3, 5, 9, 0, 0, 12, 345);
    outcome.detail = QStringLiteral("CRASH x");
    EXPECT_EQ(toJsonText(outcome.toMap()),
              QStringLiteral(R"({"reason":"crash-on-exit","previousSessionId":"sess-1",)"
                             R"("previousLastSeenAt":"2026-03-05T09:00:00.012345","detail":"CRASH x"})"));
}

// user-quit and display-lost are stored in the marker and read back by the next start, so changing
// those texts would break the match with markers already on disk.
TEST(SessionLifecycleMarkerTest, ReasonTexts) {
    EXPECT_EQ(sessionEndReasonText(SessionEndReason::userQuit), QStringLiteral("user-quit"));
    EXPECT_EQ(sessionEndReasonText(SessionEndReason::crash), QStringLiteral("crash"));
    EXPECT_EQ(sessionEndReasonText(SessionEndReason::osKill), QStringLiteral("os-kill"));
    EXPECT_EQ(sessionEndReasonText(SessionEndReason::hang), QStringLiteral("hang"));
    EXPECT_EQ(sessionEndReasonText(SessionEndReason::crashOnExit), QStringLiteral("crash-on-exit"));
    EXPECT_EQ(sessionEndReasonText(SessionEndReason::displayLost), QStringLiteral("display-lost"));
}

} // namespace
} // namespace tovrin
