/*
 * Searches one snapshot of all pins for the project; the global pin is read when that snapshot is
 * empty, so pins of other projects alone give none.
 */
#include "core/domain/services/sync/pinned_device_id_provider.h"

namespace tovrin {

std::optional<QString> strictPinForProject(const PinnedDeviceIdProvider& provider, const QString& projectId) {
    const PinnedDevicesByProject pins = provider.getAllPinnedDevicesByProject();
    for (const auto& [project, device] : pins) {
        if (project == projectId) {
            return device;
        }
    }
    if (pins.isEmpty()) {
        return provider.getPinnedDeviceId();
    }
    return std::nullopt;
}

} // namespace tovrin
