#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QProcess;
class QTemporaryDir;

namespace tovrin::test {

// A private system bus and an avahi-daemon for the body of a network-namespace test (see
// network_namespace.h): the daemon answers only on the given interfaces, under its own host name, and
// keeps its runtime folder in a mount namespace of its own, so two sides sharing the file system do not
// see each other's. Sets DBUS_SYSTEM_BUS_ADDRESS for this process (avahi-client and the avahi tools
// reach the daemon through it). Only for use inside a namespace made by the runner (or the benchmarks'
// launcher); free of GoogleTest. The daemon speaks
// IPv4 only unless `useIpv6` is set (the namespace's link-local addresses are usable at once).
class NamespaceAvahiDaemon {
public:
    NamespaceAvahiDaemon(QString hostName, QStringList interfaces, bool useIpv6 = false);
    ~NamespaceAvahiDaemon();
    NamespaceAvahiDaemon(const NamespaceAvahiDaemon&) = delete;
    NamespaceAvahiDaemon& operator=(const NamespaceAvahiDaemon&) = delete;

    // Starts the bus (once) and the daemon; true when the daemon reported its start-up complete within
    // the time-out. `error()` says what went wrong otherwise.
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Kills the daemon (the bus stays), as a crash would.
    void kill();
    bool isRunning() const;

    const QString& error() const { return m_error; }
    // What the daemon wrote so far, for failure messages.
    QString daemonLog() const;
    const QString& busAddress() const { return m_busAddress; }

    // The configuration of a private system bus listening on `socketPath` on which anyone may own and
    // call anything (it exists for one test).
    static QString busConfiguration(const QString& socketPath);

    // Runs an avahi tool (avahi-browse, avahi-publish, …) against the daemon and returns its standard
    // output; stops it after the time-out (its output so far is returned).
    static QString runTool(const QString& tool, const QStringList& arguments,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    bool startBus(std::chrono::milliseconds timeout);

    QString m_hostName;
    QStringList m_interfaces;
    bool m_useIpv6 = false;
    std::unique_ptr<QTemporaryDir> m_folderHolder;
    QString m_folder;
    QString m_busAddress;
    QString m_error;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_daemon;
    QString m_log;
};

} // namespace tovrin::test
