#pragma once

#include <QString>

class QWebSocket;

namespace tovrin {

// The one guarded write of a sync session.
class SocketHelper {
public:
    // Writes `text` as one text frame. Throws SyncConnectionException (connectionLost) when the
    // socket is closed or closing, or the write fails.
    static void safeAdd(QWebSocket& socket, const QString& text);
};

} // namespace tovrin
