#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tovrin::host::test {

// A dbus-daemon of the test's own on a socket in a temporary folder, for programs that talk to the
// system bus. Nothing outside the test can reach it; it is killed with the object.
class PrivateSystemBus {
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Empty when the daemon did not start (error() says why).
    const QString& address() const { return m_address; }
    const QString& error() const { return m_error; }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};

} // namespace tovrin::host::test
