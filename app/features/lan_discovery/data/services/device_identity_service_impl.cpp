/*
 * Finds this device's id and name, each along the same path: the cached member, then the
 * preference store, then a fallback whose result is stored and cached. The id falls back on the
 * change records and then on the generator; the name falls back on the host name. They differ when
 * saving fails: an id that cannot be stored throws, while a name is returned all the same.
 */
#include "features/lan_discovery/data/services/device_identity_service_impl.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QSysInfo>

namespace tovrin {

DeviceIdentityServiceImpl::DeviceIdentityServiceImpl(std::shared_ptr<PreferenceStore> preferences,
                                                     std::shared_ptr<IdGenerator> idGenerator,
                                                     std::function<QString()> hostName,
                                                     RecordedDeviceId recordedDeviceId)
    : m_preferences(std::move(preferences)), m_idGenerator(std::move(idGenerator)), m_hostName(std::move(hostName)),
      m_recordedDeviceId(std::move(recordedDeviceId)), m_log(AppLogger::discovery()) {}

DeviceId DeviceIdentityServiceImpl::getDeviceId() {
    // Once set, the cached id answers for the life of this object; later changes in the store are
    // not seen.
    if (m_deviceId) {
        return *m_deviceId;
    }
    const QString key = QString::fromLatin1(kDeviceIdKey);
    // An empty stored value counts as missing and leads on to the fallback.
    if (const auto stored = m_preferences->getString(key); stored && !stored->isEmpty()) {
        m_deviceId = DeviceId(*stored);
        m_log->d(QStringLiteral("Device ID loaded from storage: ") + *stored);
        return *m_deviceId;
    }
    std::optional<QString> recorded;
    if (m_recordedDeviceId) {
        // A failed read only costs the recovery: recorded stays empty and a new id is generated
        // below.
        try {
            recorded = m_recordedDeviceId();
        } catch (const std::exception& error) {
            m_log->w(QStringLiteral("Could not read the device id of this device's change records"),
                     Json{{"error", QString::fromUtf8(error.what())}});
        }
    }
    // Only a recorded id with the 26 characters of a ULID is taken, and it is kept unchanged; one
    // of 25 is passed over for a new, lowercased id.
    const bool recovered = recorded && recorded->size() == 26;
    const QString id = recovered ? *recorded : m_idGenerator->generate().toLower();
    if (!m_preferences->setString(key, id)) {
        // Handing out an id that is not stored would give this device a new identity at every start.
        throw StateError(QStringLiteral("Could not save the device id"));
    }
    // Set only after the store took the id, so after a throw the next call starts over.
    m_deviceId = DeviceId(id);
    if (recovered) {
        m_log->w(QStringLiteral("Device ID missing from the preferences - recovered from this device's change "
                                "records: ") +
                 id);
    } else {
        m_log->i(QStringLiteral("Generated new device ID: ") + id);
    }
    return *m_deviceId;
}

QString DeviceIdentityServiceImpl::getDeviceName() {
    if (m_deviceName) {
        return *m_deviceName;
    }
    const QString key = QString::fromLatin1(kDeviceNameKey);
    if (const auto stored = m_preferences->getString(key); stored && !stored->isEmpty()) {
        m_deviceName = *stored;
        return *m_deviceName;
    }
    QString name;
    try {
        name = m_hostName();
    } catch (const std::exception& e) {
        Json data = Json::object();
        data["error"] = QString::fromUtf8(e.what());
        m_log->w(QStringLiteral("Failed to get platform device name, using hostname"), data);
        name = QSysInfo::machineHostName();
    }
    // Stored whichever way it was found; a later start reads it back, unless it is empty, and no
    // longer asks for the host name.
    m_preferences->setString(key, name);
    m_deviceName = name;
    m_log->d(QStringLiteral("Generated default device name: ") + name);
    return name;
}

std::shared_ptr<DeviceIdentityService> createDeviceIdentityService(std::shared_ptr<PreferenceStore> preferences,
                                                                   std::shared_ptr<IdGenerator> idGenerator) {
    // No recordedDeviceId is passed, so here a missing id leads straight to the generator.
    return std::make_shared<DeviceIdentityServiceImpl>(std::move(preferences), std::move(idGenerator),
                                                       [] { return QSysInfo::machineHostName(); });
}

} // namespace tovrin
