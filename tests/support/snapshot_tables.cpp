/*
 * Fills a database with fixed detail rows and turns stored tables into text that a test can
 * compare column by column. snapshotRows reads a table with its values as debug text, and
 * applyImportConversions then rewrites in an owner's row the columns that an import changes, so
 * that it can be held against the joiner's row. Replacement values have to be in that same debug
 * form, or equal values would compare as different.
 */
#include "support/snapshot_tables.h"

#include "features/project_sharing/domain/entities/export_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin::test {

// The number is padded to what the prefix leaves of 26: "01JG" with 1 gives "01JG", 21 zeros and a
// 1. Padding does not cut, so a number with more digits than the space left makes the id longer
// than 26.
QString crockfordTestId(const char* prefix, int number) {
    return QString::fromLatin1(prefix) +
           QStringLiteral("%1").arg(number, 26 - static_cast<int>(qstrlen(prefix)), 10, QLatin1Char('0'));
}

// Parents go in before the rows that name them: the parameter before its value, the event before
// its attachment, the change record before its field diff. The owner, node and project are used by
// id and not made here. The ids are the same at each call, so a second call on one database would
// repeat them.
void addSnapshotDetailRows(db::Database& owner, const SnapshotDetails& details) {
    const QString& node = details.node;
    const QString& user = details.ownerUser;
    owner.customStatement(QStringLiteral("INSERT INTO users (id, name, nickname, email, created_at, updated_at) "
                                         "VALUES (?, 'Second', 'sec', 'second@example.com', 1000, 2000)"),
                          {details.otherUser});
    // This insert and the ones after it name no columns, so the values follow the table's own
    // column order. A migration that adds or moves a column has to be matched here.
    owner.customStatement(QStringLiteral("INSERT INTO general_datas VALUES (?, ?, ?, 'Maker', 'Acme', 4, 1000, 2000)"),
                          {crockfordTestId("01JG", 1), user, node});
    owner.customStatement(
        QStringLiteral("INSERT INTO maintenance_datas VALUES (?, ?, ?, 'Oil', 'Monthly', 1000, 2000)"),
        {crockfordTestId("01JM", 1), user, node});
    owner.customStatement(QStringLiteral("INSERT INTO remarks VALUES (?, ?, ?, 'Leaks a little', 1000)"),
                          {crockfordTestId("01JK", 1), user, node});
    owner.customStatement(QStringLiteral("INSERT INTO performance_parameters VALUES (?, ?, ?, 'Flow', 2, 1000, 2000)"),
                          {crockfordTestId("01JA", 1), user, node});
    owner.customStatement(QStringLiteral("INSERT INTO performance_values VALUES (?, ?, ?, ?, '12.5', 'ok', 1000)"),
                          {crockfordTestId("01JB", 1), crockfordTestId("01JA", 1), user, node});
    owner.customStatement(QStringLiteral("INSERT INTO events VALUES (?, ?, ?, 'Repair', 'Seal', 'seal', 1000, 2000)"),
                          {crockfordTestId("01JH", 1), user, node});
    // One id names both the row and its file, so the stored relative path leads to the file
    // written below once the storage root is put before it.
    const QString attachment = crockfordTestId("01JT", 1);
    const QString attachmentPath = QStringLiteral("attachments/%1.pdf").arg(attachment);
    owner.customStatement(QStringLiteral("INSERT INTO event_attachments VALUES (?, ?, 'document', ?, "
                                         "'manual.pdf', 7, 1000)"),
                          {attachment, crockfordTestId("01JH", 1), attachmentPath});
    const QString file = QDir(details.storageRoot).filePath(attachmentPath);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile written(file);
    // The file is opened before the write, and write() must report all seven bytes of "manual!",
    // so a short write fails the test too. The expectation does not stop the function: the change
    // record is still inserted.
    EXPECT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate) && written.write("manual!") == 7)
        << file.toStdString();
    // Kept in a variable because the field diff below has to name the same record.
    const QString record = crockfordTestId("01JC", 1);
    owner.customStatement(
        QStringLiteral("INSERT INTO changelogs VALUES (?, ?, ?, ?, 'update', 'node', ?, 1, 'name', 'Pump 3', "
                       "'Spare pump', ?, 3000, 4000)"),
        {record, details.projectId, details.otherUser, details.otherDevice, details.otherNode,
         QString(64, QLatin1Char('c'))});
    owner.customStatement(QStringLiteral("INSERT INTO changelog_field_diffs VALUES (?, ?, 'name', 'Pump 3', "
                                         "'Spare pump')"),
                          {crockfordTestId("01JX", 1), record});
}

