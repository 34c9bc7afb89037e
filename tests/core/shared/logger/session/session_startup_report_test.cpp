/*
 * Exercises the start-up step that reports how the previous session ended and then marks the
 * current one active. run takes the marker from the service locator, or has the factory make one
 * and registers it, claims the earlier outcome, logs it and writes the new session into the marker
 * file. The claim has to come first, since both sessions use the same file and the new one
 * replaces the old. An error on the way goes to a callback as a line of text instead of to the
 * log.
 */
#include "core/shared/logger/session/session_startup_report.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

class SessionStartupReportTest : public ::testing::Test {
protected:
    SessionStartupReportTest() { clock->set(DateTime::local(2026, 3, 5, 12, 0, 0)); }

    // Builds a report wired to the fixture's folder, clock, scheduler and locator. The lambdas
    // capture `this`, so a report must not outlive the fixture; the tests keep it as a local. The
    // count of markers made shows whether the factory was called again.
    SessionStartupReport makeReport() {
        return SessionStartupReport(
            [this] {
                ++markersMade;
                const QString dir = folder;
                return std::make_shared<SessionLifecycleMarker>([dir]() -> std::optional<QString> { return dir; },
                                                                clock, scheduler);
            },
            locator, [this](const QString& line) { failures << line; });
    }

    // Spelled out here, not taken from the marker class, so renaming the file on disk there makes
    // these tests fail.
    QString markerPath() const { return QDir(folder).filePath(QStringLiteral(".session_active")); }

    void writeCrashRecord(const QByteArray& text) {
        const QString path = QDir(folder).filePath(QStringLiteral("last_crash.txt"));
        test::writeTextFile(path, text);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        // Dated one hour before the fake clock, because a record's age decides whether it counts.
        // The stamp left by the write would come from the real clock.
        ASSERT_TRUE(file.setFileTime(clock->now().subtract(1h).toQDateTime(), QFileDevice::FileModificationTime));
    }

    std::shared_ptr<const LogSessionContext> context() const {
        auto value = std::make_shared<LogSessionContext>();
        value->sessionId = QStringLiteral("sess-this");
        value->startedAt = clock->now();
        return value;
    }

    QString folder = test::makeTestSubdir(QStringLiteral("support"));
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
    // Starts empty, so the first run in a test has to go through the factory.
    ServiceLocator locator;
    QStringList failures;
    int markersMade = 0;
    test::LogCapture capture{clock};
};

TEST_F(SessionStartupReportTest, FirstStartReportsNothingAndMarksThisSessionActive) {
    auto report = makeReport();
    test::await(report.run(context()));

    EXPECT_TRUE(capture.entries().isEmpty());
    EXPECT_TRUE(failures.isEmpty());
    ASSERT_TRUE(locator.isRegistered<SessionLifecycleMarker>());
    EXPECT_TRUE(locator.get<SessionLifecycleMarker>()->isActive());
    EXPECT_EQ(parseJson(test::readFileBytes(markerPath()))["sessionId"], "sess-this");
}

// The entry's data is the whole outcome map, and a crash raises the level to warning where a user
// quit stays at info. Afterwards the file holds sess-this, while the log names sess-prev.
TEST_F(SessionStartupReportTest, ACrashIsLoggedAsAWarningWithTheOutcome) {
    test::writeTextFile(markerPath(), R"({"sessionId":"sess-prev","lastSeenAt":"2026-03-05T11:00:00.000"})");
    writeCrashRecord("CRASH 0xC0000005\n");

    auto report = makeReport();
    test::await(report.run(context()));

    ASSERT_EQ(capture.entries().size(), 1);
    const LogEntry& entry = capture.entries().first();
    EXPECT_EQ(entry.level, LogLevel::warning);
    EXPECT_EQ(entry.tag, QStringLiteral("Session"));
    EXPECT_EQ(entry.message, QStringLiteral("Session ended (reason: crash)"));
    EXPECT_EQ(toJsonText(entry.data.value()),
              QStringLiteral(R"({"reason":"crash","previousSessionId":"sess-prev",)"
                             R"("previousLastSeenAt":"2026-03-05T11:00:00.000","detail":"CRASH 0xC0000005"})"));
    EXPECT_EQ(parseJson(test::readFileBytes(markerPath()))["sessionId"], "sess-this");
}

TEST_F(SessionStartupReportTest, AUserQuitIsLoggedAsInfo) {
    test::writeTextFile(markerPath(), R"({"sessionId":"sess-prev","ended":"user-quit"})");

    auto report = makeReport();
    test::await(report.run(context()));

    ASSERT_EQ(capture.entries().size(), 1);
    EXPECT_EQ(capture.entries().first().level, LogLevel::info);
    EXPECT_EQ(capture.entries().first().message, QStringLiteral("Session ended (reason: user-quit)"));
}

// Values of the wrong type are treated as absent, not as an error, so the outcome shrinks to its
// reason and the new session still starts.
TEST_F(SessionStartupReportTest, NonTextMarkerValuesStillGiveAnOutcomeAndAnActiveSession) {
    test::writeTextFile(markerPath(), R"({"sessionId":17,"startedAt":false,"lastSeenAt":{"at":1}})");

    auto report = makeReport();
    test::await(report.run(context()));

    EXPECT_TRUE(failures.isEmpty());
    ASSERT_EQ(capture.entries().size(), 1);
    EXPECT_EQ(toJsonText(capture.entries().first().data.value()), QStringLiteral(R"({"reason":"os-kill"})"));
    EXPECT_TRUE(locator.get<SessionLifecycleMarker>()->isActive());
    EXPECT_EQ(parseJson(test::readFileBytes(markerPath()))["sessionId"], "sess-this");
}

// The first run registers the marker it made; the second finds it in the locator, so the factory
// count stays at 1.
TEST_F(SessionStartupReportTest, AnAlreadyRegisteredMarkerIsUsed) {
    auto report = makeReport();
    test::await(report.run(context()));
    test::await(report.run(context()));

    EXPECT_EQ(markersMade, 1);
    EXPECT_TRUE(failures.isEmpty());
}

// The factory throws before there is a marker to register. run must still complete normally, put
// the exception's text behind a fixed prefix and hand it to the callback, leaving the log and the
// locator empty.
TEST_F(SessionStartupReportTest, AFailureGoesToTheErrorLineOnly) {
    SessionStartupReport report(
        []() -> std::shared_ptr<SessionLifecycleMarker> { throw StateError(QStringLiteral("no marker")); }, locator,
        [this](const QString& line) { failures << line; });

    test::await(report.run(context()));

    EXPECT_EQ(failures, QStringList{QStringLiteral("[logger_factory] session lifecycle marker failed: no marker")});
    EXPECT_TRUE(capture.entries().isEmpty());
    EXPECT_FALSE(locator.isRegistered<SessionLifecycleMarker>());
}

} // namespace
} // namespace tovrin
