#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tovrin {

// One table of a project snapshot; the values are in transfer order.
class ExportTable {
public:
    enum Value {
        users,
        projects,
        nodes,
        relations,
        generalDatas,
        maintenanceDatas,
        remarks,
        mediaDatas,
        images,
        mediaDataImages,
        performanceParameters,
        performanceValues,
        events,
        eventAttachments,
        changelogs,
        changelogFieldDiffs,
    };

    constexpr ExportTable(Value value) : m_value(value) {} // NOLINT(google-explicit-constructor)

    // Every table, in transfer order.
    static const std::array<ExportTable, 16>& all();
    // The table whose wire name is exactly `name` (case-sensitive), or none.
    static std::optional<ExportTable> tryFromName(const QString& name);

    constexpr Value value() const { return m_value; }
    // The name the table travels under ("general_datas").
    QString wireName() const;
    // Rows per snapshot chunk: 100, one for images (each of those rows stands for a file).
    int chunkSize() const { return m_value == images ? 1 : 100; }

    constexpr bool operator==(const ExportTable&) const = default;

private:
    Value m_value;
};

} // namespace tovrin