// The names and their order come from ExportTable::all(), so a table added there shows up here
// without a change.
QStringList snapshotTableNames() {
    QStringList names;
    for (const ExportTable& table : ExportTable::all()) {
        names << table.wireName();
    }
    return names;
}

// Lists the exceptions, so a name it does not know answers true. A new table without a user_id
// column must be added here, or applyImportConversions reports a missing column for it.
bool snapshotTableTakesJoinerUser(const QString& table) {
    return table != QLatin1String("users") && table != QLatin1String("images") &&
           table != QLatin1String("media_data_images") && table != QLatin1String("event_attachments") &&
           table != QLatin1String("changelogs") && table != QLatin1String("changelog_field_diffs");
}

// The table name is put into the SQL text because a bound parameter cannot stand for a name. The
// table needs an id column, which orders the rows and becomes the map key.
std::map<QString, SnapshotRow> snapshotRows(db::Database& database, const QString& table) {
    std::map<QString, SnapshotRow> rows;
    for (const db::SqlRow& row : database.customSelect(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table))) {
        SnapshotRow values;
        for (const auto& [name, value] : row.entries()) {
            values.emplace_back(name, value.toDebugString());
        }
        // The key is the id's plain text, while the id inside the row is in debug form like the
        // other columns.
        rows.emplace(row.value(QStringLiteral("id")).toText(), std::move(values));
    }
    return rows;
}

// The text is stored as given, so the caller passes it in debug form. The row changes in place.
void setSnapshotColumn(SnapshotRow& row, const char* column, const QString& text) {
    for (auto& [name, value] : row) {
        if (name == QLatin1String(column)) {
            value = text;
            return;
        }
    }
    // Reports the failure without throwing; the row stays as it was and the caller carries on.
    ADD_FAILURE() << "no column " << column;
}

// Unlike the setter, a missing column is no test failure here: it gives a null string.
QString snapshotColumn(const SnapshotRow& row, const char* column) {
    for (const auto& [name, value] : row) {
        if (name == QLatin1String(column)) {
            return value;
        }
    }
    return QString();
}

void applyImportConversions(const QString& table, SnapshotRow& row, const QString& joinerUser,
                            const DateTime& importTime) {
    // Made through SqlValue, so that the time reads just as snapshotRows would print it from the
    // joiner's database.
    const QString importText = db::SqlValue(importTime).toDebugString();
    if (snapshotTableTakesJoinerUser(table)) {
        setSnapshotColumn(row, "user_id", db::SqlValue(joinerUser).toDebugString());
    }
    if (table == QLatin1String("projects")) {
        setSnapshotColumn(row, "added_at", importText);
    }
    if (table == QLatin1String("general_datas")) {
        setSnapshotColumn(row, "sort_order", QStringLiteral("0"));
    }
    // A stored null is recognised by the debug text of an empty SqlValue. A record that already
    // has a received time keeps it.
    if (table == QLatin1String("changelogs") && snapshotColumn(row, "received_at") == db::SqlValue().toDebugString()) {
        // The owner's own records arrive from another origin: they take the import time.
        setSnapshotColumn(row, "received_at", importText);
    }
}

} // namespace tovrin::test
