/*
 * Carries a one-word exchange over a local socket, so that a second start can bring the running
 * instance forward. Both sides get the socket path from the same hash of the data folder, which is
 * how they meet without any other agreement. The requesting side blocks under one deadline; the
 * listening side is driven by socket signals and the scheduler. There, each accepted connection
 * has an entry in the client list, and that entry is what makes a signal or a timer count: once it
 * is erased, late callbacks find nothing and return.
 */
#include "core/infrastructure/app/instance_activation.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tovrin {

namespace {

// A folder only this user can enter: ours, and no rights for the group or others.
bool instanceActivationFolderIsPrivate(const QString& folder) {
    struct stat info {};
    if (folder.isEmpty() || ::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        return false;
    }
    // The mask 077 covers the rights of group and others: mode 0700 leaves 0 and passes, while
    // 0750 leaves 050 and is refused.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QByteArray instanceActivationRequest() {
    return QByteArray(InstanceActivation::kRequest);
}

} // namespace

QString InstanceActivation::userRuntimeFolder() {
    // $XDG_RUNTIME_DIR; Qt makes a private one under the temporary folder when the session has none.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return instanceActivationFolderIsPrivate(folder) ? folder : QString();
}

QString InstanceActivation::socketPathFor(const QString& dataFolder, const QString& runtimeFolder) {
    if (dataFolder.isEmpty() || runtimeFolder.isEmpty()) {
        return {};
    }
    // The same folder named two ways is one folder.
    const QFileInfo info(dataFolder);
    // The canonical path is empty for a folder that does not exist yet, so the absolute path
    // stands in for it.
    const QString canonical = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(canonical), QCryptographicHash::Sha256);
    // 32 hex digits are the first 16 bytes of the digest, which keeps the name short and of fixed
    // length however long the data folder's path is.
    const QString path = runtimeFolder + QStringLiteral("/tovrin-") + QString::fromLatin1(digest.toHex().left(32)) +
                         QStringLiteral(".sock");
    // The size is counted in encoded bytes, and an equal size is refused too, because the
    // terminating zero needs a place: a 108-byte field takes a path of at most 107 bytes.
    if (QFile::encodeName(path).size() >= static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) {
        return {};
    }
    return path;
}

bool InstanceActivation::requestActivation(const QString& socketPath, std::chrono::milliseconds deadline) {
    if (socketPath.isEmpty()) {
        return false;
    }
    // One timer covers connecting, writing and reading together. If connecting takes 500 ms of
    // 2000, the later steps share the remaining 1500.
    const QDeadlineTimer timer(deadline);
    QLocalSocket socket;
    socket.connectToServer(socketPath, QIODevice::ReadWrite);
    if (!socket.waitForConnected(static_cast<int>(timer.remainingTime()))) {
        return false;
    }
    if (socket.write(instanceActivationRequest()) != instanceActivationRequest().size() ||
        !socket.waitForBytesWritten(static_cast<int>(timer.remainingTime()))) {
        return false;
    }
    const QByteArray answer(kAnswer);
    QByteArray received;
    // The answer may arrive in pieces, so reading goes on until its full length is there. Each
    // read asks only for the bytes still missing, which keeps the final comparison exact.
    while (received.size() < answer.size()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(static_cast<int>(timer.remainingTime()))) {
            return false;
        }
        received += socket.read(answer.size() - received.size());
    }
    return received == answer;
}

InstanceActivationServer::InstanceActivationServer(std::shared_ptr<Scheduler> scheduler,
                                                   std::function<void()> onActivate)
    : m_scheduler(std::move(scheduler)), m_onActivate(std::move(onActivate)) {}

InstanceActivationServer::~InstanceActivationServer() {
    // With the entries gone first, a signal sent while the server closes finds no client to act
    // on.
    m_clients.clear();
    if (m_server) {
        // Closing removes the socket file; the sockets, its children, go with it.
        m_server->close();
        m_server.reset();
    }
}

