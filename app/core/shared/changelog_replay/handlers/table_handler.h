#pragma once

#include "core/infrastructure/database/column_info.h"
#include "core/infrastructure/database/sql_value.h"

#include <QMap>
#include <QString>

#include <optional>

namespace tovrin {

// An insert record whose table is known only at run time: what a handler builds for replay.
struct ReplayInsertRecord {
    const db::TableInfo* table = nullptr;
    QString recordName;
    db::SqlColumns columns;

    template <typename Record>
    static ReplayInsertRecord of(const Record& record) {
        return ReplayInsertRecord{&Record::tableInfo(), QString::fromLatin1(Record::tableInfo().recordName),
                                  record.toColumns()};
    }
};

// camelCase field name → text value (none for null), as change records carry them.
using ReplayFields = QMap<QString, std::optional<QString>>;

// The table-specific steps of replay for one synchronised table. Ids are the entries' object ids and
// field names are camelCase.
class TableHandler {
public:
    virtual ~TableHandler() = default;

    // The object type this handler serves ("nodes", "general_data", …).
    virtual QString objectType() const = 0;
    virtual bool rowExists(const QString& id) = 0;
    // The row's current value in the text form change records carry; none when the row or field is absent.
    virtual std::optional<QString> getFieldValue(const QString& id, const QString& field) = 0;
    // The insert record of a new row, or none when none can be built.
    virtual std::optional<ReplayInsertRecord> toCompanion(const ReplayFields& fields, const QString& objectId,
                                                          const QString& projectId, const QString& userId) = 0;
    // Writes one field; false when the handler does not know the field.
    virtual bool performFieldUpdate(const QString& id, const QString& field, const std::optional<QString>& value) = 0;
    // Deletes the row and whatever goes with it.
    virtual bool performDelete(const QString& id) = 0;
};

} // namespace tovrin
