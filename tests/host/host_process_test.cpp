// The real program, started and quit as a user or the session manager would.
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace tovrin {
namespace {

// Generous: a sanitizer build on a busy machine starts slowly.
constexpr int kStartTimeoutMs = 60'000;

QString sessionLogPath(const QString& dataDir) {
    QDir logs(dataDir + QStringLiteral("/diagnostic_logs"));
    const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    return files.isEmpty() ? QString() : logs.filePath(files.last());
}

QStringList logMessages(const QString& path) {
    QStringList messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return messages;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty()) {
            messages << QJsonDocument::fromJson(line).object().value(QStringLiteral("message")).toString();
        }
    }
    return messages;
}

class Instance {
public:
    // runtimeFolder: the program's $XDG_RUNTIME_DIR, where a running instance listens for a second start;
    // the test's own when empty.
    explicit Instance(const QString& dataDir, const QString& runtimeFolder = QString()) {
        m_process.setProgram(QStringLiteral(TOVRIN_EXECUTABLE));
        m_process.setArguments({QStringLiteral("--data-dir"), dataDir});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        if (!runtimeFolder.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
            m_process.setProcessEnvironment(environment);
        }
    }
    ~Instance() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool start() {
        m_process.start();
        return m_process.waitForStarted();
    }
    // Only to a process that runs: pid 0 would be the test's own process group.
    void signal(int number) {
        if (m_process.processId() > 0) {
            ::kill(static_cast<pid_t>(m_process.processId()), number);
        }
    }
    bool finish() { return m_process.waitForFinished(kStartTimeoutMs); }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

// How often a message stands in all session logs of the folder.
qsizetype countInLogs(const QString& dataDir, const QString& message) {
    QDir logs(dataDir + QStringLiteral("/diagnostic_logs"));
    qsizetype count = 0;
    for (const QString& file : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        count += logMessages(logs.filePath(file)).count(message);
    }
    return count;
}

// Waits until the folder's logs hold a message `times` times (the program's own progress, not a timer
// under test) while the instance runs.
bool waitForLogLine(const QString& dataDir, const QString& message, Instance& instance, qsizetype times = 1) {
    return QTest::qWaitFor(
               [&] {
                   return instance.process().state() != QProcess::Running || countInLogs(dataDir, message) >= times;
               },
               kStartTimeoutMs) &&
           instance.process().state() == QProcess::Running;
}

const QString kStarted = QStringLiteral("App started");
const QString kEnded = QStringLiteral("Session ended (reason: user-quit)");

TEST(HostProcessTest, TerminateAndInterruptQuitInOrderWithTheLogClosed) {
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        const QString dataDir = test::makeTestSubdir(QStringLiteral("signal-%1").arg(number));
        Instance instance(dataDir);
        ASSERT_TRUE(instance.start());
        ASSERT_TRUE(waitForLogLine(dataDir, kStarted, instance)) << instance.process().readAllStandardError().data();
        instance.signal(number);
        ASSERT_TRUE(instance.finish());
        EXPECT_EQ(instance.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(instance.process().exitCode(), 0) << instance.process().readAllStandardError().data();
        const QStringList messages = logMessages(sessionLogPath(dataDir));
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_EQ(messages.last(), kEnded);
        EXPECT_FALSE(QFile::exists(dataDir + QStringLiteral("/tovrin.lock")));
    }
}

// A second start that cannot reach the first (another runtime folder, so nobody answers at its socket)
// waits for the answer's deadline and then says which process has the folder.
TEST(HostProcessTest, ASecondInstanceThatCannotReachTheFirstSaysSoAndLeavesTheFirstAlone) {
    const QString dataDir = test::makeTestSubdir(QStringLiteral("shared"));
    Instance first(dataDir);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(waitForLogLine(dataDir, kStarted, first));
    const QString firstLog = sessionLogPath(dataDir);

    const QTemporaryDir elsewhere(QDir::tempPath() + QStringLiteral("/run-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    Instance second(dataDir, elsewhere.path());
    ASSERT_TRUE(second.start());
    QByteArray said;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            said += second.process().readAllStandardError();
            return said.contains("is using the data folder") || second.process().state() != QProcess::Running;
        },
        kStartTimeoutMs));
    EXPECT_TRUE(said.contains(QByteArray::number(first.process().processId()))) << said.data();
    // The message box waits for the user; closing the session ends it like pressing OK.
    second.signal(SIGTERM);
    ASSERT_TRUE(second.finish());
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);

    // The second start wrote no session of its own and marked nothing in the first's.
    EXPECT_EQ(sessionLogPath(dataDir), firstLog);
    EXPECT_EQ(first.process().state(), QProcess::Running);
    first.signal(SIGTERM);
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.process().exitCode(), 0);
    EXPECT_EQ(logMessages(firstLog).last(), kEnded);
}

TEST(HostProcessTest, TheLockOfACrashedInstanceIsTakenOver) {
    const QString dataDir = test::makeTestSubdir(QStringLiteral("crashed"));
    {
        Instance crashed(dataDir);
        ASSERT_TRUE(crashed.start());
        ASSERT_TRUE(waitForLogLine(dataDir, kStarted, crashed));
        crashed.signal(SIGKILL);
        ASSERT_TRUE(crashed.finish());
    }
    ASSERT_TRUE(QFile::exists(dataDir + QStringLiteral("/tovrin.lock")));
    Instance next(dataDir);
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(waitForLogLine(dataDir, kStarted, next, 2)) << next.process().readAllStandardError().data();
    next.signal(SIGTERM);
    ASSERT_TRUE(next.finish());
    EXPECT_EQ(next.process().exitCode(), 0);
}

TEST(HostProcessTest, HelpVersionAndUnknownOptionsEndWithoutMakingAnyData) {
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {{QStringLiteral("--help")}, 0, "Usage: Tovrin"},
        {{QStringLiteral("--version")}, 0, "Tovrin 1.0.0"},
        {{QStringLiteral("--bogus")}, 2, "Unknown option 'bogus'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const QString dataDir = test::testDir() + QStringLiteral("/never-made");
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TOVRIN_DATA_DIR"), dataDir);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TOVRIN_EXECUTABLE), c.arguments);
        ASSERT_TRUE(process.waitForFinished(kStartTimeoutMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode);
        const QByteArray said = process.readAllStandardOutput() + process.readAllStandardError();
        EXPECT_TRUE(said.contains(c.says)) << said.data();
        EXPECT_FALSE(QFileInfo::exists(dataDir));
    }
}

} // namespace
} // namespace tovrin
