#pragma once

#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/date_time.h"

#include <QString>

#include <optional>

namespace tovrin {

// The two frames of a reachability probe that asks who answers: the prober opens the peer's WebSocket
// server and sends {"type":"identify"}; discovery on the other side answers on the same connection with
// {"type":"identity","payload":{"device_id":…}}. A bare TCP accept says only that something listens; the
// answer names the device, which is what a probe needs before it counts as evidence for a peer.
class IdentityProbeMessage {
public:
    static constexpr const char* kRequestType = "identify";
    static constexpr const char* kAnswerType = "identity";
    // An answer frame longer than this is no answer; the prober's socket refuses larger messages.
    static constexpr qsizetype kMaxAnswerLength = 4096;

    static WsMessage request(const DateTime& now);
    static WsMessage answer(const QString& deviceId, const DateTime& now);

    static bool isRequest(const WsMessage& message);
    // The device id an answer frame names: none unless the text is an "identity" envelope of at most
    // kMaxAnswerLength characters whose payload holds a "device_id" text of 1 to 64 characters.
    static std::optional<QString> answeredDeviceId(const QString& frameText);
};

} // namespace tovrin
