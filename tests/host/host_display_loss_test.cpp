// The real program when its display goes away under it: the platform ends the process with exit() from
// inside the event loop, and the run still ends in order.
#include "support/app_process.h"
#include "support/qstring_printers.h"
#include "support/sync_seed.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Generous: a sanitizer build on a busy machine starts slowly.
constexpr auto kDisplayLossStartLimit = 60s;
const QString kDisplayLossStarted = QStringLiteral("App started");
const QString kDisplayLossEnded = QStringLiteral("Session ended (reason: display-lost)");

qsizetype displayLossCount(const test::AppProcess& app, const QString& message) {
    qsizetype count = 0;
    for (const test::AppLogLine& line : app.lines()) {
        count += line.message == message ? 1 : 0;
    }
    return count;
}

// Waits until the folder's logs hold the message `times` times while the program runs.
bool displayLossWaitFor(const test::AppProcess& app, const QString& message, qsizetype times) {
    return QTest::qWaitFor([&] { return !app.isRunning() || displayLossCount(app, message) >= times; },
                           int(std::chrono::milliseconds(kDisplayLossStartLimit).count())) &&
           app.isRunning();
}

// The sanitizers' reports in the program's own output (none in a build without them).
qsizetype displayLossSanitizerReports(const QString& dataDir) {
    QFile file(dataDir + QStringLiteral("/stderr.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return file.readAll().count("Sanitizer: ");
}

QString displayLossLastMessage(const test::AppProcess& app) {
    const QList<test::AppLogLine> lines = app.lines();
    return lines.isEmpty() ? QString() : lines.last().message;
}

// An X server of its own on a display number it picks itself, reachable only through its local socket.
class DisplayLossXServer {
public:
    DisplayLossXServer() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            return;
        }
        m_process.setProgram(program);
        // "-displayfd 1": it writes the display number it took to its standard output.
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                QStringLiteral("1280x800x24")});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted()) {
            return;
        }
        QByteArray output;
        // A server that never says its number is unavailable.
        (void)QTest::qWaitFor(
            [&] {
                output += m_process.readAllStandardOutput();
                return output.contains('\n') || m_process.state() != QProcess::Running;
            },
            20000);
        bool ok = false;
        const int number = output.trimmed().toInt(&ok);
        if (ok) {
            m_display = QStringLiteral(":%1").arg(number);
        }
    }
    ~DisplayLossXServer() { kill(); }

    bool available() const { return !m_display.isEmpty(); }
    const QString& display() const { return m_display; }
    // The display server dies under its clients.
    void kill() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QProcess m_process;
    QString m_display;
};

