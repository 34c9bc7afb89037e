#pragma once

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

} // namespace tovrin
