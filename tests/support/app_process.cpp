/*
 * Runs a program as a child process on a given data directory and watches it from outside. What
 * the child does is read back from the JSON log files it writes there, while requests go over a
 * local socket whose path start() passes in the environment. Preferences and the open file limit
 * have to be set before start() to count for that run. Each request opens its own connection and
 * gathers answers, one JSON object per line, until the caller's predicate accepts one, the
 * connection ends or the time runs out. The waits for log lines and answers run the event loop;
 * the waits for the process to end block.
 */
#include "support/app_process.h"

#include "core/util/date_time.h"
#include "support/event_loop_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>

#include <algorithm>
#include <csignal>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace tovrin::test {

AppProcess::AppProcess(QString executable, QString dataDir)
    : m_executable(std::move(executable)), m_dataDir(std::move(dataDir)) {
    // Reads the members, because the parameters were already moved from in the initialiser list.
    m_process.setProgram(m_executable);
    m_process.setArguments({QStringLiteral("--data-dir"), m_dataDir});
    // Its output is in its log; the pipes would only fill up.
    m_process.setStandardOutputFile(m_dataDir + QStringLiteral("/stdout.txt"), QIODevice::Append);
    // Append keeps the output of earlier runs on the same data directory, so tail() can still show
    // it after a restart.
    m_process.setStandardErrorFile(m_dataDir + QStringLiteral("/stderr.txt"), QIODevice::Append);
}

// Ends a child that is still running, so a test that returns early leaves no process behind.
AppProcess::~AppProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

// Merges the values into the stored preferences instead of replacing the file: {"a":1,"b":2}
// seeded with {"b":3} becomes {"a":1,"b":3}. A missing or unparsable file counts as an empty
// object. Returns false if the file can't be opened for writing.
bool AppProcess::seedPreferences(const QJsonObject& values) const {
    QDir().mkpath(m_dataDir);
    QFile file(m_dataDir + QStringLiteral("/preferences.json"));
    QJsonObject stored;
    if (file.open(QIODevice::ReadOnly)) {
        stored = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
    }
    for (auto it = values.begin(); it != values.end(); ++it) {
        stored.insert(it.key(), it.value());
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(QJsonDocument(stored).toJson()) > 0;
}

// Takes effect at the next start(), not on a child already running, and does nothing outside Unix.
void AppProcess::setOpenFileSoftLimit(quint64 limit) {
#ifdef Q_OS_UNIX
    // Runs in the child between fork and exec: system calls only.
    m_process.setChildProcessModifier([limit] {
        struct rlimit current {};
        if (getrlimit(RLIMIT_NOFILE, &current) == 0) {
            // The system refuses a soft limit above the hard one, so the request is capped: 4096
            // under a hard limit of 1024 sets 1024.
            current.rlim_cur = std::min(static_cast<rlim_t>(limit), current.rlim_max);
            setrlimit(RLIMIT_NOFILE, &current);
        }
    });
#else
    Q_UNUSED(limit);
#endif
}

// True means the process was started, not that it already listens on its control socket.
bool AppProcess::start(const QProcessEnvironment& extra) {
    QDir().mkpath(m_dataDir);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TOVRIN_TEST_CONTROL"), controlPath());
    // Inserted last, so the caller can override the inherited environment and the two values set
    // above.
    for (const QString& key : extra.keys()) {
        environment.insert(key, extra.value(key));
    }
    m_process.setProcessEnvironment(environment);
    m_process.start();
    return m_process.waitForStarted();
}

void AppProcess::kill() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

// Freezes the child without ending it: isRunning() stays true, and kill() still works because
// SIGKILL also ends a stopped process.
void AppProcess::stop() {
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGSTOP);
    }
}

void AppProcess::resume() {
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
    }
}

