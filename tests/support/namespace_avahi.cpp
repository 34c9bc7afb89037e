/*
 * Runs a D-Bus daemon and an avahi-daemon as child processes out of one temporary folder that
 * holds their configuration files and the bus socket. A start brings up the bus, publishes its
 * address in this process's environment, writes the daemon's files and launches it through a shell
 * script in a mount namespace of its own. Both launches count as done only when an expected text
 * shows up in the child's output. The daemon can be killed and started again on the same bus.
 */
#include "support/namespace_avahi.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace tovrin::test {

namespace {

// Everyone may own and talk to anything: the bus exists for one test.
constexpr const char* kBusConfig =
    R"XML(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)XML";

// The placeholders are filled by number, not by place: %1 is the host name, %2 the comma-joined
// interfaces and %3 "yes" or "no" for IPv6, though %3 comes before %2 in the text.
constexpr const char* kDaemonConfig = R"INI([server]
host-name=%1
use-ipv4=yes
use-ipv6=%3
allow-interfaces=%2
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
)INI";

// Runs in a mount namespace of the daemon's own: an empty /run for its pid file and socket, and an
// "avahi" account with the ids of the namespace's root, since the daemon hands its runtime folder to that
// account and no other id exists in a user namespace.
constexpr const char* kDaemonScript = R"SH(
set -eu
folder=$1
mount -t tmpfs tovrin-avahi-run /run
mount --bind "$folder/passwd" /etc/passwd
mount --bind "$folder/group" /etc/group
exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$folder/avahi-daemon.conf"
)SH";

// Copies an account file without its empty lines and any avahi line it has, then appends the given
// entry, so a lookup of that name finds one answer only. A file that cannot be opened yields the
// entry alone.
QByteArray withAvahiAsRoot(const QString& path, const QByteArray& entry) {
    QFile file(path);
    QByteArray result;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty() && !line.startsWith("avahi:")) {
                result += line + '\n';
            }
        }
    }
    return result + entry + '\n';
}

// A partial write counts as failure. The file closes on return, so a process started afterwards
// can read the content.
bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Collects output in `log` until it contains the marker; since the text accumulates, a marker
// split over two reads is still found. On failure the log keeps what the process wrote, for the
// error message.
bool waitForOutput(QProcess& process, QString& log, const QString& marker, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!log.contains(marker)) {
        // One last read before giving up, as the marker may have arrived just when the process
        // ended or the time ran out.
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning) {
            log += QString::fromLocal8Bit(process.readAll());
            return log.contains(marker);
        }
        // Short waits let the loop notice an ended process soon: with 5000 ms left it waits at
        // most 100, with 40 ms left at most 40.
        process.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)));
        log += QString::fromLocal8Bit(process.readAll());
    }
    return true;
}

} // namespace

NamespaceAvahiDaemon::NamespaceAvahiDaemon(QString hostName, QStringList interfaces, bool useIpv6)
    : m_hostName(std::move(hostName)), m_interfaces(std::move(interfaces)), m_useIpv6(useIpv6) {
    // A short path: the bus socket lives here too.
    m_folderHolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tovrin-avahi-XXXXXX"));
    m_folder = m_folderHolder->path();
}

// The daemon goes before the bus it is connected to, and the temporary folder is removed only
// after this body, when its holder is destroyed.
NamespaceAvahiDaemon::~NamespaceAvahiDaemon() {
    kill();
    if (m_bus) {
        m_bus->kill();
        m_bus->waitForFinished(5000);
    }
}

QString NamespaceAvahiDaemon::busConfiguration(const QString& socketPath) {
    return QString::fromLatin1(kBusConfig).arg(socketPath);
}

