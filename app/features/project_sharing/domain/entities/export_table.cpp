/*
 * Maps the snapshot tables to the names they travel under and back. Both directions rest on
 * wireName(): tryFromName compares its result for each table in all(), so the names are written
 * down once. A new table needs an enum value, an entry in all() with a larger array size, and a
 * case in wireName().
 */
#include "features/project_sharing/domain/entities/export_table.h"

namespace tovrin {

// The order here is the transfer order and has to follow the enum.
const std::array<ExportTable, 16>& ExportTable::all() {
    static const std::array<ExportTable, 16> kAll = {
        users,   projects,         nodes,      relations,           generalDatas,          maintenanceDatas,
        remarks, mediaDatas,       images,     mediaDataImages,     performanceParameters, performanceValues,
        events,  eventAttachments, changelogs, changelogFieldDiffs,
    };
    return kAll;
}

QString ExportTable::wireName() const {
    switch (m_value) {
    case users:
        return QStringLiteral("users");
    case projects:
        return QStringLiteral("projects");
    case nodes:
        return QStringLiteral("nodes");
    case relations:
        return QStringLiteral("relations");
    case generalDatas:
        return QStringLiteral("general_datas");
    case maintenanceDatas:
        return QStringLiteral("maintenance_datas");
    case remarks:
        return QStringLiteral("remarks");
    case mediaDatas:
        return QStringLiteral("media_datas");
    case images:
        return QStringLiteral("images");
    case mediaDataImages:
        return QStringLiteral("media_data_images");
    case performanceParameters:
        return QStringLiteral("performance_parameters");
    case performanceValues:
        return QStringLiteral("performance_values");
    case events:
        return QStringLiteral("events");
    case eventAttachments:
        return QStringLiteral("event_attachments");
    case changelogs:
        return QStringLiteral("changelogs");
    case changelogFieldDiffs:
        return QStringLiteral("changelog_field_diffs");
    }
    // Reached only if m_value is none of the listed values, as from a cast integer.
    return QString();
}

// "general_datas" matches the fifth entry, while "generalDatas" or an empty name matches none.
std::optional<ExportTable> ExportTable::tryFromName(const QString& name) {
    for (const ExportTable table : all()) {
        if (table.wireName() == name) {
            return table;
        }
    }
    return std::nullopt;
}

} // namespace tovrin
