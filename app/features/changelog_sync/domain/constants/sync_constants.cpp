/*
 * Works out which object types a session may exchange by adding up what each schema version
 * introduced. The table is built once, on first use, and objectTypesForVersion() walks it from the
 * lowest version up to a capped limit.
 */
#include "features/changelog_sync/domain/constants/sync_constants.h"

#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

#include <algorithm>

namespace tovrin {

const std::map<int, QStringList>& SyncConstants::supportedObjectTypesByVersion() {
    static const std::map<int, QStringList> kByVersion = {
        {1,
         {QStringLiteral("nodes"), QStringLiteral("relations"), QStringLiteral("projects"), QStringLiteral("users"),
          QStringLiteral("general_data"), QStringLiteral("maintenance_data"), QStringLiteral("remark"),
          QStringLiteral("media_data"), QStringLiteral("image"), QStringLiteral("media_data_image")}},
        {2,
         {QStringLiteral("performance_parameter"), QStringLiteral("performance_value"), QStringLiteral("event"),
          QStringLiteral("event_attachment")}},
        {3, {}},
    };
    return kByVersion;
}

std::optional<QStringList> SyncConstants::objectTypesForVersion(int version) {
    if (version < WsChangelogMessage::kMinSupportedSchemaVersion) {
        return std::nullopt;
    }
    const int upTo = std::min(version, WsChangelogMessage::kSchemaVersion);
    QStringList types;
    for (const auto& [added, names] : supportedObjectTypesByVersion()) {
        // A std::map iterates in ascending key order, so the first version past the limit ends the
        // walk. With a limit of 2, the ten names of version 1 and the four of version 2 are merged
        // and key 3 stops the loop.
        if (added > upTo) {
            break;
        }
        for (const QString& name : names) {
            if (!types.contains(name)) {
                types << name;
            }
        }
    }
    return types;
}

} // namespace tovrin