bool NamespaceAvahiDaemon::startBus(std::chrono::milliseconds timeout) {
    // kill() leaves the bus running, so a later start reuses it and its address stays the same.
    if (m_bus && m_bus->state() == QProcess::Running) {
        return true;
    }
    const QString socket = m_folder + QStringLiteral("/system_bus_socket");
    if (!m_folderHolder->isValid() ||
        !writeFile(m_folder + QStringLiteral("/bus.conf"), busConfiguration(socket).toUtf8())) {
        m_error = QStringLiteral("cannot write the bus configuration in %1").arg(m_folder);
        return false;
    }
    m_bus = std::make_unique<QProcess>();
    m_bus->setProcessChannelMode(QProcess::MergedChannels);
    m_bus->start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + m_folder + QStringLiteral("/bus.conf"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address")});
    QString output;
    if (!m_bus->waitForStarted(5000) || !waitForOutput(*m_bus, output, QStringLiteral("unix:path="), timeout)) {
        m_error = QStringLiteral("dbus-daemon did not start: %1 %2").arg(m_bus->errorString(), output);
        return false;
    }
    m_busAddress = QStringLiteral("unix:path=") + socket;
    // Child processes inherit this environment, so it has to be set before the daemon is launched,
    // or the daemon would look for the bus elsewhere.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_busAddress.toUtf8());
    return true;
}

bool NamespaceAvahiDaemon::start(std::chrono::milliseconds timeout) {
    if (isRunning()) {
        return true;
    }
    if (!startBus(timeout)) {
        return false;
    }
    // These files must exist before the launch: the script bind-mounts passwd and group from the
    // folder, and the daemon reads its configuration there.
    const bool written =
        writeFile(m_folder + QStringLiteral("/avahi-daemon.conf"),
                  QString::fromLatin1(kDaemonConfig)
                      .arg(m_hostName, m_interfaces.join(QLatin1Char(',')),
                           m_useIpv6 ? QStringLiteral("yes") : QStringLiteral("no"))
                      .toUtf8()) &&
        writeFile(
            m_folder + QStringLiteral("/passwd"),
            withAvahiAsRoot(QStringLiteral("/etc/passwd"), "avahi:x:0:0:avahi:/run/avahi-daemon:/usr/sbin/nologin")) &&
        writeFile(m_folder + QStringLiteral("/group"), withAvahiAsRoot(QStringLiteral("/etc/group"), "avahi:x:0:"));
    if (!written) {
        m_error = QStringLiteral("cannot write the daemon's files in %1").arg(m_folder);
        return false;
    }
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessChannelMode(QProcess::MergedChannels);
    // After `sh -c` and the script, the next argument becomes $0 and the folder $1. unshare and
    // the script's last line both replace themselves by exec, so this process ends up being the
    // daemon and kill() hits it directly.
    m_daemon->start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                QString::fromLatin1(kDaemonScript), QStringLiteral("avahi"), m_folder});
    // Without this, the start-up text of an earlier run would pass for this one's at once.
    m_log.clear();
    if (!m_daemon->waitForStarted(5000) ||
        !waitForOutput(*m_daemon, m_log, QStringLiteral("Server startup complete"), timeout)) {
        // The message is built before kill(), which destroys the process object whose error it
        // quotes.
        m_error = QStringLiteral("avahi-daemon did not start: %1\n%2").arg(m_daemon->errorString(), m_log);
        kill();
        return false;
    }
    return true;
}

void NamespaceAvahiDaemon::kill() {
    if (!m_daemon) {
        return;
    }
    m_daemon->kill();
    m_daemon->waitForFinished(5000);
    // Takes over the output still unread before the process object goes, so that daemonLog() can
    // show it after a kill.
    m_log += QString::fromLocal8Bit(m_daemon->readAll());
    m_daemon.reset();
}

bool NamespaceAvahiDaemon::isRunning() const {
    return m_daemon && m_daemon->state() == QProcess::Running;
}

QString NamespaceAvahiDaemon::daemonLog() const {
    QString log = m_log;
    if (m_daemon) {
        log += QString::fromLocal8Bit(m_daemon->readAll());
    }
    return log;
}

// A tool that cannot be started gives an empty string, just like one that printed nothing.
// Standard error is not part of the result.
QString NamespaceAvahiDaemon::runTool(const QString& tool, const QStringList& arguments,
                                      std::chrono::milliseconds timeout) {
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished(5000);
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

} // namespace tovrin::test
