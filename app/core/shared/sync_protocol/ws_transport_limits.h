#pragma once

#include <QAbstractSocket>
#include <QWebSocket>

namespace tovrin {

// The frame rule of the LAN protocol: a message of at most this many UTF-16 units (bytes for binary).
inline constexpr qsizetype kWsMaxFrameLength = 8388608;
// Qt refuses larger frames from their header, before reading them; a text of kWsMaxFrameLength
// characters fits in UTF-8 below this.
inline constexpr quint64 kWsTransportCapBytes = 3 * static_cast<quint64>(kWsMaxFrameLength) + 4096;

// Caps what a socket reads at the transport and sends every message as one frame, so a Qt receiver
// never sees a multi-byte character cut between frames.
inline void applyWsTransportLimits(QWebSocket& socket) {
    socket.setMaxAllowedIncomingFrameSize(kWsTransportCapBytes);
    socket.setMaxAllowedIncomingMessageSize(kWsTransportCapBytes);
    socket.setOutgoingFrameSize(kWsTransportCapBytes);
}

// Small frames go out at once. A sync session answers every batch with a short acknowledgement and
// waits for the next; held back by Nagle's rule until the peer's delayed acknowledgement, each such
// round trip took some 40 ms and a session of 100,000 records ten times as long.
inline void sendWithoutDelay(QAbstractSocket& socket) {
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

// The same for a dialled WebSocket, once connected: its TCP socket is its child.
inline void sendWithoutDelay(QWebSocket& socket) {
    if (auto* transport = socket.findChild<QAbstractSocket*>()) {
        sendWithoutDelay(*transport);
    }
}

} // namespace tovrin
