/*
 * Turns WebSocket envelopes into JSON text and back. fromJson checks a decoded value key by key
 * and hands the parts to the constructor, which sets the rules the rest relies on: the payload is
 * an object or absent, and the time is in UTC. toJson writes the text by hand around the dumped
 * payload. toJsonAsync gives the same text, but runs toJson on a worker thread when encodesOffLoop
 * finds a large "fileContent".
 */
#include "core/shared/sync_protocol/ws_message.h"

#include "core/error/exceptions.h"
#include "core/util/json.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <string>

namespace tovrin {

namespace {

// Used for reading only: toJson spells the same names inside its literals, so a key has to change
// in both places.
const char* const kTypeKey = "type";
const char* const kTimestampKey = "timestamp";
const char* const kPayloadKey = "payload";
const char* const kMessageIdKey = "message_id";
const char* const kSigKey = "sig";

// An absent key and an explicit null both give nullopt. An empty string remains a set value, so
// toJson writes it out again.
std::optional<QString> optionalWsText(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw FormatException(QStringLiteral("WsMessage \"%1\" must be a string").arg(QLatin1String(key)));
    }
    return QString::fromStdString(found->get_ref<const std::string&>());
}

// UTF-16 units of a UTF-8 text: every lead byte counts one, a four-byte sequence two.
qsizetype utf16LengthOfUtf8(const std::string& utf8) {
    qsizetype units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) add nothing: E2 82 AC counts 1, and F0 9F 98 80 counts 2,
        // the surrogate pair it becomes in a QString.
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

// dump supplies the quotes and escapes. The replace handler substitutes U+FFFD for invalid UTF-8,
// where the default handler would throw.
void appendWsJsonString(std::string& out, const QString& text) {
    out += Json(text.toStdString()).dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

WsMessage::WsMessage(QString type, std::optional<Json> payload, DateTime timestamp, std::optional<QString> messageId,
                     std::optional<QString> sig)
    : m_type(std::move(type)), m_payload(payload ? std::make_shared<const Json>(std::move(*payload)) : nullptr),
      m_timestamp(timestamp.toUtc()), m_messageId(std::move(messageId)), m_sig(std::move(sig)) {
    // A JSON null wrapped in the optional is refused here too; "no payload" has to arrive as
    // nullopt, which is what fromJson makes of a null.
    if (m_payload && !m_payload->is_object()) {
        throw FormatException(QStringLiteral("WsMessage payload must be an object"));
    }
}

WsMessage WsMessage::ping(DateTime timestamp) {
    return WsMessage(QStringLiteral("ping"), std::nullopt, timestamp);
}

WsMessage WsMessage::pong(DateTime timestamp) {
    return WsMessage(QStringLiteral("pong"), std::nullopt, timestamp);
}

WsMessage WsMessage::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw FormatException(QStringLiteral("WsMessage must be a JSON object"));
    }
    const auto type = json.find(kTypeKey);
    if (type == json.end() || !type->is_string()) {
        throw FormatException(QStringLiteral("WsMessage \"type\" must be a string"));
    }
    const auto timestamp = json.find(kTimestampKey);
    if (timestamp == json.end() || !timestamp->is_string()) {
        throw FormatException(QStringLiteral("WsMessage \"timestamp\" must be a string"));
    }
    // An offset or "Z" is honoured; a time without either is local time.
    const DateTime time = DateTime::parse(QString::fromStdString(timestamp->get_ref<const std::string&>()));
    std::optional<Json> payload;
    if (const auto found = json.find(kPayloadKey); found != json.end() && !found->is_null()) {
        if (!found->is_object()) {
            throw FormatException(QStringLiteral("WsMessage \"payload\" must be an object"));
        }
        payload = *found;
    }
    return WsMessage(QString::fromStdString(type->get_ref<const std::string&>()), std::move(payload), time,
                     optionalWsText(json, kMessageIdKey), optionalWsText(json, kSigKey));
}

QString WsMessage::toJson() const {
    // Written piece by piece: the same bytes as dumping the ordered object, without copying the payload
    // into one first.
    std::string out;
    std::string payloadText;
    if (m_payload) {
        payloadText = m_payload->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    // The payload is dumped first so that its size is known here. The extra 128 is only headroom
    // for the other fields; longer ones make the string grow.
    out.reserve(payloadText.size() + 128);
    out += "{\"type\":";
    appendWsJsonString(out, m_type);
    out += ",\"timestamp\":";
    appendWsJsonString(out, m_timestamp.toUtc().toIso8601String());
    if (m_payload) {
        out += ",\"payload\":";
        out += payloadText;
    }
    if (m_messageId) {
        out += ",\"message_id\":";
        appendWsJsonString(out, *m_messageId);
    }
    if (m_sig) {
        out += ",\"sig\":";
        appendWsJsonString(out, *m_sig);
    }
    out += '}';
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

bool WsMessage::encodesOffLoop() const {
    if (!m_payload) {
        return false;
    }
    // Only a string directly under the payload counts. A payload that is large for another reason
    // is encoded on the calling thread.
    const auto content = m_payload->find("fileContent");
    if (content == m_payload->end() || !content->is_string()) {
        return false;
    }
    // For example, 600,000 two-byte letters are 1,200,000 bytes and pass the first test, but count
    // 600,000 units, so they stay on the loop.
    const auto& text = content->get_ref<const std::string&>();
    // A UTF-8 text has at least as many bytes as UTF-16 units, so a short one needs no count.
    return static_cast<qsizetype>(text.size()) > kAsyncFileContentChars &&
           utf16LengthOfUtf8(text) > kAsyncFileContentChars;
}

QCoro::Task<QString> WsMessage::toJsonAsync() const {
    if (!encodesOffLoop()) {
        co_return toJson();
    }
    // The worker gets its own copy of the envelope; the payload it shares is never changed.
    WsMessage snapshot = *this;
    // The lambda owns the snapshot, so the encoding does not depend on this message outliving the
    // wait.
    QFuture<QString> future = QtConcurrent::run([message = std::move(snapshot)] { return message.toJson(); });
    co_return co_await future;
}

bool WsMessage::operator==(const WsMessage& other) const {
    // Comparing the pointers first spares copies of one message the deep comparison, and makes two
    // absent payloads equal.
    const bool samePayload =
        m_payload == other.m_payload || (m_payload && other.m_payload && *m_payload == *other.m_payload);
    return m_type == other.m_type && samePayload && m_timestamp == other.m_timestamp &&
           m_messageId == other.m_messageId && m_sig == other.m_sig;
}

} // namespace tovrin
