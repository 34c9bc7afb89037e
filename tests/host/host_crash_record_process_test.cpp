// The real program's crash record and clean-exit marker, read back by its next start.
#include "host/host_program.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace tovrin {
namespace {

TEST(HostCrashRecordProcessTest, ASegmentationFaultIsReportedByTheNextStart) {
    const QString dataDir = test::makeTestSubdir(QStringLiteral("segv"));
    const QString record = dataDir + QStringLiteral("/last_crash.txt");
    {
        // The inner scope ends this instance before the next one starts on the same data folder.
        test::HostProgram crashed(dataDir);
        ASSERT_TRUE(crashed.startAndWait(1)) << crashed.process().readAllStandardError().data();
        crashed.signal(SIGSEGV);
        ASSERT_TRUE(crashed.finish());
        // By its signal; a sanitizer's handler, when there is one, ends it with its report instead.
        EXPECT_TRUE(crashed.process().exitStatus() == QProcess::CrashExit || crashed.process().exitCode() != 0);
    }
    const QByteArray line = test::readFileBytes(record);
    ASSERT_TRUE(line.startsWith("CRASH ts=")) << line.constData();
    // Code 0 is what Linux reports for a signal sent by another process (SI_USER); a real bad
    // memory access would carry a positive code.
    EXPECT_TRUE(line.contains(" kind=sigsegv code=0x0 ")) << line.constData();
    const QByteArray notes = test::readFileBytes(dataDir + QStringLiteral("/last_crash_breadcrumbs.txt"));
    EXPECT_GE(notes.count('\n'), 1) << notes.constData();
    // The next start must not find a sign of a clean exit beside a crash record.
    EXPECT_FALSE(QFile::exists(dataDir + QStringLiteral("/clean_exit.marker")));

    test::HostProgram next(dataDir);
    ASSERT_TRUE(next.startAndWait(2)) << next.process().readAllStandardError().data();
    QString detail;
    QJsonArray breadcrumbs;
    // The folder's log is searched for the line about the crashed session, and its detail and
    // breadcrumbs are kept for the checks below.
    for (const QJsonObject& logLine : test::hostSessionLogLines(dataDir)) {
        if (logLine.value(QStringLiteral("message")).toString() == QStringLiteral("Session ended (reason: crash)")) {
            const QJsonObject data = logLine.value(QStringLiteral("data")).toObject();
            detail = data.value(QStringLiteral("detail")).toString();
            breadcrumbs = data.value(QStringLiteral("breadcrumbs")).toArray();
        }
    }
    // The record ends with a newline that the logged detail does not have, hence the trim;
    // otherwise the line is passed on unchanged.
    EXPECT_EQ(detail, QString::fromLatin1(line.trimmed()));
    // The crashed run's last breadcrumbs (its start-up left some), oldest first, at most 30.
    EXPECT_FALSE(breadcrumbs.isEmpty());
    EXPECT_LE(breadcrumbs.size(), 30);
    // The start that reports a crash also removes both files, so a later start cannot report the
    // same crash again.
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_FALSE(QFile::exists(dataDir + QStringLiteral("/last_crash_breadcrumbs.txt")));
    next.signal(SIGTERM);
    ASSERT_TRUE(next.finish());
    EXPECT_EQ(next.process().exitCode(), 0);
}

TEST(HostCrashRecordProcessTest, AQuitLeavesTheCleanExitMarkerAndNoRecord) {
    const QString dataDir = test::makeTestSubdir(QStringLiteral("quit"));
    test::HostProgram instance(dataDir);
    ASSERT_TRUE(instance.startAndWait(1)) << instance.process().readAllStandardError().data();
    // SIGTERM counts as an ordinary quit here: the process ends by itself with code 0 and writes
    // "user-quit" to the marker, instead of dying by the signal.
    instance.signal(SIGTERM);
    ASSERT_TRUE(instance.finish());
    EXPECT_EQ(instance.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(instance.process().exitCode(), 0);
    EXPECT_EQ(test::readFileBytes(dataDir + QStringLiteral("/clean_exit.marker")), QByteArray("user-quit"));
    EXPECT_FALSE(QFile::exists(dataDir + QStringLiteral("/last_crash.txt")));
}

// Real time: the watchdog's own thresholds (a probe every 2 s, a hang from 6 s on).
TEST(HostCrashRecordProcessTest, AStoppedLoopLeavesOneHangLineAndAQuitAfterItStillReadsAsUserQuit) {
    const QString dataDir = test::makeTestSubdir(QStringLiteral("hang"));
    const QString record = dataDir + QStringLiteral("/last_crash.txt");
    {
        test::HostProgram hung(dataDir);
        ASSERT_TRUE(hung.startAndWait(1)) << hung.process().readAllStandardError().data();
        // Only the main thread (its id is the process id) stops; the watchdog's thread goes on.
        const auto mainThread = static_cast<pid_t>(hung.process().processId());
        // Seizing attaches to this one thread without stopping it; the interrupt below does that.
        // A SIGSTOP would halt the whole process, the watchdog's thread included, and no hang line
        // could be written.
        if (ptrace(PTRACE_SEIZE, mainThread, nullptr, nullptr) != 0) {
            GTEST_SKIP() << "tracing the child is not allowed here";
        }
        ASSERT_EQ(ptrace(PTRACE_INTERRUPT, mainThread, nullptr, nullptr), 0);
        int status = 0;
        // The interrupt only asks for the stop. Waiting here makes sure the main thread has really
        // halted before the time is counted.
        ASSERT_EQ(waitpid(mainThread, &status, __WALL), mainThread);
        // The 6 s threshold plus one 2 s probe interval makes 8 s, so 9 s leaves a second for the
        // line to be written.
        std::this_thread::sleep_for(std::chrono::seconds(9));
        // The loop must run again before the quit below, since a halted main thread could not
        // carry out an orderly exit.
        ASSERT_EQ(ptrace(PTRACE_DETACH, mainThread, nullptr, nullptr), 0);
        const QByteArray line = test::readFileBytes(record);
        EXPECT_TRUE(line.startsWith("HANG ts=")) << line.constData();
        EXPECT_TRUE(line.contains(" kind=hang unresponsiveMs=")) << line.constData();
        // Several probes go unanswered during the stop, yet the hang is written once.
        EXPECT_EQ(line.count('\n'), 1);
        hung.signal(SIGTERM);
        ASSERT_TRUE(hung.finish());
        EXPECT_EQ(hung.process().exitCode(), 0);
    }
    // The hang line written earlier does not keep the later quit from leaving its marker.
    EXPECT_EQ(test::readFileBytes(dataDir + QStringLiteral("/clean_exit.marker")), QByteArray("user-quit"));
    test::HostProgram next(dataDir);
    ASSERT_TRUE(next.startAndWait(2)) << next.process().readAllStandardError().data();
    // One from the quit itself, one from the next start's look back: the hang before the quit does not count.
    EXPECT_EQ(test::hostSessionLogCount(dataDir, QStringLiteral("Session ended (reason: user-quit)")), 2);
    EXPECT_EQ(test::hostSessionLogCount(dataDir, QStringLiteral("Session ended (reason: hang)")), 0);
    // The hang record is cleared by the next start even though it was not reported, so it cannot
    // be taken for a later session's hang.
    EXPECT_FALSE(QFile::exists(record));
    next.signal(SIGTERM);
    ASSERT_TRUE(next.finish());
}

} // namespace
} // namespace tovrin