// Asks the child to end with SIGTERM and returns its exit code. After a timeout the result is
// nullopt and the child is left running; a child that dies from the signal instead of exiting also
// gives nullopt.
std::optional<int> AppProcess::quit(std::chrono::milliseconds limit) {
    if (m_process.state() == QProcess::NotRunning) {
        return m_process.exitCode();
    }
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    // A stopped program would hold the signal until it goes on.
    ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
    if (!m_process.waitForFinished(int(limit.count()))) {
        return std::nullopt;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? std::optional<int>(m_process.exitCode()) : std::nullopt;
}

// Sends no signal, so the child must end by itself. On nullopt, endedBySignal() tells a crash from
// a timeout, since it is false while the child runs.
std::optional<int> AppProcess::waitForExit(std::chrono::milliseconds limit) {
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(int(limit.count()))) {
        return std::nullopt;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? std::optional<int>(m_process.exitCode()) : std::nullopt;
}

bool AppProcess::endedBySignal() const {
    return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::CrashExit;
}

bool AppProcess::isRunning() const {
    return m_process.state() != QProcess::NotRunning;
}

// Reads all the log files again on each call and joins them into one list. With three lines in the
// first log and two in the second, index 3 is the first line of the second session.
QList<AppLogLine> AppProcess::lines() const {
    QList<AppLogLine> all;
    QDir logs(m_dataDir + QStringLiteral("/diagnostic_logs"));
    // The file names start with the version and end with the session's start time, so name order is
    // session order.
    for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> rows = file.readAll().split('\n');
        for (const QByteArray& row : rows) {
            const QJsonObject object = QJsonDocument::fromJson(row).object();
            if (object.isEmpty()) {
                continue; // a line still being written, or none
            }
            const std::optional<DateTime> at = DateTime::tryParse(object.value(QStringLiteral("timestamp")).toString());
            // A line whose timestamp can't be parsed is kept, with a null time.
            all.append(
                {at ? QDateTime::fromMSecsSinceEpoch(at->millisecondsSinceEpoch(), Qt::UTC) : QDateTime(),
                 object.value(QStringLiteral("level")).toString(), object.value(QStringLiteral("message")).toString(),
                 object.value(QStringLiteral("tag")).toString(), object.value(QStringLiteral("data")).toObject()});
        }
    }
    return all;
}

