#pragma once

#include "core/util/date_time.h"
#include "core/util/json_fwd.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

// The envelope of every frame on the LAN WebSocket server, in both directions. Immutable; the payload
// is shared between copies, so handing a message with megabytes of file data along costs nothing.
class WsMessage {
public:
    // A payload above this many characters of "fileContent" is encoded off the event loop.
    static constexpr qsizetype kAsyncFileContentChars = 1048576;

    // payload, when given, must be a JSON object.
    WsMessage(QString type, std::optional<Json> payload, DateTime timestamp,
              std::optional<QString> messageId = std::nullopt, std::optional<QString> sig = std::nullopt);

    static WsMessage ping(DateTime timestamp);
    static WsMessage pong(DateTime timestamp);

    // From a decoded JSON value: "type" and "timestamp" texts (the time taken to UTC), "payload" an
    // object, "message_id" and "sig" texts; the optional keys may also be null. Any other shape raises
    // FormatException.
    static WsMessage fromJson(const Json& json);

    const QString& type() const { return m_type; }
    // The payload object, or nullptr when there is none.
    const Json* payload() const { return m_payload.get(); }
    const DateTime& timestamp() const { return m_timestamp; }
    const std::optional<QString>& messageId() const { return m_messageId; }
    const std::optional<QString>& sig() const { return m_sig; }

    // The wire text: compact JSON with "type", "timestamp" (UTC, ISO-8601 with "Z"), then "payload",
    // "message_id" and "sig" only when set.
    QString toJson() const;
    // The same text; a large "fileContent" is encoded on a short-lived worker thread.
    QCoro::Task<QString> toJsonAsync() const;
    // Whether toJsonAsync moves this message's encoding off the event loop.
    bool encodesOffLoop() const;

    bool operator==(const WsMessage& other) const;

private:
    QString m_type;
    std::shared_ptr<const Json> m_payload;
    DateTime m_timestamp;
    std::optional<QString> m_messageId;
    std::optional<QString> m_sig;
};

} // namespace tovrin
