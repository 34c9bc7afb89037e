// The crash watch in a child process of its own: the child installs the handlers, then fails; the record it
// leaves and the way it ended are checked here.
#include "platform/linux/crash_watch.h"
#include "support/temp_dir.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tovrin::host {
namespace {

struct CrashWatchChildEnd {
    bool bySignal = false;
    int signal = 0;
    int exitCode = 0;
};

// Runs `fail` in a child that installed the watch for `folder`; the child never returns to the test.
CrashWatchChildEnd crashWatchRunChild(const QByteArray& folder, const std::function<void()>& fail) {
    const pid_t child = fork();
    if (child == 0) {
        CrashWatch::install(folder.constData());
        fail();
        _exit(97);
    }
    int status = 0;
    waitpid(child, &status, 0);
    CrashWatchChildEnd end;
    end.bySignal = WIFSIGNALED(status);
    end.signal = end.bySignal ? WTERMSIG(status) : 0;
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return end;
}

QByteArray crashWatchRecord(const QString& folder) {
    QFile file(QDir(folder).filePath(QString::fromLatin1(CrashWatch::kRecordFileName)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Checked through a pointer the compiler cannot see through, and without the sanitizers' own null check, so
// that the processor faults.
__attribute__((no_sanitize("undefined"))) void crashWatchWriteThroughNull() {
    static volatile std::uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
}

void crashWatchExpectOneCrashLine(const QByteArray& record, const char* kindPiece) {
    EXPECT_TRUE(record.startsWith("CRASH ts=")) << record.constData();
    EXPECT_TRUE(record.contains(kindPiece)) << record.constData();
    EXPECT_EQ(record.count('\n'), 1) << record.constData();
    EXPECT_TRUE(record.endsWith('\n'));
    EXPECT_FALSE(record.contains("stack=unavailable")) << record.constData();
}

TEST(CrashWatchTest, NullDereferenceLeavesOneLineAndEndsBySignal) {
    const QString folder = tovrin::test::makeTestSubdir(QStringLiteral("segv"));
    const CrashWatchChildEnd end = crashWatchRunChild(folder.toLocal8Bit(), [] {
        // More notes than the ring keeps: the last 30 stand beside the record.
        for (int i = 0; i < 32; ++i) {
            const std::string note = "note " + std::to_string(i);
            CrashWatch::addCrashNote(note.data(), note.size());
        }
        crashWatchWriteThroughNull();
    });
    const QByteArray record = crashWatchRecord(folder);
    QFile breadcrumbs(QDir(folder).filePath(QString::fromLatin1(CrashWatch::kBreadcrumbsFileName)));
    ASSERT_TRUE(breadcrumbs.open(QIODevice::ReadOnly));
    const QList<QByteArray> notes = breadcrumbs.readAll().split('\n');
    ASSERT_EQ(notes.size(), 31); // 30 lines and the empty text after the last line end
    EXPECT_EQ(notes.front(), QByteArray("note 2"));
    EXPECT_EQ(notes.at(29), QByteArray("note 31"));
    EXPECT_TRUE(notes.back().isEmpty());
    crashWatchExpectOneCrashLine(record, " kind=sigsegv code=0x1 thread=");
    EXPECT_FALSE(record.contains(" at=n/a")) << record.constData();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's handler came before ours and reports the fault as it ends the process.
    EXPECT_TRUE((end.bySignal && end.signal == SIGSEGV) || (!end.bySignal && end.exitCode != 0 && end.exitCode != 97));
#else
    EXPECT_TRUE(end.bySignal);
    EXPECT_EQ(end.signal, SIGSEGV);
#endif
}

TEST(CrashWatchTest, AbortIsRecordedAsAbort) {
    const QString folder = tovrin::test::makeTestSubdir(QStringLiteral("abort"));
    const CrashWatchChildEnd end = crashWatchRunChild(folder.toLocal8Bit(), [] { std::abort(); });
    const QByteArray record = crashWatchRecord(folder);
    crashWatchExpectOneCrashLine(record, " kind=abort code=0x");
    EXPECT_TRUE(record.contains(" at=n/a ")) << record.constData();
    EXPECT_TRUE(end.bySignal);
    EXPECT_EQ(end.signal, SIGABRT);
}

TEST(CrashWatchTest, UncaughtExceptionNamesItsType) {
    const QString folder = tovrin::test::makeTestSubdir(QStringLiteral("terminate"));
    const CrashWatchChildEnd end = crashWatchRunChild(folder.toLocal8Bit(), [] {
        // Thrown on a thread of its own: nothing catches it there.
        std::thread([] { throw std::runtime_error("left uncaught"); }).join();
    });
    const QByteArray record = crashWatchRecord(folder);
    crashWatchExpectOneCrashLine(record, " kind=terminate type=St13runtime_error code=0x0 ");
    EXPECT_TRUE(end.bySignal);
    EXPECT_EQ(end.signal, SIGABRT);
}

TEST(CrashWatchTest, HangLineCarriesTheLoopStackAndACrashReplacesIt) {
    const QString folder = tovrin::test::makeTestSubdir(QStringLiteral("hang"));
    const QString hangCopy = QDir(folder).filePath(QStringLiteral("hang-copy.txt"));
    const CrashWatchChildEnd end = crashWatchRunChild(folder.toLocal8Bit(), [&] {
        CrashWatch::setLoopThreadToCurrent();
        bool first = false;
        bool second = true;
        std::thread watchdog([&] {
            first = CrashWatch::recordHang(6500);
            second = CrashWatch::recordHang(7000);
        });
        watchdog.join();
        // Keep what the hang wrote before the crash replaces it.
        const QByteArray hang = crashWatchRecord(folder);
        QFile out(hangCopy);
        if (!first || second || !out.open(QIODevice::WriteOnly) || out.write(hang) != hang.size()) {
            _exit(98);
        }
        out.close();
        std::abort();
    });
    EXPECT_TRUE(end.bySignal);
    const QByteArray hang = tovrin::test::readFileBytes(hangCopy);
    EXPECT_TRUE(hang.startsWith("HANG ts=")) << hang.constData();
    EXPECT_TRUE(hang.contains(" kind=hang unresponsiveMs=6500 thread=")) << hang.constData();
    EXPECT_FALSE(hang.contains("stack=unavailable")) << hang.constData();
    crashWatchExpectOneCrashLine(crashWatchRecord(folder), " kind=abort ");
}

TEST(CrashWatchTest, CleanExitMarkerHoldsUserQuit) {
    const QString folder = tovrin::test::makeTestSubdir(QStringLiteral("marker"));
    const CrashWatchChildEnd end =
        crashWatchRunChild(folder.toLocal8Bit(), [] { _exit(CrashWatch::writeCleanExitMarker() ? 0 : 1); });
    EXPECT_FALSE(end.bySignal);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(tovrin::test::readFileBytes(QDir(folder).filePath(QString::fromLatin1(CrashWatch::kCleanExitFileName))),
              QByteArray("user-quit"));
}

TEST(CrashWatchTest, UnwritableFolderStillEndsBySignal) {
    const QString folder = QDir(tovrin::test::testDir()).filePath(QStringLiteral("missing/below"));
    const CrashWatchChildEnd end = crashWatchRunChild(folder.toLocal8Bit(), [] { std::abort(); });
    EXPECT_TRUE(end.bySignal);
    EXPECT_EQ(end.signal, SIGABRT);
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QString::fromLatin1(CrashWatch::kRecordFileName))));
}

} // namespace
} // namespace tovrin::host
