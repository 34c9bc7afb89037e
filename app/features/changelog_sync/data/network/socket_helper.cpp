/*
 * Guards a text write on a QWebSocket by checking its state before sending and the byte count
 * afterwards. Either failure is logged and then raised as a connectionLost exception, so a normal
 * return means Qt took the whole text.
 */
#include "features/changelog_sync/data/network/socket_helper.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"

#include <QWebSocket>

namespace tovrin {

void SocketHelper::safeAdd(QWebSocket& socket, const QString& text) {
    const auto log = AppLogger::sync();
    // Only ConnectedState passes, so a socket that is still connecting is refused as well.
    if (socket.state() != QAbstractSocket::ConnectedState) {
        const QString error =
            QStringLiteral("socket is not connected (state %1)").arg(static_cast<int>(socket.state()));
        log->e(QStringLiteral("Socket.add() failed: socket is closed or half-closed"),
               Json{{"error", error}, {"socketReadyState", static_cast<int>(socket.state())}});
        throw SyncConnectionException(QStringLiteral("Cannot write to socket: %1").arg(error),
                                      SyncErrorCode::connectionLost);
    }
    const qint64 written = socket.sendTextMessage(text);
    // Qt reports bytes, not characters, hence the UTF-8 size: "é" is one QChar but two bytes.
    // Empty text passes, as 0 < 0 is false.
    if (written < text.toUtf8().size()) {
        const QString error = socket.errorString();
        log->e(QStringLiteral("Socket.add() failed with unexpected error"), Json{{"error", error}});
        throw SyncConnectionException(QStringLiteral("Socket write error: %1").arg(error),
                                      SyncErrorCode::connectionLost);
    }
}

} // namespace tovrin
