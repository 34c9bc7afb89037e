#pragma once

namespace tovrin {

// What the sharing screens may ask of the advertiser about local-network access: whether this device's
// service is on the air, which proves the system's publisher accepted it.
class LocalNetworkAccessProbe {
public:
    virtual ~LocalNetworkAccessProbe() = default;

    virtual bool isAnnouncing() const = 0;
};

} // namespace tovrin
