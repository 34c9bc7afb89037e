/*
 * Builds the two frames of the identity probe and reads the answer back from raw text. Reading
 * checks length, frame, envelope, type, payload and id in that order, and whatever fails gives an
 * empty optional, so a caller never handles an exception from a peer's text.
 */
#include "features/lan_discovery/data/services/identity_probe_message.h"

#include "core/shared/sync_protocol/ws_frame.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_input_bounds.h"

namespace tovrin {

WsMessage IdentityProbeMessage::request(const DateTime& now) {
    return WsMessage(QString::fromLatin1(kRequestType), std::nullopt, now);
}

WsMessage IdentityProbeMessage::answer(const QString& deviceId, const DateTime& now) {
    Json payload = Json::object();
    payload["device_id"] = deviceId;
    return WsMessage(QString::fromLatin1(kAnswerType), std::move(payload), now);
}

bool IdentityProbeMessage::isRequest(const WsMessage& message) {
    return message.type() == QLatin1String(kRequestType);
}

std::optional<QString> IdentityProbeMessage::answeredDeviceId(const QString& frameText) {
    // Checked before parsing, so an oversized text costs no JSON work. The length counts UTF-16
    // units: 4096 still passes, 4097 does not.
    if (frameText.size() > kMaxAnswerLength) {
        return std::nullopt;
    }
    try {
        // The frame rule of every socket (strict UTF-8, bounded depth), under the answer's own tighter length.
        const std::optional<Json> frame = parseWsFrame(frameText);
        if (!frame) {
            return std::nullopt;
        }
        const WsMessage message = WsMessage::fromJson(*frame);
        // The null test must come before the payload is dereferenced below; an "identity" envelope
        // without a payload names no device.
        if (message.type() != QLatin1String(kAnswerType) || message.payload() == nullptr) {
            return std::nullopt;
        }
        const auto id = message.payload()->find("device_id");
        if (id == message.payload()->end() || !id->is_string()) {
            return std::nullopt;
        }
        const QString deviceId = id->get<QString>();
        // A text value is not enough: the id must also keep the bounds shared for peer input.
        if (!peer_bounds::isValidId(deviceId)) {
            return std::nullopt;
        }
        return deviceId;
    } catch (...) {
        // Not JSON, not an envelope: not an answer.
        return std::nullopt;
    }
}

} // namespace tovrin
