#pragma once

#include "core/util/json_fwd.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tovrin {

// Deeper than any envelope we speak; a peer's deeply nested frame would otherwise overflow the stack of
// whatever walks it recursively later (printing, logging, copying into the database).
inline constexpr int kWsMaxFrameDepth = 64;

// The close reason of a connection that sent a frame above the length rule.
inline const char* const kWsOversizedFrameReason = "oversized-frame";

// The one frame rule of every LAN socket, accepted or dialled. Nothing when the frame is longer than
// kWsMaxFrameLength (UTF-16 units for text, bytes for binary): the caller closes the connection as
// "oversized-frame". Otherwise the frame's JSON value, parsed from strict UTF-8 and at most
// kWsMaxFrameDepth deep; throws FormatException for anything else. Any JSON value is returned: what
// its shape must be is the envelope's business.
std::optional<Json> parseWsFrame(const QString& text);
std::optional<Json> parseWsFrame(const QByteArray& bytes);

} // namespace tovrin
