#include "core/infrastructure/mdns_platform/mdns_native_backend_probe.h"

namespace tovrin {

std::optional<QString> MdnsNativeBackendProbe::forkRevision() {
    // The Linux back-end speaks to the system's Avahi daemon, which carries no revision of ours.
    return std::nullopt;
}

} // namespace tovrin