QString displayLossIntegrity(const QString& databasePath, const QString& nodeId, QString* name) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databasePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("cannot open");
    }
    QString result;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    if (sqlite3_prepare_v2(db, "SELECT name FROM nodes WHERE id = ?", -1, &statement, nullptr) == SQLITE_OK) {
        const QByteArray id = nodeId.toUtf8();
        sqlite3_bind_text(statement, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW) {
            *name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

qint64 displayLossChangeRecords(const QString& databasePath, const QString& nodeId) {
    sqlite3* db = nullptr;
    qint64 count = -1;
    if (sqlite3_open_v2(databasePath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM changelogs WHERE object_id = ?", -1, &statement, nullptr) ==
            SQLITE_OK) {
            const QByteArray id = nodeId.toUtf8();
            sqlite3_bind_text(statement, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                count = sqlite3_column_int64(statement, 0);
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// Without a display server: the test control socket makes the program call exit(1) from inside its loop,
// as the platform plug-in does.
TEST(HostDisplayLossTest, AnExitFromInsideTheLoopEndsTheRunInOrderAndTheNextStartSaysSo) {
    const QString dataDir = test::makeTestSubdir(QStringLiteral("display-loss-offscreen"));
    test::AppProcess app(QStringLiteral(TOVRIN_EXECUTABLE), dataDir);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(displayLossWaitFor(app, kDisplayLossStarted, 1)) << app.tail().toStdString();

    const QList<QJsonObject> answers = app.command(
        QJsonObject{{QStringLiteral("command"), QStringLiteral("exitFromLoop")}},
        [](const QJsonObject&) { return true; }, 10s);
    ASSERT_FALSE(answers.isEmpty()) << app.tail().toStdString();
    EXPECT_EQ(answers.first().value(QStringLiteral("event")).toString(), QStringLiteral("ok"));

    EXPECT_EQ(app.waitForExit(60s), std::optional<int>(1)) << app.tail().toStdString();
    EXPECT_FALSE(app.endedBySignal());
    EXPECT_EQ(displayLossSanitizerReports(dataDir), 0) << app.tail().toStdString();
    EXPECT_EQ(displayLossLastMessage(app), kDisplayLossEnded) << app.tail().toStdString();
    EXPECT_FALSE(QFile::exists(dataDir + QStringLiteral("/tovrin.lock")));

    // The next start reports the previous run as ended by the display, then runs and quits as usual.
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(displayLossWaitFor(app, kDisplayLossStarted, 2)) << app.tail().toStdString();
    EXPECT_EQ(displayLossCount(app, kDisplayLossEnded), 2);
    EXPECT_EQ(app.quit(), std::optional<int>(0));
}

// Under a real X server that dies: ten runs, one of them while a node is being renamed.
TEST(HostDisplayLossTest, AnXServerThatDiesEndsTheRunWithExitCodeOneEachTime) {
    const QString dataDir = test::makeTestSubdir(QStringLiteral("display-loss-xvfb"));
    // Ids are at least 26 characters long, as the stores require.
    const auto id = [](const char* name) { return QString::fromLatin1(name).leftJustified(26, QLatin1Char('0')); };
    const test::SyncSeedProject project{id("display-loss-owner"), id("display-loss-project"),
                                        QStringLiteral("Display loss"), id("display-loss-main")};
    const QString nodeId = id("display-loss-node");
    QString databasePath;
    {
        test::SyncSeedFolder seed(dataDir, id("display-loss-device"), project);
        seed.writeIdentity();
        seed.createOwnerAndProject();
        seed.addNode(nodeId, QStringLiteral("Pump 0"));
        databasePath = seed.databasePath();
    }

    test::AppProcess app(QStringLiteral(TOVRIN_EXECUTABLE), dataDir);
    constexpr int kRuns = 10;
    constexpr int kRenamingRun = 4;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        DisplayLossXServer server;
        if (!server.available()) {
            GTEST_SKIP() << "no Xvfb here";
        }
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), server.display());
        ASSERT_TRUE(app.start(environment));
        ASSERT_TRUE(displayLossWaitFor(app, kDisplayLossStarted, run + 1)) << app.tail().toStdString();
        // Each start after the first reports how the run before it ended.
        EXPECT_EQ(displayLossCount(app, kDisplayLossEnded), 2 * run);

        const qint64 recordsBefore = displayLossChangeRecords(databasePath, nodeId);
        const QString newName = QStringLiteral("Pump %1").arg(run + 1);
        if (run == kRenamingRun) {
            // Not waited for: the display goes while the edit may be under way.
            QLocalSocket socket;
            socket.connectToServer(app.controlPath());
            ASSERT_TRUE(socket.waitForConnected(5000));
            const QJsonObject command{{QStringLiteral("command"), QStringLiteral("renameNode")},
                                      {QStringLiteral("projectId"), project.projectId},
                                      {QStringLiteral("nodeId"), nodeId},
                                      {QStringLiteral("name"), newName}};
            socket.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
            socket.waitForBytesWritten(5000);
        }
        server.kill();

        ASSERT_EQ(app.waitForExit(60s), std::optional<int>(1)) << app.tail().toStdString();
        EXPECT_FALSE(app.endedBySignal());
        EXPECT_EQ(displayLossSanitizerReports(dataDir), 0) << app.tail().toStdString();
        EXPECT_EQ(displayLossLastMessage(app), kDisplayLossEnded) << app.tail().toStdString();
        EXPECT_FALSE(QFile::exists(dataDir + QStringLiteral("/tovrin.lock")));

        QString name;
        EXPECT_EQ(displayLossIntegrity(databasePath, nodeId, &name), QStringLiteral("ok"));
        const qint64 recordsAfter = displayLossChangeRecords(databasePath, nodeId);
        if (run == kRenamingRun && name == newName) {
            // The rename and its change records were stored together.
            EXPECT_GT(recordsAfter, recordsBefore);
        } else {
            EXPECT_EQ(recordsAfter, recordsBefore) << name.toStdString();
        }
    }
}

} // namespace
} // namespace tovrin
