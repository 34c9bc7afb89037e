/*
 * Makes changed copies of a blocked state and spells states out as text. toString writes the
 * blocked fields in full and uses typeName with empty brackets for the other two states, which
 * carry no data.
 */
#include "features/network_access/presentation/state/network_access_state.h"

#include "core/util/json.h"

namespace tovrin {

NetworkAccessBlocked NetworkAccessBlocked::copyWith(std::optional<bool> newRepairing,
                                                    std::optional<bool> newLastRepairFailed) const {
    // Copying first carries over status and dismissedAt, which the parameters cannot change. An
    // empty parameter keeps its flag: copyWith(false, true) ends a repair as failed,
    // copyWith(true, std::nullopt) would leave lastRepairFailed as it was.
    NetworkAccessBlocked copy = *this;
    copy.repairing = newRepairing.value_or(repairing);
    copy.lastRepairFailed = newLastRepairFailed.value_or(lastRepairFailed);
    return copy;
}

QString NetworkAccessState::typeName() const {
    if (is<NetworkAccessOpen>()) {
        return QStringLiteral("NetworkAccessOpen");
    }
    if (is<NetworkAccessBlocked>()) {
        return QStringLiteral("NetworkAccessBlocked");
    }
    return QStringLiteral("NetworkAccessUnknown");
}

QString NetworkAccessState::toString() const {
    const NetworkAccessBlocked* blocked = as<NetworkAccessBlocked>();
    if (blocked == nullptr) {
        return typeName() + QStringLiteral("()");
    }
    return QStringLiteral("NetworkAccessBlocked(status: %1, repairing: %2, lastRepairFailed: %3, dismissedAt: %4)")
        .arg(toJsonText(blocked->status.toDataMap()),
             blocked->repairing ? QStringLiteral("true") : QStringLiteral("false"),
             blocked->lastRepairFailed ? QStringLiteral("true") : QStringLiteral("false"),
             blocked->dismissedAt ? blocked->dismissedAt->toIso8601String() : QStringLiteral("null"));
}

} // namespace tovrin
