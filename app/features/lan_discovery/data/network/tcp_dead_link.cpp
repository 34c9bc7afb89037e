#include "features/lan_discovery/data/network/tcp_dead_link.h"

#include <QAbstractSocket>
#include <QWebSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tovrin {

namespace {

// The connection under the web socket, which Qt keeps as its child.
QAbstractSocket* connectionUnder(const QWebSocket& socket) {
    return socket.findChild<QAbstractSocket*>(QString(), Qt::FindDirectChildrenOnly);
}

QString setOption(qintptr descriptor, int level, int name, int value, const char* label) {
    if (::setsockopt(static_cast<int>(descriptor), level, name, &value, sizeof(value)) != 0) {
        return QStringLiteral("%1: %2 (errno = %3)")
            .arg(QLatin1String(label), QString::fromLocal8Bit(std::strerror(errno)))
            .arg(errno);
    }
    return {};
}

} // namespace

QString endWhenLinkGoesSilent(QWebSocket& socket, std::chrono::seconds limit) {
    const QAbstractSocket* connection = connectionUnder(socket);
    if (connection == nullptr) {
        return QStringLiteral("no connection under the web socket");
    }
    const qintptr descriptor = connection->socketDescriptor();
    if (descriptor < 0) {
        return QStringLiteral("the connection is not open");
    }
    const int seconds = static_cast<int>(std::max<std::chrono::seconds::rep>(limit.count(), 3));
    // Idle: the first probe after a third of the limit and a second a third later; two unanswered
    // probes end the connection, and TCP_USER_TIMEOUT holds it to the limit whichever comes first.
    const int probeEvery = std::max(1, seconds / 3);
    for (const QString& failure :
         {setOption(descriptor, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"),
          setOption(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, probeEvery, "TCP_KEEPIDLE"),
          setOption(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, probeEvery, "TCP_KEEPINTVL"),
          setOption(descriptor, IPPROTO_TCP, TCP_KEEPCNT, 2, "TCP_KEEPCNT"),
          setOption(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, seconds * 1000, "TCP_USER_TIMEOUT")}) {
        if (!failure.isEmpty()) {
            return failure;
        }
    }
    return {};
}

bool isSilentLinkError(const QWebSocket& socket) {
    return socket.error() == QAbstractSocket::SocketTimeoutError ||
           (socket.error() == QAbstractSocket::NetworkError &&
            socket.errorString().contains(QLatin1String("timed out"), Qt::CaseInsensitive));
}

} // namespace tovrin
