#pragma once

#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/changelog/platform_device_id_source.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

// Change records written before the per-device id was introduced carry an id derived from the
// platform's device identifier. This computes that legacy id once per installation and keeps it in
// the preferences, so the database upgrade can rename old records and the announcements can publish
// it beside the current id. Runs before the database is opened.
class ChangelogDeviceIdMigration {
public:
    static constexpr const char* kMigratedKey = "changelog_device_id_migrated";
    static constexpr const char* kLegacyIdKey = "changelog_device_id_legacy";
    // Hashed when the platform identifier cannot be read.
    static constexpr const char* kUnknownDeviceId = "unknown_device";
    static constexpr qsizetype kLegacyIdLength = 26;

    explicit ChangelogDeviceIdMigration(std::shared_ptr<PlatformDeviceIdSource> platformSource);

    // Acts only while the migrated flag is unset. newDeviceId is the stored "lan_sync_device_id", if any:
    // only an installation that already had one can own legacy records. Throws StateError when a
    // preference cannot be saved.
    QCoro::Task<void> prepareIfNeeded(PreferenceStore& preferences, std::optional<QString> newDeviceId);

    static std::optional<QString> getLegacyDeviceId(const PreferenceStore& preferences);

    // Upper-case of the first 26 hex digits of SHA-256 over the UTF-8 bytes (the ULID length).
    static QString legacyIdFor(const QString& platformDeviceId);

private:
    QString computeLegacyDeviceId();
    QString fetchPlatformDeviceId();

    std::shared_ptr<PlatformDeviceIdSource> m_platformSource;
};

} // namespace tovrin
