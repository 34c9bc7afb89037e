#pragma once

#include "core/infrastructure/database/database.h"
#include "core/util/date_time.h"

#include <QString>
#include <QStringList>

#include <map>
#include <utility>
#include <vector>

namespace tovrin::test {

// A Crockford id of 26 characters (no I, L, O or U): the prefix, then the number padded with zeros.
QString crockfordTestId(const char* prefix, int number);

// The rows the seeding layers do not make, as a node's detail screens store them: nameplate,
// maintenance, a remark, a performance parameter with a value, an event with a document attachment
// (its file written under `storageRoot`), and a change record that `otherUser` made on `otherDevice`,
// received here by a sync, with its field diff. `otherNode` is the record's node.
struct SnapshotDetails {
    QString ownerUser;
    QString otherUser;
    QString otherDevice;
    QString projectId;
    QString node;
    QString otherNode;
    QString storageRoot;
};
void addSnapshotDetailRows(db::Database& owner, const SnapshotDetails& details);

// The sixteen tables a project's snapshot carries, in the order the owner sends them.
QStringList snapshotTableNames();

// The ten tables whose rows take the joining device's user on import.
bool snapshotTableTakesJoinerUser(const QString& table);

// One stored row as column name and debug text of the value, in the table's column order.
using SnapshotRow = std::vector<std::pair<QString, QString>>;

// Every row of a table by id.
std::map<QString, SnapshotRow> snapshotRows(db::Database& database, const QString& table);

// Sets one column's text; a missing column is a test failure.
void setSnapshotColumn(SnapshotRow& row, const char* column, const QString& text);
QString snapshotColumn(const SnapshotRow& row, const char* column);

// The owner's row as the joiner stores it, but for the images' stored names: the joiner's user in the
// ten tables that take it, the project's import time, the detail rows' order reset, and the owner's own
// change records received at the import time.
void applyImportConversions(const QString& table, SnapshotRow& row, const QString& joinerUser,
                            const DateTime& importTime);

} // namespace tovrin::test
