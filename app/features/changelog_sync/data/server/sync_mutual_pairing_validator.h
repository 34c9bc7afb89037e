#pragma once

#include "core/domain/entities/peer.h"
#include "core/shared/validation/sync_mutual_pairing_validation_result.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;
class PeerProvider;
class PinnedDeviceStorage;

// The pairing gate of an authenticated sync request: the requester must be the peer this device pinned
// for the project, must not declare a pin other than this device, and the pair must be ready by the
// shared pairing rules. A requester discovery does not list is judged from a provisional record built
// from the request alone, kept for this one decision.
class SyncMutualPairingValidator {
public:
    // This device's id as its current announcement carries it; none while there is no announcement.
    using LocalDeviceIdSource = std::function<std::optional<QString>()>;

    // Under this long after this device pinned, a momentarily missing pin is taken as a pin being
    // rewritten rather than as no pin.
    static constexpr std::chrono::seconds kTransientNullPinGrace{60};

    SyncMutualPairingValidator(std::shared_ptr<PinnedDeviceStorage> pins, std::shared_ptr<PeerProvider> peers,
                               LocalDeviceIdSource localDeviceId, std::shared_ptr<Clock> clock,
                               std::shared_ptr<CategorizedLogger> log = nullptr);

    // declaredPinnedDeviceId: the requester's claim of whom it pinned.
    SyncMutualPairingValidationResult evaluatePairingGate(const std::optional<QString>& declaredPinnedDeviceId,
                                                          const std::optional<QString>& peerDeviceId,
                                                          const QString& projectId) const;

private:
    Peer resolvePeerForGate(const QString& peerDeviceId, const std::optional<QString>& declaredPin,
                            const QString& projectId, const DateTime& now) const;

    std::shared_ptr<PinnedDeviceStorage> m_pins;
    std::shared_ptr<PeerProvider> m_peers;
    LocalDeviceIdSource m_localDeviceId;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
};

} // namespace tovrin
