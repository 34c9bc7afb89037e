#include "private_system_bus.h"

#include <QDeadlineTimer>
#include <QFile>

namespace tovrin::host::test {

namespace {

// Anyone may own a name and call anything: the bus exists for one test.
constexpr const char* kPrivateBusConfig =
    R"XML(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)XML";

} // namespace

PrivateSystemBus::PrivateSystemBus() {
    const QString socket = m_folder.path() + QStringLiteral("/bus");
    QFile config(m_folder.path() + QStringLiteral("/bus.conf"));
    if (!m_folder.isValid() || !config.open(QIODevice::WriteOnly) ||
        config.write(QString::fromLatin1(kPrivateBusConfig).arg(socket).toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return;
    }
    config.close();
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    QByteArray output;
    QDeadlineTimer deadline(15000);
    while (!output.contains("unix:path=") && !deadline.hasExpired() && m_daemon.state() != QProcess::NotRunning) {
        m_daemon.waitForReadyRead(100);
        output += m_daemon.readAll();
    }
    if (!output.contains("unix:path=")) {
        m_error = QStringLiteral("dbus-daemon did not start: %1 %2")
                      .arg(m_daemon.errorString(), QString::fromLocal8Bit(output));
        return;
    }
    m_address = QStringLiteral("unix:path=") + socket;
}

PrivateSystemBus::~PrivateSystemBus() {
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

} // namespace tovrin::host::test
