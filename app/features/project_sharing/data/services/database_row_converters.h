#pragma once

#include "core/infrastructure/database/tables.h"
#include "core/util/json_fwd.h"

#include <QString>

#include <optional>

namespace tovrin {

// One stored row to the map a snapshot chunk carries: the column names as keys in column order, texts
// as stored, integers as integers, NULL as null, times as UTC text "YYYY-MM-DDTHH:MM:SS.mmmZ".
class DatabaseRowConverters {
public:
    static Json userToMap(const db::User& row);
    // Without added_at: the receiver sets its own.
    static Json projectToMap(const db::Project& row);
    static Json nodeToMap(const db::Node& row);
    static Json relationToMap(const db::Relation& row);
    // Without sort_order: the receiver starts from the column default.
    static Json generalDataToMap(const db::GeneralData& row);
    static Json maintenanceDataToMap(const db::MaintenanceData& row);
    static Json remarkToMap(const db::Remark& row);
    static Json mediaDataToMap(const db::MediaData& row);
    static Json mediaDataImageToMap(const db::MediaDataImage& row);
    static Json performanceParameterToMap(const db::PerformanceParameter& row);
    static Json performanceValueToMap(const db::PerformanceValue& row);
    static Json eventToMap(const db::Event& row);
    // The stored columns only; the export adds the file keys.
    static Json eventAttachmentToMap(const db::EventAttachment& row);
    // A sensitive field's values never leave the device: both are null, whatever is stored.
    static Json changelogToMap(const db::Changelog& row);
    static Json changelogFieldDiffToMap(const db::ChangelogFieldDiff& row);

    // "<rows>:<first id>:<last id>", "empty" for no rows.
    static QString calculateChecksum(const Json& rows);

    // The time as a chunk writes it.
    static QString timeText(const DateTime& time);
    // A stored file path's extension as a chunk writes it: from the last "." of the path's last component
    // (either separator) to the end, dot included; none when that component holds no ".".
    static std::optional<QString> fileExtensionOf(const QString& storedPath);
};

} // namespace tovrin
