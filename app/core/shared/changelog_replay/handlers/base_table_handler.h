#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/changelog_replay/changelog_entry.h"
#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/shared/changelog_replay/handlers/replay_values.h"
#include "core/shared/changelog_replay/handlers/table_handler.h"
#include "core/shared/changelog_replay/replay_result.h"

#include <QHash>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace tovrin {

// One updatable field of a handler: how an incoming value is written into an update record of its table.
// `field` and the row's id serve the sanitizer's log lines. The factories give the conversions the
// handlers share, each writing one slot of the record.
template <typename Record>
struct ReplayFieldWriter {
    using Write = std::function<void(Record& record, const std::optional<QString>& value, const QString& field,
                                     const QString& id)>;

    const char* field;
    Write write;

    // Required text: null becomes "".
    template <typename Slot>
    static ReplayFieldWriter text(const char* field, Slot Record::*slot) {
        return {field, [slot](Record& r, const std::optional<QString>& v, const QString&, const QString&) {
                    r.*slot = ReplayValues::text(v);
                }};
    }
    // Nullable text: the value as given.
    template <typename Slot>
    static ReplayFieldWriter nullableText(const char* field, Slot Record::*slot) {
        return {field,
                [slot](Record& r, const std::optional<QString>& v, const QString&, const QString&) { r.*slot = v; }};
    }
    // Required text with a fixed fallback for null.
    template <typename Slot>
    static ReplayFieldWriter textOr(const char* field, Slot Record::*slot, const QString& fallback) {
        return {field, [slot, fallback](Record& r, const std::optional<QString>& v, const QString&, const QString&) {
                    r.*slot = v.value_or(fallback);
                }};
    }
    // A reference id, repaired to the id placeholder when too short.
    template <typename Slot>
    static ReplayFieldWriter id(const char* field, Slot Record::*slot) {
        return {field, [slot](Record& r, const std::optional<QString>& v, const QString& f, const QString& id) {
                    r.*slot = ReplayFieldSanitizer::id(v, f, id);
                }};
    }
    // Required text, blank replaced by the fallback.
    template <typename Slot>
    static ReplayFieldWriter required(const char* field, Slot Record::*slot) {
        return {field, [slot](Record& r, const std::optional<QString>& v, const QString& f, const QString& id) {
                    r.*slot = ReplayFieldSanitizer::required(v, f, id);
                }};
    }
    // Required text cut to `max` characters, blank replaced by the fallback.
    template <typename Slot>
    static ReplayFieldWriter bounded(const char* field, Slot Record::*slot, qsizetype max,
                                     const QString& fallback = QStringLiteral("—")) {
        return {field,
                [slot, max, fallback](Record& r, const std::optional<QString>& v, const QString& f, const QString& id) {
                    r.*slot = ReplayFieldSanitizer::bounded(v, f, max, id, fallback);
                }};
    }
    template <typename Slot>
    static ReplayFieldWriter sortOrder(const char* field, Slot Record::*slot) {
        return {field, [slot](Record& r, const std::optional<QString>& v, const QString&, const QString&) {
                    r.*slot = ReplayValues::sortOrder(v);
                }};
    }
    template <typename Slot>
    static ReplayFieldWriter fileSize(const char* field, Slot Record::*slot) {
        return {field, [slot](Record& r, const std::optional<QString>& v, const QString&, const QString&) {
                    r.*slot = ReplayValues::fileSize(v);
                }};
    }
    // A stored file path kept inside `folder`: the required form stores null as "", the nullable one as NULL.
    template <typename Slot>
    static ReplayFieldWriter path(const char* field, Slot Record::*slot, const QString& folder) {
        return {field, [slot, folder](Record& r, const std::optional<QString>& v, const QString&, const QString&) {
                    r.*slot = ReplayValues::text(ReplayValues::confinedPath(v, folder));
                }};
    }
    template <typename Slot>
    static ReplayFieldWriter nullablePath(const char* field, Slot Record::*slot, const QString& folder) {
        return {field, [slot, folder](Record& r, const std::optional<QString>& v, const QString&, const QString&) {
                    r.*slot = ReplayValues::confinedPath(v, folder);
                }};
    }
};

