#pragma once

#include "host_session_logs.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTest>

#include <sys/types.h>

#include <csignal>

namespace tovrin::test {

// The real program on a data folder, as the process tests run it; killed if still running at the end.
class HostProgram {
public:
    // Generous: a sanitizer build on a busy machine starts slowly.
    static constexpr int kTimeoutMs = 60'000;

    // runtimeFolder: the XDG_RUNTIME_DIR the program gets; empty keeps the test's own.
    explicit HostProgram(const QString& dataDir, const QString& runtimeFolder = QString()) : m_dataDir(dataDir) {
        m_process.setProgram(QStringLiteral(TOVRIN_EXECUTABLE));
        m_process.setArguments({QStringLiteral("--data-dir"), dataDir});
        if (!runtimeFolder.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
            m_process.setProcessEnvironment(environment);
        }
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
    }
    ~HostProgram() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;

    // Starts it and waits (for its own progress) until "App started" stands `times` times in the logs.
    bool startAndWait(qsizetype times) {
        m_process.start();
        if (!m_process.waitForStarted()) {
            return false;
        }
        const QString started = QStringLiteral("App started");
        return QTest::qWaitFor(
                   [&] {
                       return m_process.state() != QProcess::Running ||
                              hostSessionLogCount(m_dataDir, started) >= times;
                   },
                   kTimeoutMs) &&
               m_process.state() == QProcess::Running;
    }
    void start() { m_process.start(); }
    // Only to a process that runs: pid 0 would be the test's own process group.
    void signal(int number) {
        if (m_process.processId() > 0) {
            ::kill(static_cast<pid_t>(m_process.processId()), number);
        }
    }
    bool finish() { return m_process.waitForFinished(kTimeoutMs); }
    QProcess& process() { return m_process; }

private:
    QString m_dataDir;
    QProcess m_process;
};

} // namespace tovrin::test
