#pragma once

#include "features/project_sharing/domain/entities/invite_code.h"
#include "features/project_sharing/domain/entities/qr_payload.h"

#include <QString>

#include <functional>
#include <optional>

namespace tovrin {

// Finds the owner device announcing an invite code on the local network: the peer registry first (found at
// once), else announcements for at most 10 s. The outcome arrives through exactly one callback unless the
// search is stopped first. Keeps the match of the last search until the next one starts.
class JoinDiscoveryHandler {
public:
    using OnFound = std::function<void(InviteCode)>;
    using OnError = std::function<void(QString)>;
    using OnTimeout = std::function<void()>;

    virtual ~JoinDiscoveryHandler() = default;

    virtual void searchForHost(const QString& code, OnError onError, OnFound onFound, OnTimeout onTimeout) = 0;
    // Cancels the timer and the announcement subscription; discovery itself keeps running.
    virtual void stopDiscovery() = 0;
    // The connection offer to the device the last search found (its primary address only), or none when the
    // last search found nothing.
    virtual std::optional<QrPayload> payloadForFoundHost(const InviteCode& inviteCode) const = 0;
};

} // namespace tovrin
