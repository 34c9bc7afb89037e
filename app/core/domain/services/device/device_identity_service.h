#pragma once

#include "core/domain/value_objects/device_id.h"

#include <QString>

namespace tovrin {

// This installation's device id and name, made on first use and kept in the preferences.
class DeviceIdentityService {
public:
    virtual ~DeviceIdentityService() = default;
    virtual DeviceId getDeviceId() = 0;
    virtual QString getDeviceName() = 0;
};

} // namespace tovrin
