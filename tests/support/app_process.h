#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tovrin::test {

// One line of an application's diagnostic log.
struct AppLogLine {
    QString level;
    QString message;
    QString tag;
    QJsonObject data;
};

// The real application as a child process: offscreen, with a data folder of its own, read through the
// diagnostic log it writes there. For tests and benchmarks that run whole devices (inside network
// namespaces made for them). Free of GoogleTest.
class AppProcess {
public:
    AppProcess(QString executable, QString dataDir);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    // Preferences written before the start (for example the device name); merged into the file.
    bool seedPreferences(const QJsonObject& values) const;
    // The soft limit on open files the program starts with (a desktop session's 1024, say); from the
    // next start on.
    void setOpenFileSoftLimit(quint64 limit);
    // Starts the program; false when it could not be started.
    bool start(const QProcessEnvironment& extra = {});
    // Ends it as a crash would (SIGKILL) and waits for it.
    void kill();
    // Asks it to quit (SIGTERM) and waits up to `limit`; its exit code, none when it did not end.
    std::optional<int> quit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool isRunning() const;

    // Every line logged so far, in order, across the sessions of the folder (read anew on each call).
    QList<AppLogLine> lines() const;
    // Runs the event loop until a line from index `from` on matches, up to `limit`; the line.
    std::optional<AppLogLine> waitFor(const std::function<bool(const AppLogLine&)>& matches,
                                      std::chrono::milliseconds limit, qsizetype from = 0) const;
    // The last lines and the program's own output, for failure messages.
    QString tail(int count = 40) const;

    const QString& dataDir() const { return m_dataDir; }

private:
    QString m_executable;
    QString m_dataDir;
    QProcess m_process;
};

// A key of the line's data as text (numbers without a fraction as integers); empty when absent.
QString logValue(const AppLogLine& line, const QString& key);

} // namespace tovrin::test
