#pragma once

#include "core/domain/services/device/device_identity_service.h"

#include <QString>

namespace tovrin::test {

// This device as a test names it: a fixed id and name.
class FixedDeviceIdentity final : public DeviceIdentityService {
public:
    FixedDeviceIdentity(QString id, QString name) : m_id(std::move(id)), m_name(std::move(name)) {}

    DeviceId getDeviceId() override { return DeviceId(m_id); }
    QString getDeviceName() override { return m_name; }

private:
    QString m_id;
    QString m_name;
};

} // namespace tovrin::test
