/*
 * Runs a dbus-daemon as a child process for the lifetime of the object: the constructor writes its
 * configuration, starts it and waits until it has printed its address, and the destructor kills
 * it. Failures do not throw; they leave the address empty and the reason in the error text.
 */
#include "private_system_bus.h"

#include "support/namespace_avahi.h"

#include <QDeadlineTimer>
#include <QFile>

namespace tovrin::host::test {

PrivateSystemBus::PrivateSystemBus() {
    const QString socket = m_folder.path() + QStringLiteral("/bus");
    QFile config(m_folder.path() + QStringLiteral("/bus.conf"));
    if (!m_folder.isValid() || !config.open(QIODevice::WriteOnly) ||
        config.write(tovrin::test::NamespaceAvahiDaemon::busConfiguration(socket).toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return;
    }
    // Closing flushes the text to disk before the daemon reads it.
    config.close();
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    // Without --nofork the daemon could detach, and killing the child would miss it.
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QByteArray output;
    QDeadlineTimer deadline(15000);
    // Short waits let the loop notice an early exit instead of sitting out all 15 s.
    while (!output.contains("unix:path=") && !deadline.hasExpired() && m_daemon.state() != QProcess::NotRunning) {
        m_daemon.waitForReadyRead(100);
        output += m_daemon.readAll();
    }
    if (!output.contains("unix:path=")) {
        m_error = QStringLiteral("dbus-daemon did not start: %1 %2")
                      .arg(m_daemon.errorString(), QString::fromLocal8Bit(output));
        return;
    }
    // The printed text only signals readiness; the address is built from the configured socket
    // path.
    m_address = QStringLiteral("unix:path=") + socket;
}

PrivateSystemBus::~PrivateSystemBus() {
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

} // namespace tovrin::host::test
