#include "core/shared/changelog/changelog_device_id_migration.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QCryptographicHash>

#include <utility>

namespace tovrin {

namespace {

QString key(const char* name) {
    return QString::fromLatin1(name);
}

// The setters keep the value in memory even when saving fails; the caller must still hear about it,
// or the flag would be taken as durable and the legacy id lost on the next start.
void requireSaved(bool saved, const char* name) {
    if (!saved) {
        throw StateError(QStringLiteral("Could not save preference %1").arg(key(name)));
    }
}

} // namespace

ChangelogDeviceIdMigration::ChangelogDeviceIdMigration(std::shared_ptr<PlatformDeviceIdSource> platformSource)
    : m_platformSource(std::move(platformSource)) {}

QCoro::Task<void> ChangelogDeviceIdMigration::prepareIfNeeded(PreferenceStore& preferences,
                                                              std::optional<QString> newDeviceId) {
    if (preferences.getBool(key(kMigratedKey)).value_or(false)) {
        co_return;
    }

    if (newDeviceId && !newDeviceId->isEmpty()) {
        const QString legacyId = computeLegacyDeviceId();
        // The legacy id goes first: if saving it fails, the flag stays unset and the next start retries.
        requireSaved(preferences.setString(key(kLegacyIdKey), legacyId), kLegacyIdKey);
        requireSaved(preferences.setBool(key(kMigratedKey), true), kMigratedKey);
        Json data = Json::object();
        data["legacyId"] = legacyId;
        data["newId"] = *newDeviceId;
        AppLogger::changelog()->i(QStringLiteral("Changelog device ID migration prepared"), data);
        co_return;
    }

    // A new installation: its device id is created later and no record carries a legacy id.
    requireSaved(preferences.setBool(key(kMigratedKey), true), kMigratedKey);
    AppLogger::changelog()->i(QStringLiteral("Changelog device ID migration: fresh install, no legacy"));
}

std::optional<QString> ChangelogDeviceIdMigration::getLegacyDeviceId(const PreferenceStore& preferences) {
    return preferences.getString(key(kLegacyIdKey));
}

QString ChangelogDeviceIdMigration::legacyIdFor(const QString& platformDeviceId) {
    const QByteArray hex = QCryptographicHash::hash(platformDeviceId.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(hex.left(kLegacyIdLength)).toUpper();
}

QString ChangelogDeviceIdMigration::computeLegacyDeviceId() {
    return legacyIdFor(fetchPlatformDeviceId());
}

QString ChangelogDeviceIdMigration::fetchPlatformDeviceId() {
    // A platform that cannot answer must not stop start-up; a fixed text still gives a stable id.
    try {
        if (m_platformSource) {
            return m_platformSource->deviceId();
        }
    } catch (...) {
    }
    return key(kUnknownDeviceId);
}

} // namespace tovrin
