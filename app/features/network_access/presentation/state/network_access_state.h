#pragma once

#include "core/presentation/state/variant_state.h"
#include "core/util/date_time.h"
#include "features/network_access/domain/inbound_access_status.h"

#include <QString>

#include <optional>

namespace tovrin {

// No verdict yet: the start-up check has not answered.
struct NetworkAccessUnknown {
    bool operator==(const NetworkAccessUnknown&) const = default;
};

// Peers can reach this device.
struct NetworkAccessOpen {
    bool operator==(const NetworkAccessOpen&) const = default;
};

// Peers cannot reach this device; a repair may be running, or the last one may have left it blocked.
struct NetworkAccessBlocked {
    InboundAccessStatus status;
    bool repairing = false;
    bool lastRepairFailed = false;
    std::optional<DateTime> dismissedAt;

    NetworkAccessBlocked copyWith(std::optional<bool> newRepairing, std::optional<bool> newLastRepairFailed) const;

    // Every blocked value is a new one, so each emission reaches the listeners and the router even when
    // it says what the last one said.
    bool operator==(const NetworkAccessBlocked&) const { return false; }
};

// The network-access gate's state.
class NetworkAccessState : public VariantState<NetworkAccessUnknown, NetworkAccessOpen, NetworkAccessBlocked> {
public:
    using VariantState::VariantState;

    bool isBlocked() const { return is<NetworkAccessBlocked>(); }

    QString typeName() const;
    QString toString() const;
};

} // namespace tovrin
