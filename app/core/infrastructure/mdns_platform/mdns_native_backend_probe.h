#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// The revision the platform mDNS back-end library reports of itself, for the start-up log.
class MdnsNativeBackendProbe {
public:
    static constexpr const char* kBackendName = "avahi";

    // None when the back-end does not report one; never throws.
    static std::optional<QString> forkRevision();
};

} // namespace tovrin
