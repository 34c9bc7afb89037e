/*
 * Turns a change record into an insert, a field update or a delete on one table, and reports what
 * happened as a result value. Each write first passes the refusal check, then reads the row
 * through readField, and goes on to the table-specific step only when that read calls for it.
 * Reads are either one-column selects or, during a sweep, lookups in a row cache that also
 * remembers missing rows. Writes drop the affected rows from that cache beforehand, so the next
 * read goes back to the database. Exceptions from the write steps become results, while those from
 * reads pass to the caller.
 */
#include "core/shared/changelog_replay/handlers/base_table_handler.h"

#include "core/infrastructure/database/database_exception.h"
#include "core/shared/changelog/field_name.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <stdexcept>

namespace tovrin {

namespace {

Json entryData(const ChangelogEntry& entry) {
    Json data = Json::object();
    data["objectId"] = entry.objectId;
    data["fieldName"] = entry.fieldName;
    return data;
}

// A stored value in the text form change records carry.
std::optional<QString> storedText(const db::SqlValue& value, db::ColumnKind kind) {
    // NULL stays a null text and is not converted, so updateField can match it against a record
    // that carries no value.
    if (value.isNull()) {
        return std::nullopt;
    }
    // updateField compares stored and incoming values as strings, so integers and times must be
    // rendered here exactly as records write them, or equal values would look changed.
    switch (kind) {
    case db::ColumnKind::integer:
        return ReplayValues::integerText(value.toInteger());
    case db::ColumnKind::time:
        return ReplayValues::timeText(value.toTime());
    case db::ColumnKind::text:
        break;
    }
    return value.toText();
}

Json failureData(const ChangelogEntry& entry, const QString& error) {
    Json data = Json::object();
    data["objectType"] = entry.objectType;
    data["objectId"] = entry.objectId;
    data["error"] = error;
    return data;
}

} // namespace

// Only pointers to the table and its columns are kept, so the table description must outlive the
// handler. Columns outside the given fields, the id and the two row times are left out of
// m_readable and read as null.
BaseTableHandler::BaseTableHandler(db::Database& database, const db::TableInfo& table, const QStringList& fields)
    : m_database(database), m_table(&table) {
    for (const db::ColumnInfo& column : table.columns) {
        const QString name = QString::fromLatin1(column.fieldName);
        if (name == QLatin1String("id") || name == QLatin1String("createdAt") || name == QLatin1String("updatedAt") ||
            fields.contains(name)) {
            m_readable.insert(name, &column);
        }
    }
}

// The outer optional says whether the row exists, the inner one whether the field has a value. A
// missing row gives none, a stored NULL gives a present but null text, and a stored "abc" gives
// that text.
std::optional<std::optional<QString>> BaseTableHandler::readField(const QString& id, const QString& field) {
    if (m_table == nullptr) {
        // Existence is asked first because getFieldValue returns none for a missing row and for a
        // null field alike.
        if (!rowExists(id)) {
            return std::nullopt;
        }
        return getFieldValue(id, field);
    }
    const db::ColumnInfo* column = m_readable.value(field, nullptr);
    if (m_caching) {
        auto cached = m_rows.constFind(id);
        if (cached == m_rows.constEnd()) {
            // A miss loads the whole row and always leaves an entry for the id, present or absent.
            // The lookup is repeated because inserting may invalidate the iterator, and it cannot
            // fail the second time.
            cacheSelected({id});
            cached = m_rows.constFind(id);
        }
        if (!cached->has_value()) {
            return std::nullopt;
        }
        if (column == nullptr) {
            return std::optional<QString>();
        }
        return storedText((*cached)->value(QString::fromLatin1(column->name)), column->kind);
    }
    // All unreadable fields share one key, and so one select of the constant 1 that only tests
    // whether the row is there.
    const QString key = column != nullptr ? field : QString();
    auto sql = m_readSql.constFind(key);
    if (sql == m_readSql.constEnd()) {
        const QString what =
            column != nullptr ? db::quoteIdentifier(QString::fromLatin1(column->name)) : QStringLiteral("1");
        // Identifiers are quoted into the text while the id stays a bound parameter, so one
        // statement per field serves every row, such as SELECT "name" FROM a table WHERE "id" = ?
        // LIMIT 1.
        sql = m_readSql.insert(key, QStringLiteral("SELECT ") + what + QStringLiteral(" FROM ") +
                                        db::quoteIdentifier(QString::fromLatin1(m_table->name)) +
                                        QStringLiteral(" WHERE \"id\" = ? LIMIT 1"));
    }
    const std::vector<db::SqlRow> rows = m_database.customSelect(*sql, {id});
    if (rows.empty()) {
        return std::nullopt;
    }
    if (column == nullptr) {
        return std::optional<QString>();
    }
    // The select names a single column, so the first entry of the row is the field.
    return storedText(rows.front().entries().front().second, column->kind);
}

// The id is selected first and skipped in the loop so that it appears once. The other columns
// follow hash order, which is unspecified, so cached values must be fetched by column name and not
// by position.
QString BaseTableHandler::rowsSql() const {
    QStringList columns{db::quoteIdentifier(QString::fromLatin1(kIdColumn))};
    for (const db::ColumnInfo* column : m_readable) {
        if (QLatin1String(column->name) != QLatin1String(kIdColumn)) {
            columns << db::quoteIdentifier(QString::fromLatin1(column->name));
        }
    }
    // The ids travel as one bound JSON array, which keeps the statement text the same for any
    // number of them and lets it be reused.
    return QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM ") +
           db::quoteIdentifier(QString::fromLatin1(m_table->name)) +
           QStringLiteral(" WHERE \"id\" IN (SELECT value FROM json_each(?))");
}

void BaseTableHandler::cacheSelected(const QStringList& ids) {
    auto sql = m_readSql.constFind(QStringLiteral("*"));
    if (sql == m_readSql.constEnd()) {
        sql = m_readSql.insert(QStringLiteral("*"), rowsSql());
    }
    Json array = Json::array();
    for (const QString& id : ids) {
        array.push_back(id);
        // Every requested id starts as absent. The rows found below replace that mark, and ids
        // without a row keep it, so asking for them again costs no select.
        m_rows.insert(id, std::nullopt);
    }
    for (db::SqlRow& row : m_database.customSelect(*sql, {toJsonText(array)})) {
        // The id is copied out before the row is moved into the cache.
        const QString id = row.value(QString::fromLatin1(kIdColumn)).toText();
        m_rows.insert(id, std::move(row));
    }
}

// Loads rows ahead of a sweep in chunks: 950 ids not yet held become selects of 400, 400 and 150.
// Ids already held are not read again, and a repeated id within a chunk is harmless because it
// fills the same entry.
void BaseTableHandler::cacheRows(const QStringList& ids) {
    if (m_table == nullptr) {
        return;
    }
    // Caching is switched on even for an empty list, so later single reads also fill the cache
    // until stopCaching.
    m_caching = true;
    // Bounded chunks, as elsewhere in replay, keep each bound array and its result moderate.
    static constexpr qsizetype kChunk = 400;
    QStringList chunk;
    for (const QString& id : ids) {
        if (!m_rows.contains(id)) {
            chunk << id;
        }
        if (chunk.size() == kChunk) {
            cacheSelected(chunk);
            chunk.clear();
        }
    }
    if (!chunk.isEmpty()) {
        cacheSelected(chunk);
    }
}

// Caching itself stays on, so rows are fetched again as they are asked for.
void BaseTableHandler::forgetRows() {
    m_rows.clear();
}

// The rows must go along with the flag: cacheRows skips ids it already holds, so leftovers would
// serve old values to the next sweep.
void BaseTableHandler::stopCaching() {
    m_caching = false;
    m_rows.clear();
}

bool BaseTableHandler::rowExists(const QString& id) {
    // Without a table, readField calls back into this method, so a handler that does not override
    // it would recurse endlessly if this did not throw.
    if (m_table == nullptr) {
        throw std::logic_error("A handler without a table must read its rows itself");
    }
    return readField(id, QString()).has_value();
}

std::optional<QString> BaseTableHandler::getFieldValue(const QString& id, const QString& field) {
    if (m_table == nullptr) {
        throw std::logic_error("A handler without a table must read its rows itself");
    }
    // A missing row and a NULL field both come out as none here; use readField where the
    // difference matters.
    return readField(id, field).value_or(std::nullopt);
}

QString BaseTableHandler::normalizeFieldName(const QString& name) {
    return normalizeChangelogFieldName(name);
}

std::optional<DateTime> BaseTableHandler::parseDateTime(const std::optional<QString>& text) {
    return text ? DateTime::tryParse(*text) : std::nullopt;
}

std::optional<ReplayResult> BaseTableHandler::refuse(const ChangelogEntry& entry) {
    const std::optional<QString> reason = refusal(entry);
    if (!reason) {
        return std::nullopt;
    }
    // The warning identifies the record, its user and its action, but leaves out the value it
    // carried.
    Json data = entryData(entry);
    data["changelogId"] = entry.id;
    data["objectType"] = entry.objectType;
    data["userId"] = entry.userId;
    data["actionType"] = changelogActionText(entry.actionType);
    data["reason"] = *reason;
    AppLogger::sync()->w(QStringLiteral("Replay: refused a change record for this row"), data);
    return ReplaySkipped{entry.id, SkipReason::invalidEntry};
}

ReplayResult BaseTableHandler::createRow(const ChangelogEntry& entry, const std::optional<ReplayFields>& addFields) {
    if (std::optional<ReplayResult> refused = refuse(entry)) {
        return *refused;
    }
    if (rowExists(entry.objectId)) {
        AppLogger::changelog()->v(QStringLiteral("Row already exists"), [&] { return entryData(entry); });
        // An add for an existing row changes only the field named by this entry; the gathered add
        // fields are not used.
        return updateField(entry);
    }
    ReplayFields fields;
    // Gathered fields are taken as they are. Otherwise the row is built from this entry's single
    // field, with its name normalized, so created_at is stored under createdAt.
    if (addFields) {
        fields = *addFields;
    } else {
        fields.insert(normalizeFieldName(entry.fieldName), entry.afterValue);
    }
    const std::optional<ReplayInsertRecord> record = toCompanion(fields, entry.objectId, entry.projectId, entry.userId);
    if (!record || record->table == nullptr) {
        return ReplayFailed{entry.id, QStringLiteral("Cannot create companion for ") + entry.objectType};
    }
    // The existence check above may have cached the row as absent. Without dropping that mark,
    // later updates in the same sweep would report the new row as not found.
    forget(entry.objectId);
    try {
        // The record name is converted to a temporary, so its pointer is valid only for the
        // duration of this call.
        m_database.insertColumns(*record->table, record->recordName.toLatin1().constData(), record->columns,
                                 db::InsertMode::insertOrIgnore);
    } catch (const db::InvalidDataException& refused) {
        // Other fields of the row may still be on their way: the engine tries again after its sweep.
        AppLogger::changelog()->d(QStringLiteral("Replay: deferring incomplete createRow (missing required field)"),
                                  failureData(entry, refused.message()));
        return ReplaySkipped{entry.id, SkipReason::rowNotFound};
    } catch (const std::exception& error) {
        // The description is taken inside the handler because current_exception is empty once it
        // has been left.
        const QString text = describeException(std::current_exception());
        AppLogger::sync()->e(QStringLiteral("Replay: failed to createRow"), failureData(entry, text), LogError(error));
        return ReplayFailed{entry.id, text};
    }
    AppLogger::changelog()->d(QStringLiteral("Creating new row"), entryData(entry));
    return ReplaySuccess{entry.id,
                         QStringLiteral("Created ") + entry.objectType + QStringLiteral(" row ") + entry.objectId};
}

ReplayResult BaseTableHandler::updateField(const ChangelogEntry& entry) {
    if (std::optional<ReplayResult> refused = refuse(entry)) {
        return *refused;
    }
    // The row's existence and the field's current value come from one read.
    const QString field = normalizeFieldName(entry.fieldName);
    const std::optional<std::optional<QString>> stored = readField(entry.objectId, field);
    if (!stored) {
        Json data = Json::object();
        data["objectId"] = entry.objectId;
        AppLogger::changelog()->w(QStringLiteral("Row not found"), data);
        return ReplaySkipped{entry.id, SkipReason::rowNotFound};
    }
    const std::optional<QString>& current = *stored;
    // Two nulls count as equal, so replaying an entry whose value is already stored writes
    // nothing. An unreadable field counts as null here, and a non-null value for it goes on to the
    // update step.
    if (current == entry.afterValue) {
        AppLogger::changelog()->d(QStringLiteral("No change needed, value already matches"), entryData(entry));
        return ReplaySkipped{entry.id, SkipReason::noChange};
    }
    // This has to follow the read above, which may just have cached the old value.
    forget(entry.objectId);
    try {
        if (!performFieldUpdate(entry.objectId, field, entry.afterValue)) {
            // The message quotes the field name as received, not its normalized form.
            return ReplayFailed{entry.id, QStringLiteral("Unknown field: ") + entry.fieldName};
        }
    } catch (const std::exception& error) {
        const QString text = describeException(std::current_exception());
        AppLogger::sync()->e(QStringLiteral("Replay: failed to updateField"), failureData(entry, text),
                             LogError(error));
        return ReplayFailed{entry.id, text};
    }
    Json data = entryData(entry);
    data["afterValue"] = jsonOrNull(entry.afterValue);
    AppLogger::changelog()->d(QStringLiteral("Updating field"), data);
    return ReplaySuccess{entry.id, QStringLiteral("Updated ") + entry.objectType + QLatin1Char('.') + entry.fieldName +
                                       QStringLiteral(" on ") + entry.objectId};
}

ReplayResult BaseTableHandler::deleteRow(const ChangelogEntry& entry) {
    if (std::optional<ReplayResult> refused = refuse(entry)) {
        return *refused;
    }
    if (!rowExists(entry.objectId)) {
        Json data = Json::object();
        data["objectType"] = entry.objectType;
        data["objectId"] = entry.objectId;
        AppLogger::sync()->w(QStringLiteral("Replay: deleteRow skipped because row is missing"), data);
        // A row already gone has its own skip reason, distinct from the rowNotFound that an update
        // of a missing row gives.
        return ReplaySkipped{entry.id, SkipReason::deletedRow};
    }
    // A delete may take further rows of this table with it (a node its subtree).
    forgetRows();
    try {
        // Only this handler's cached rows were dropped before this call; rows of other tables that
        // the delete reaches are cached in their own handlers and must be forgotten there.
        performDelete(entry.objectId);
    } catch (const std::exception& error) {
        const QString text = describeException(std::current_exception());
        AppLogger::sync()->e(QStringLiteral("Replay: failed to deleteRow"), failureData(entry, text), LogError(error));
        return ReplayFailed{entry.id, text};
    }
    Json data = Json::object();
    data["objectId"] = entry.objectId;
    AppLogger::changelog()->d(QStringLiteral("Deleting row"), data);
    return ReplaySuccess{entry.id,
                         QStringLiteral("Deleted ") + entry.objectType + QStringLiteral(" row ") + entry.objectId};
}

} // namespace tovrin