// Polls lines() until one at index from or later matches. Taking lines().size() before an action
// and passing it as from ignores older lines. The predicate may see the same line many times, so
// it should not count calls.
std::optional<AppLogLine> AppProcess::waitFor(const std::function<bool(const AppLogLine&)>& matches,
                                              std::chrono::milliseconds limit, qsizetype from) const {
    std::optional<AppLogLine> found;
    runEventLoopUntil(
        [&] {
            const QList<AppLogLine> all = lines();
            for (qsizetype i = from; i < all.size(); ++i) {
                if (matches(all.at(i))) {
                    found = all.at(i);
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

// Shared by start() and command(), so both ends agree on the path. Unix socket paths are limited
// to roughly a hundred bytes, which a deeply nested data directory can exceed.
QString AppProcess::controlPath() const {
    return m_dataDir + QStringLiteral("/control.sock");
}

// Returns whatever arrived, also on failure: an empty list if the connection fails, a partial one
// after a timeout or disconnect. Callers must therefore check the last answer. The limit applies
// to connecting and to answering separately, so a call can take about twice as long.
QList<QJsonObject> AppProcess::command(const QJsonObject& command, const std::function<bool(const QJsonObject&)>& last,
                                       std::chrono::milliseconds limit) const {
    QList<QJsonObject> answers;
    QLocalSocket socket;
    bool ended = false;
    QByteArray pending;
    QObject::connect(&socket, &QLocalSocket::readyRead, [&] {
        // A read can end in the middle of a line or hold several, so the unfinished rest stays in
        // pending until its newline arrives.
        pending += socket.readAll();
        qsizetype newline = 0;
        while (!ended && (newline = pending.indexOf('\n')) >= 0) {
            const QJsonObject answer = QJsonDocument::fromJson(pending.left(newline)).object();
            pending.remove(0, newline + 1);
            answers.append(answer);
            ended = last(answer);
        }
    });
    // If the child closes the connection or dies, the wait ends at once instead of using up the
    // limit.
    QObject::connect(&socket, &QLocalSocket::disconnected, [&] { ended = true; });
    socket.connectToServer(controlPath());
    if (!socket.waitForConnected(int(limit.count()))) {
        return answers;
    }
    socket.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    socket.flush();
    runEventLoopUntil([&] { return ended; }, limit);
    return answers;
}

// Ends at the first "done" or "error"; events received before it stay in the list.
QList<QJsonObject> AppProcess::sync(const QString& peerId, const QString& projectId,
                                    std::chrono::milliseconds limit) const {
    const QJsonObject request{{QStringLiteral("command"), QStringLiteral("sync")},
                              {QStringLiteral("peerId"), peerId},
                              {QStringLiteral("projectId"), projectId}};
    return command(
        request,
        [](const QJsonObject& answer) {
            const QString event = answer.value(QStringLiteral("event")).toString();
            return event == QLatin1String("done") || event == QLatin1String("error");
        },
        limit);
}

// Repeats the request while the program doesn't know the peer yet. The listing time is checked
// only after an attempt, so the last attempt may run past it. The predicate should accept an error
// answer, or each attempt can wait for the whole limit.
QList<QJsonObject> AppProcess::syncOnceListed(const QString& peerId, const QString& projectId,
                                              const std::function<bool(const QJsonObject&)>& last,
                                              std::chrono::milliseconds limit,
                                              std::chrono::milliseconds listing) const {
    const QJsonObject request{{QStringLiteral("command"), QStringLiteral("sync")},
                              {QStringLiteral("peerId"), peerId},
                              {QStringLiteral("projectId"), projectId}};
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        QList<QJsonObject> answers = command(request, last, limit);
        // Only a lone "unknown peer" is retried; an error that follows other answers is returned
        // to the caller.
        const bool unknown = answers.size() == 1 &&
                             answers.first().value(QStringLiteral("error")).toString() == QLatin1String("unknown peer");
        if (!unknown || std::chrono::milliseconds(elapsed.elapsed()) > listing) {
            return answers;
        }
        // Waits for any new log line, at most two seconds, before the next attempt, which keeps
        // the loop from spinning.
        waitFor([](const AppLogLine&) { return true; }, std::chrono::seconds(2), lines().size());
    }
}

bool AppProcess::setAutoSyncInterval(std::chrono::milliseconds interval) const {
    const QJsonObject request{{QStringLiteral("command"), QStringLiteral("autoSyncInterval")},
                              {QStringLiteral("milliseconds"), static_cast<qint64>(interval.count())}};
    const QList<QJsonObject> answers = command(
        request, [](const QJsonObject&) { return true; }, std::chrono::seconds(10));
    return !answers.isEmpty() && answers.last().value(QStringLiteral("event")).toString() == QLatin1String("ok");
}

// Returns an empty string on success, otherwise a text that says what went wrong.
QString AppProcess::renameNode(const QString& projectId, const QString& nodeId, const QString& name) const {
    const QJsonObject request{{QStringLiteral("command"), QStringLiteral("renameNode")},
                              {QStringLiteral("projectId"), projectId},
                              {QStringLiteral("nodeId"), nodeId},
                              {QStringLiteral("name"), name}};
    const QList<QJsonObject> answers = command(
        request, [](const QJsonObject&) { return true; }, std::chrono::seconds(10));
    if (answers.isEmpty()) {
        return QStringLiteral("no answer");
    }
    const QJsonObject& last = answers.last();
    return last.value(QStringLiteral("event")).toString() == QLatin1String("done")
               ? QString()
               : last.value(QStringLiteral("error")).toString(QStringLiteral("unexpected answer"));
}

// Nullopt means no usable answer, which differs from an empty array, where the program answered
// but listed no peers.
std::optional<QJsonArray> AppProcess::peers() const {
    const QList<QJsonObject> answers = command(
        QJsonObject{{QStringLiteral("command"), QStringLiteral("peers")}}, [](const QJsonObject&) { return true; },
        std::chrono::seconds(10));
    if (answers.isEmpty() || answers.last().value(QStringLiteral("event")).toString() != QLatin1String("peers")) {
        return std::nullopt;
    }
    return answers.last().value(QStringLiteral("peers")).toArray();
}

QString AppProcess::tail(int count) const {
    const QList<AppLogLine> all = lines();
    QStringList text;
    // Clamped at zero: the last 20 of 5 lines would start at -15, while the last 2 start at 3.
    for (qsizetype i = std::max<qsizetype>(0, all.size() - count); i < all.size(); ++i) {
        const AppLogLine& line = all.at(i);
        text << line.level + QLatin1Char(' ') + line.message + QLatin1Char(' ') +
                    QString::fromUtf8(QJsonDocument(line.data).toJson(QJsonDocument::Compact));
    }
    QFile errors(m_dataDir + QStringLiteral("/stderr.txt"));
    if (errors.open(QIODevice::ReadOnly)) {
        text << QStringLiteral("--- stderr ---") << QString::fromUtf8(errors.readAll().right(4000));
    }
    return text.join(QLatin1Char('\n'));
}

QString dumpAnswers(const QList<QJsonObject>& answers) {
    QStringList text;
    for (const QJsonObject& answer : answers) {
        text << QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    }
    return text.join(QLatin1Char('\n'));
}

// Gives text for strings, numbers and booleans. A missing key, null, array or object gives an
// empty string, just as an empty string value does.
QString logValue(const AppLogLine& line, const QString& key) {
    const QJsonValue value = line.data.value(key);
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        // Fifteen digits keep larger numbers out of exponent form: 1234567 stays "1234567", where
        // the default six digits would give "1.23457e+06".
        return QString::number(value.toDouble(), 'g', 15);
    }
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return {};
}

} // namespace tovrin::test
