// The real program started twice on one data folder, and a run ended by SIGKILL read back by the next start.
#include "core/infrastructure/app/instance_activation.h"
#include "host/host_program.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace tovrin {
namespace {

// A private runtime folder (0700) for the programs of one test, so that their sockets meet nobody else's;
// short, as a socket's path has room for about a hundred bytes.
class SingleInstanceRuntimeFolder {
public:
    SingleInstanceRuntimeFolder() : m_folder(QDir::tempPath() + QStringLiteral("/run-XXXXXX")) {}
    QString path() const { return m_folder.path(); }

private:
    // Removes the folder with everything in it on destruction, so it has to outlive the programs
    // whose sockets live there.
    QTemporaryDir m_folder;
};

// A socket file that nobody listens on, as a holder that was killed leaves it.
void leaveStaleSocketFile(const QString& path) {
    // Returns void because the ASSERT macros leave the function with a plain return; a failure
    // here ends this helper, not the calling test.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // Strictly less, so at least one byte of the zero-initialised path stays as the terminator.
    ASSERT_LT(static_cast<size_t>(encoded.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
    // Binding creates the file, and closing the descriptor does not delete it. Since listen() is
    // never called, a connection attempt to the path is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

// The name becomes part of the data folder's name, as in "single-stale", and the suffix of the
// generated test's name, so it must be unique and hold only characters googletest accepts there.
struct SecondStartCase {
    const char* name;
    bool staleSocketFirst;
};

class HostSingleInstanceProcessTest : public ::testing::TestWithParam<SecondStartCase> {};

TEST_P(HostSingleInstanceProcessTest, ASecondStartBringsTheFirstForwardAndEndsWithZero) {
    const QString name = QString::fromLatin1(GetParam().name);
    const QString dataDir = test::makeTestSubdir(QStringLiteral("single-") + name);
    // Declared before the programs: locals are destroyed in reverse order, so a program still
    // running after a failed assertion is killed before its runtime folder goes.
    const SingleInstanceRuntimeFolder runtimeFolder;
    const QString runtime = runtimeFolder.path();
    const QString socketPath = InstanceActivation::socketPathFor(dataDir, runtime);
    ASSERT_FALSE(socketPath.isEmpty());
    if (GetParam().staleSocketFirst) {
        leaveStaleSocketFile(socketPath);
        // Confirms the starting point: the file exists but nobody answers on it, so the first
        // program has to start in spite of the leftover.
        ASSERT_FALSE(InstanceActivation::requestActivation(socketPath));
    }

    test::HostProgram first(dataDir, runtime);
    ASSERT_TRUE(first.startAndWait(1)) << first.process().readAllStandardError().data();
    {
        // Gets the same data folder and runtime folder as the first, which is what lets it find
        // the running one. It is expected to end by itself, so the test only waits for its exit
        // and sends no signal.
        test::HostProgram second(dataDir, runtime);
        second.start();
        ASSERT_TRUE(second.finish());
        EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.process().exitCode(), 0);
        EXPECT_TRUE(second.process().readAllStandardError().contains("was brought forward"));
    }
    const QString broughtForward = QStringLiteral("Brought forward by a second start");
    // Polled, because the line comes from the first process, which may write it only after the
    // second has already exited.
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::hostSessionLogCount(dataDir, broughtForward) == 1; },
                                test::HostProgram::kTimeoutMs));
    // The second start made no session of its own.
    EXPECT_EQ(test::hostSessionLogCount(dataDir, QStringLiteral("App started")), 1);

    first.signal(SIGTERM);
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.process().exitCode(), 0);
    // The holder takes its socket away when it ends.
    EXPECT_FALSE(QFile::exists(socketPath));
}

INSTANTIATE_TEST_SUITE_P(Starts, HostSingleInstanceProcessTest,
                         ::testing::Values(SecondStartCase{"fresh", false}, SecondStartCase{"stale", true}),
                         [](const ::testing::TestParamInfo<SecondStartCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(HostSessionEndProcessTest, AKilledRunIsReportedAsKilledByTheSystem) {
    const QString dataDir = test::makeTestSubdir(QStringLiteral("sigkill"));
    const SingleInstanceRuntimeFolder runtimeFolder;
    const QString runtime = runtimeFolder.path();
    {
        test::HostProgram killed(dataDir, runtime);
        ASSERT_TRUE(killed.startAndWait(1)) << killed.process().readAllStandardError().data();
        // SIGKILL cannot be caught, so this run gets no chance to log its own ending; the line
        // checked further down has to come from the next start.
        killed.signal(SIGKILL);
        ASSERT_TRUE(killed.finish());
        // QProcess reports an end by signal as CrashExit, which shows that the program did not
        // quit by itself first.
        EXPECT_EQ(killed.process().exitStatus(), QProcess::CrashExit);
    }
    EXPECT_FALSE(QFile::exists(dataDir + QStringLiteral("/last_crash.txt")));
    EXPECT_FALSE(QFile::exists(dataDir + QStringLiteral("/clean_exit.marker")));

    test::HostProgram next(dataDir, runtime);
    // Waits for two, as the count covers all session logs in the folder and the killed run already
    // left one "App started". Waiting for one would succeed before the new run had got that far.
    ASSERT_TRUE(next.startAndWait(2)) << next.process().readAllStandardError().data();
    EXPECT_EQ(test::hostSessionLogCount(dataDir, QStringLiteral("Session ended (reason: os-kill)")), 1);
    next.signal(SIGTERM);
    ASSERT_TRUE(next.finish());
    EXPECT_EQ(next.process().exitCode(), 0);
}

} // namespace
} // namespace tovrin
