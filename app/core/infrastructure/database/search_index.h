#pragma once

#include "core/infrastructure/database/sqlite_connection.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace tovrin::db {

// The project search's device-local full-text indexes: one FTS5 table with the trigram tokenizer per
// searched table, named "search_<table>", whose rowids are the table's rowids. Triggers keep it in the
// same transactions as the rows; it is neither change-recorded nor synced and is rebuilt from the rows
// at open when missing. It only picks candidate rows: the search tests every candidate as it tests a
// scanned row, so an index that finds a few rows too many changes nothing.
struct SearchIndexedTable {
    const char* table;
    // The columns the search tests, indexed under the same names.
    QList<const char*> columns;
    // Whether the row's tags are tested too: they are indexed as stored, and a marker column flags
    // stored tags whose decoding may write text that is not a piece of them (escapes, numbers, nesting).
    bool tags;
};

const std::vector<SearchIndexedTable>& searchIndexedTables();
QString searchIndexName(const char* table);

// Creates the index of every searched table whose index or triggers are missing, or whose rows no longer
// match the index (renumbered by another program), and fills it from the rows, in one transaction. Returns the tables
// whose index was built.
QStringList ensureSearchIndexes(SqliteConnection& connection);

// The MATCH expression that finds at least every row whose text, lowered as QString::toLower lowers it,
// contains the lower-case query; none when the index cannot narrow the search (no run of three ASCII
// characters in the query), and the caller reads every row instead. Only the longest ASCII run is looked
// up: the index folds ASCII case as Qt does, but not every other script (see the trigger's text), and it
// keeps no positions, so the run's trigrams are all required rather than in sequence. Every trigram is
// a quoted FTS5 string: no query text is read as FTS5 syntax.
std::optional<QString> searchIndexMatch(const QString& loweredQuery, bool withTagMarker);

// The rowids the table's index names for the MATCH expression, in rowid order, at most `atMost` of them:
// reading no more of the index than that tells cheaply whether a word is rare enough to read its rows
// one by one.
QList<qint64> searchCandidates(SqliteConnection& connection, const char* table, const QString& match, int atMost);

} // namespace tovrin::db