bool InstanceActivationServer::listen(const QString& socketPath) {
    m_errorText.clear();
    if (socketPath.isEmpty()) {
        m_errorText = QStringLiteral("no private runtime folder for the activation socket");
        return false;
    }
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(kMaxClients);
    // Whoever made this file is gone: we hold the data folder.
    QLocalServer::removeServer(socketPath);
    if (!m_server->listen(socketPath)) {
        m_errorText = m_server->errorString();
        m_server.reset();
        return false;
    }
    // The server object is the context of the connection, so destroying it also cuts the callback
    // that holds this pointer.
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] { accept(); });
    return true;
}

void InstanceActivationServer::accept() {
    while (m_server && m_server->hasPendingConnections()) {
        QLocalSocket* socket = m_server->nextPendingConnection();
        if (socket == nullptr) {
            return;
        }
        // A connection over the limit is still taken from the queue and then aborted; left there,
        // it would keep this loop running.
        if (static_cast<int>(m_clients.size()) >= kMaxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto client = std::make_unique<Client>();
        client->socket = socket;
        // The callbacks carry the socket pointer as a key: it is looked up in the client list
        // before anything is done with it.
        client->deadline = m_scheduler->singleShot(kClientDeadline, [this, socket] { drop(socket); });
        m_clients.push_back(std::move(client));
        QObject::connect(socket, &QLocalSocket::readyRead, m_server.get(), [this, socket] { read(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, m_server.get(), [this, socket] { drop(socket); });
        // Bytes that came in before readyRead was connected would raise no new signal, so they are
        // read at once.
        if (socket->bytesAvailable() > 0) {
            read(socket);
        }
    }
}

void InstanceActivationServer::read(QLocalSocket* socket) {
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [socket](const std::unique_ptr<Client>& client) { return client->socket == socket; });
    if (it == m_clients.end()) {
        return;
    }
    Client& client = **it;
    // The read is capped by what the client may still send in total, not per call, so many small
    // writes cannot exceed the limit either.
    client.received += socket->read(kMaxRequestBytes - client.received.size());
    const QByteArray request = instanceActivationRequest();
    if (client.received != request) {
        // Anything that cannot become the request, or more than it, ends the connection.
        if (!request.startsWith(client.received) || client.received.size() >= kMaxRequestBytes) {
            drop(socket);
        }
        return;
    }
    // Erasing the entry ends the deadline, and disconnecting the signals keeps drop() away from
    // the socket while the answer is on its way. The client reference is invalid from here on.
    m_clients.erase(it);
    QObject::disconnect(socket, nullptr, m_server.get(), nullptr);
    socket->write(InstanceActivation::kAnswer);
    socket->flush();
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromServer();
    // The socket may already be closed at this point, in which case no later signal would delete
    // it. Asking for deletion twice is harmless.
    if (socket->state() == QLocalSocket::UnconnectedState) {
        socket->deleteLater();
    }
    // The callback runs after the answer is sent, so slow work in it does not use up the
    // requester's deadline.
    if (m_onActivate) {
        try {
            m_onActivate();
        } catch (...) {
            // Coming forward is a courtesy; the running instance goes on as it was.
        }
    }
}

void InstanceActivationServer::drop(QLocalSocket* socket) {
    const auto it = std::find_if(m_clients.begin(), m_clients.end(),
                                 [socket](const std::unique_ptr<Client>& client) { return client->socket == socket; });
    if (it == m_clients.end()) {
        return;
    }
    // The deadline's handle goes with the entry; cancelling from inside its own callback is allowed.
    m_clients.erase(it);
    // The signals go first, because abort() can emit disconnected and would enter this method
    // again. Deletion is deferred since this may be running inside one of the socket's own
    // signals.
    QObject::disconnect(socket, nullptr, m_server.get(), nullptr);
    socket->abort();
    socket->deleteLater();
}

} // namespace tovrin
