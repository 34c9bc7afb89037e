// A burst of pin and baseline writes to a real preference file, killed at a random point: the file the
// next start reads never pairs a baseline time with the cursor of another write.

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/storage/file_preference_store.h"
#include "core/util/wall_clock.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace tovrin {
namespace {

// Starts this same test binary again as a child that writes pins, baseline times and cursors to a
// preference file, kills it after a random delay, then opens the file and compares what it finds.
// The parent hands over a path and a base time through two environment variables, and the child
// answers with a marker line on standard output. Each time and cursor is computed from the base
// time and a write number n, so the parent can tell from a stored time which cursor belongs beside
// it. Without the path variable the child test skips itself.
constexpr const char* kCrashPrefsVariable = "TOVRIN_PIN_CRASH_PREFS";
constexpr const char* kCrashBaseVariable = "TOVRIN_PIN_CRASH_BASE_MS";
constexpr const char* kWritingMarker = "pin-writes-started";
constexpr int kCrashKillPoints = 6;
const QString kCrashPeer = QStringLiteral("device-x");
const QStringList kCrashProjects = {QStringLiteral("project-a"), QStringLiteral("project-b")};

// Write n stores baseline time base + n seconds and, after it, a cursor that names n.
DateTime crashBaseline(qint64 baseMs, qint64 n) {
    // Steps of a whole second let expectCursorOfItsBaseline get n back by division: for n = 3 the
    // time is baseMs + 3000, and 3000 / 1000 is 3.
    return DateTime::fromMillisecondsSinceEpoch(baseMs + n * 1000, true);
}
SyncBaselineCursor crashCursor(qint64 baseMs, qint64 n) {
    return SyncBaselineCursor{crashBaseline(baseMs, n), QStringLiteral("origin-%1").arg(n), n};
}

// Runs only inside the child process the test below starts; elsewhere it is skipped.
TEST(PinnedDeviceStorageCrashChild, WritesPinsAndBaselinesUntilKilled) {
    const QString path = qEnvironmentVariable(kCrashPrefsVariable);
    if (path.isEmpty()) {
        GTEST_SKIP() << "runs only as the child of PinnedDeviceStorageCrashTest";
    }
    // Taken from the parent and not from the clock, because both sides must count n from the same
    // base.
    const qint64 baseMs = qEnvironmentVariable(kCrashBaseVariable).toLongLong();
    std::shared_ptr<PreferenceStore> preferences = FilePreferenceStore::open(path);
    auto store =
        createPinnedDeviceStorage(std::make_shared<HlcClock>(std::make_shared<SystemWallClock>()), preferences);
    // The kill is expected to cut this loop short. A child that got to the end would exit and fail
    // the parent's check that it is still running.
    for (qint64 n = 1; n < 80'000; ++n) {
        for (const QString& project : kCrashProjects) {
            // The time goes first because storing a time removes the cursor beside it; in the
            // other order no cursor would be left. A kill between the two writes leaves a time
            // without a cursor, which the parent accepts.
            test::await(store->setPeerLastSyncedAt(project, kCrashPeer, crashBaseline(baseMs, n)));
            test::await(store->setPeerBaselineCursor(project, kCrashPeer, crashCursor(baseMs, n)));
            test::await(store->setLastSyncedAt(project, crashBaseline(baseMs, n)));
            test::await(store->setProjectBaselineCursor(project, crashCursor(baseMs, n)));
            test::await(store->pinDeviceForProject(project, n % 2 == 0 ? kCrashPeer : QStringLiteral("device-y")));
        }
        // Printed after one full round, so both projects have a time, a cursor and a pin before
        // the parent starts its delay. Without the flush the line could stay in the buffer of the
        // pipe while the parent waits for it.
        if (n == 1) {
            std::printf("%s\n", kWritingMarker);
            std::fflush(stdout);
        }
    }
}

void expectCursorOfItsBaseline(const std::optional<DateTime>& time, const std::optional<SyncBaselineCursor>& cursor,
                               qint64 baseMs) {
    if (!cursor) {
        return;
    }
    ASSERT_TRUE(time.has_value());
    const qint64 n = (time->millisecondsSinceEpoch() - baseMs) / 1000;
    EXPECT_EQ(cursor->localIndex, n) << "a cursor of write " << cursor->localIndex << " beside the time of write " << n;
    EXPECT_EQ(cursor->originDeviceId, crashCursor(baseMs, n).originDeviceId);
}

TEST(PinnedDeviceStorageCrashTest, AfterAKillNoBaselineTimeIsReadWithTheCursorOfAnotherWrite) {
    std::mt19937 random(20260305);
    std::uniform_int_distribution<int> delays(0, 400);
    // One day back, so that no time the child writes lies in the future and gets clamped: the last
    // one would be baseMs + 79,999 s, still more than an hour and a half ago.
    const qint64 baseMs = SystemWallClock().nowMilliseconds() - 86'400'000;
    int cursorsSeen = 0;
    for (int run = 0; run < kCrashKillPoints; ++run) {
        const int delayMs = delays(random);
        SCOPED_TRACE(::testing::Message() << "run " << run << ", kill " << delayMs << " ms into the writes");
        const QString folder = test::makeTestSubdir(QStringLiteral("run%1").arg(run));
        const QString path = folder + QStringLiteral("/preferences.json");

        QProcess child;
        // The environment set on a process replaces the inherited one, so the variables are added
        // to a copy of the parent's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kCrashPrefsVariable), path);
        environment.insert(QString::fromLatin1(kCrashBaseVariable), QString::number(baseMs));
        environment.insert(QStringLiteral("TMPDIR"), folder);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The filter matters: without it the child would also run the parent test and start
        // children of its own.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=PinnedDeviceStorageCrashChild.*")});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        // The marker may arrive in pieces, so the output is collected until it is complete. The
        // loop also ends when nothing arrives for 60 seconds or the child exits, and the assertion
        // after it then shows the output so far.
        while (!output.contains(kWritingMarker) && child.waitForReadyRead(60000)) {
            output += child.readAllStandardOutput();
        }
        ASSERT_TRUE(output.contains(kWritingMarker)) << output.toStdString();
        // Serves as both the delay and a check: false means the time ran out with the child still
        // alive.
        ASSERT_FALSE(child.waitForFinished(delayMs)) << (output + child.readAllStandardOutput()).toStdString();
        child.kill(); // SIGKILL
        ASSERT_TRUE(child.waitForFinished(60000));

        std::shared_ptr<FilePreferenceStore> preferences = FilePreferenceStore::open(path);
        // A store without values has no cursors and would pass the comparisons below, so a failed
        // load must be caught here.
        ASSERT_TRUE(preferences->loadError().isEmpty()) << preferences->loadError().toStdString();
        auto store =
            createPinnedDeviceStorage(std::make_shared<HlcClock>(std::make_shared<SystemWallClock>()), preferences);
        for (const QString& project : kCrashProjects) {
            SCOPED_TRACE(project.toStdString());
            const auto peerCursor = store->getPeerBaselineCursor(project, kCrashPeer);
            expectCursorOfItsBaseline(store->getPeerLastSyncedAt(project, kCrashPeer), peerCursor, baseMs);
            const auto projectCursor = store->getProjectBaselineCursor(project);
            expectCursorOfItsBaseline(store->getLastSyncedAt(project), projectCursor, baseMs);
            // Up to two cursors per project, so at most 24 over six runs with two projects.
            cursorsSeen += (peerCursor ? 1 : 0) + (projectCursor ? 1 : 0);
            // A pin is whole: a project pin has its times, the global pin has its own.
            if (store->getAllPinnedDevicesByProject().size() > 0) {
                EXPECT_TRUE(preferences->containsKey(QStringLiteral("sync_last_pinned_at_proj_") + project));
                EXPECT_TRUE(store->lastPinnedAt().has_value());
            }
        }
    }
    // The kills landed among the writes, not all before the first cursor.
    EXPECT_GT(cursorsSeen, 0);
}

} // namespace
} // namespace tovrin
