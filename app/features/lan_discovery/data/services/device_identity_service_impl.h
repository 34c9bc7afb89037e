#pragma once

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/logger/categorized_logger.h"

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// Reads "lan_sync_device_id" and "lan_sync_device_name" once per run; on first use after installation
// makes a ULID and takes the computer's host name, and stores them. The preference store answers at
// once, so overlapping first calls cannot happen: every caller gets the one id.
class DeviceIdentityServiceImpl final : public DeviceIdentityService {
public:
    static constexpr const char* kDeviceIdKey = "lan_sync_device_id";
    static constexpr const char* kDeviceNameKey = "lan_sync_device_name";

    // The origin device id of this device's newest change record, when it has any.
    using RecordedDeviceId = std::function<std::optional<QString>()>;

    // hostName gives the computer's name (QSysInfo::machineHostName in production). When no id is stored
    // (a first start, or preferences lost or kept aside as corrupt), recordedDeviceId is asked first: a
    // device that has recorded changes keeps the identity its records carry instead of getting a new one.
    DeviceIdentityServiceImpl(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<IdGenerator> idGenerator,
                              std::function<QString()> hostName, RecordedDeviceId recordedDeviceId = {});

    DeviceId getDeviceId() override;
    QString getDeviceName() override;

private:
    std::shared_ptr<PreferenceStore> m_preferences;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::function<QString()> m_hostName;
    RecordedDeviceId m_recordedDeviceId;
    std::shared_ptr<CategorizedLogger> m_log;
    std::optional<DeviceId> m_deviceId;
    std::optional<QString> m_deviceName;
};

// The service over the preferences, a ULID generator and the computer's host name.
std::shared_ptr<DeviceIdentityService> createDeviceIdentityService(std::shared_ptr<PreferenceStore> preferences,
                                                                   std::shared_ptr<IdGenerator> idGenerator);

} // namespace tovrin