// Turns one change entry into an insert, a field update or a delete through the table-specific steps of
// a handler, and reports the outcome. Database errors of the writes become failed results, so one bad
// entry never stops a batch; errors of the reads escape to the engine.
//
// A handler built over a table finds its rows by "id" and reads its fields (the given ones, "id" and the
// row times the table keeps) straight from their columns, one column per read.
class BaseTableHandler : public TableHandler {
public:
    explicit BaseTableHandler(db::Database& database) : m_database(database) {}
    BaseTableHandler(db::Database& database, const db::TableInfo& table, const QStringList& fields);

    ReplayResult createRow(const ChangelogEntry& entry, const std::optional<ReplayFields>& addFields = std::nullopt);
    ReplayResult updateField(const ChangelogEntry& entry);
    ReplayResult deleteRow(const ChangelogEntry& entry);

    bool rowExists(const QString& id) override;
    std::optional<QString> getFieldValue(const QString& id, const QString& field) override;

    // For the length of one replay sweep, reads of the given rows are answered from one select per chunk
    // instead of one per read; a row read outside them is fetched whole once. The handler forgets a row it
    // writes; `forgetRows` drops everything (after deletes, which may cascade into any table).
    void cacheRows(const QStringList& ids);
    void forgetRows();
    void stopCaching();

    // snake_case to camelCase: created_at → createdAt, a__b → aB, _x → X, name_ → name; camelCase passes.
    static QString normalizeFieldName(const QString& name);
    // An ISO-8601 date-time (a zone gives UTC, none gives local time), or none.
    static std::optional<DateTime> parseDateTime(const std::optional<QString>& text);

protected:
    static constexpr const char* kIdColumn = "id";

    // Why this entry may never change its row here, or none. A refused entry is skipped as invalid (it is
    // neither applied nor stored) with one warning; checked before every add, update and delete.
    virtual std::optional<QString> refusal(const ChangelogEntry& entry) {
        Q_UNUSED(entry);
        return std::nullopt;
    }

    db::Database& database() { return m_database; }

    // The field's current text in one read: none when the row is missing; a null text when the value is
    // NULL or the field is not one the handler reads.
    std::optional<std::optional<QString>> readField(const QString& id, const QString& field);

    // Writes one field through the writer named after it, or the row times (with `clock` for values that
    // do not parse; a table without times passes none); false for any other field.
    template <typename Record>
    bool writeField(const std::vector<ReplayFieldWriter<Record>>& writers, const QString& id, const QString& field,
                    const std::optional<QString>& value, const WallClock* clock) {
        Record record;
        const auto writer = std::find_if(writers.begin(), writers.end(), [&](const ReplayFieldWriter<Record>& w) {
            return field == QLatin1String(w.field);
        });
        if (writer != writers.end()) {
            writer->write(record, value, field, id);
        } else if (clock == nullptr || !ReplayValues::setTime(record, field, value, *clock)) {
            return false;
        }
        m_database.update(record, db::Where::eq(kIdColumn, id));
        return true;
    }
    template <typename Record>
    static QStringList fieldNames(const std::vector<ReplayFieldWriter<Record>>& writers) {
        QStringList names;
        for (const ReplayFieldWriter<Record>& writer : writers) {
            names << QString::fromLatin1(writer.field);
        }
        return names;
    }

private:
    db::Database& m_database;
    const db::TableInfo* m_table = nullptr;
    QHash<QString, const db::ColumnInfo*> m_readable;
    QHash<QString, QString> m_readSql; // field → its one-column select; "" → the existence check
    // The readable columns of the rows read while caching; none for a row that is not stored.
    QHash<QString, std::optional<db::SqlRow>> m_rows;
    bool m_caching = false;

    // The select of the readable columns of every row whose id is in a bound JSON array.
    QString rowsSql() const;
    void cacheSelected(const QStringList& ids);
    void forget(const QString& id) { m_rows.remove(id); }
    // The skip of a refused entry, logged; none when the entry may proceed.
    std::optional<ReplayResult> refuse(const ChangelogEntry& entry);
};

} // namespace tovrin
