#include "core/infrastructure/database/search_index.h"

#include "core/infrastructure/database/schema_sql.h"

#include <QSet>

namespace tovrin::db {

namespace {

// Three characters no one types, as the marker of tags to test whatever the query.
const QString kUndecodedMarker = QString(3, QChar(1));
const QString kUndecodedColumn = QStringLiteral("undecoded");

// A column's text as indexed. QString::toLower turns "İ" (U+0130) into "i" and a combining dot, the one
// character whose lower case holds ASCII that the index's own folding leaves alone; the index gets that
// spelling, so every ASCII run of the lowered text is in the index as well.
QString indexedText(const QString& value) {
    return QStringLiteral("replace(%1, char(304), 'i' || char(775))").arg(value);
}

// Tags whose decoding may write text that is not a piece of the stored text: escapes, numbers, objects
// and nested lists. Other tags decode to pieces of what is stored.
QString undecodedMarker(const QString& tags) {
    return QStringLiteral("CASE WHEN instr(%1, char(92)) > 0 OR instr(%1, '{') > 0 OR %1 GLOB '*[0-9]*' OR "
                          "instr(substr(%1, instr(%1, '[') + 1), '[') > 0 THEN char(1, 1, 1) END")
        .arg(tags);
}

QStringList indexColumns(const SearchIndexedTable& table) {
    QStringList columns;
    for (const char* column : table.columns) {
        columns << quoteIdentifier(QString::fromLatin1(column));
    }
    if (table.tags) {
        columns << quoteIdentifier(QStringLiteral("tags")) << kUndecodedColumn;
    }
    return columns;
}

// The indexed values of a row, read through `row` ("NEW", "OLD" or a table name).
QStringList indexValues(const SearchIndexedTable& table, const QString& row) {
    QStringList values;
    for (const char* column : table.columns) {
        values << indexedText(row + QLatin1Char('.') + quoteIdentifier(QString::fromLatin1(column)));
    }
    if (table.tags) {
        const QString tags = row + QStringLiteral(".") + quoteIdentifier(QStringLiteral("tags"));
        values << indexedText(tags) << undecodedMarker(tags);
    }
    return values;
}

QString triggerName(const SearchIndexedTable& table, const char* suffix) {
    return searchIndexName(table.table) + QLatin1Char('_') + QString::fromLatin1(suffix);
}

// REPLACE: a row that a REPLACE conflict removed fires no delete trigger, so its rowid may still be listed.
QString insertSql(const SearchIndexedTable& table, const QString& row) {
    return QStringLiteral("INSERT OR REPLACE INTO %1 (rowid, %2) VALUES (%3.rowid, %4)")
        .arg(quoteIdentifier(searchIndexName(table.table)), indexColumns(table).join(QStringLiteral(", ")), row,
             indexValues(table, row).join(QStringLiteral(", ")));
}

QString deleteSql(const SearchIndexedTable& table) {
    return QStringLiteral("DELETE FROM %1 WHERE rowid = OLD.rowid").arg(quoteIdentifier(searchIndexName(table.table)));
}

void buildIndex(SqliteConnection& connection, const SearchIndexedTable& table) {
    const QString index = quoteIdentifier(searchIndexName(table.table));
    const QString source = quoteIdentifier(QString::fromLatin1(table.table));
    for (const char* suffix : {"ai", "au", "ad"}) {
        connection.execute(QStringLiteral("DROP TRIGGER IF EXISTS ") + quoteIdentifier(triggerName(table, suffix)));
    }
    connection.execute(QStringLiteral("DROP TABLE IF EXISTS ") + index);
    // No positions and no sizes: the search needs which rows hold a trigram, nothing more.
    connection.execute(QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts5(%2, tokenize = 'trigram', detail = none, "
                                      "columnsize = 0)")
                           .arg(index, indexColumns(table).join(QStringLiteral(", "))));
    QStringList searched;
    for (const char* column : table.columns) {
        searched << quoteIdentifier(QString::fromLatin1(column));
    }
    if (table.tags) {
        searched << quoteIdentifier(QStringLiteral("tags"));
    }
    connection.execute(
        QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN %3; END")
            .arg(quoteIdentifier(triggerName(table, "ai")), source, insertSql(table, QStringLiteral("NEW"))));
    connection.execute(QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE OF %2 ON %3 BEGIN %4; %5; END")
                           .arg(quoteIdentifier(triggerName(table, "au")), searched.join(QStringLiteral(", ")), source,
                                deleteSql(table), insertSql(table, QStringLiteral("NEW"))));
    connection.execute(QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 BEGIN %3; END")
                           .arg(quoteIdentifier(triggerName(table, "ad")), source, deleteSql(table)));
    connection.execute(QStringLiteral("INSERT INTO %1 (rowid, %2) SELECT rowid, %3 FROM %4")
                           .arg(index, indexColumns(table).join(QStringLiteral(", ")),
                                indexValues(table, source).join(QStringLiteral(", ")), source));
}

bool indexIsWhole(SqliteConnection& connection, const SearchIndexedTable& table) {
    const SqlParams names = {searchIndexName(table.table), triggerName(table, "ai"), triggerName(table, "au"),
                             triggerName(table, "ad")};
    const auto rows = connection.select(
        QStringLiteral("SELECT count(*) AS present FROM sqlite_master WHERE name IN (?, ?, ?, ?)"), names);
    return !rows.empty() && rows.front().value(QStringLiteral("present")).toInteger() == 4;
}

// Whether the index still names the rows it was built from. Rowids are what tie the two together, and
// these tables have no INTEGER PRIMARY KEY: a VACUUM by another program may renumber the table's rows and
// leave the index pointing at the wrong ones, so hits would go missing. The first, middle and last rows
// are compared with what the index holds under their rowids, and the index may name no rowid past the
// table's last: after a renumbering these differ wherever a row had been deleted before.
bool indexAgrees(SqliteConnection& connection, const SearchIndexedTable& table) {
    const QString index = quoteIdentifier(searchIndexName(table.table));
    const QString source = quoteIdentifier(QString::fromLatin1(table.table));
    const auto last = [&](const QString& name) {
        const auto rows =
            connection.select(QStringLiteral("SELECT rowid AS r FROM %1 ORDER BY rowid DESC LIMIT 1").arg(name));
        return rows.empty() ? std::optional<qint64>()
                            : std::optional<qint64>(rows.front().value(QStringLiteral("r")).toInteger());
    };
    const std::optional<qint64> lastRow = last(source);
    if (lastRow != last(index)) {
        return false;
    }
    if (!lastRow) {
        return true;
    }
    const QStringList columns = indexColumns(table);
    const QStringList values = indexValues(table, QStringLiteral("s"));
    QStringList same;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        same << QStringLiteral("i.%1 IS %2").arg(columns[i], values[i]);
    }
    const QString probe = QStringLiteral("SELECT 1 FROM %1 s WHERE s.rowid = (SELECT rowid FROM %1 WHERE rowid >= ? "
                                         "ORDER BY rowid LIMIT 1) AND NOT EXISTS (SELECT 1 FROM %2 i WHERE i.rowid = "
                                         "s.rowid AND %3)")
                              .arg(source, index, same.join(QStringLiteral(" AND ")));
    const auto firstRows =
        connection.select(QStringLiteral("SELECT rowid AS r FROM %1 ORDER BY rowid LIMIT 1").arg(source));
    const qint64 firstRow = firstRows.front().value(QStringLiteral("r")).toInteger();
    for (const qint64 at : {firstRow, firstRow + (*lastRow - firstRow) / 2, *lastRow}) {
        if (!connection.select(probe, {at}).empty()) {
            return false;
        }
    }
    return true;
}

QString quotedFtsString(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

const std::vector<SearchIndexedTable>& searchIndexedTables() {
    static const std::vector<SearchIndexedTable> tables = {
        {"nodes", {"name"}, false},
        {"events", {"title", "description"}, true},
        {"general_datas", {"key", "value"}, false},
        {"maintenance_datas", {"key", "value"}, false},
        {"remarks", {"remark"}, false},
        {"media_datas", {"name"}, false},
        {"performance_parameters", {"name"}, false},
        {"performance_values", {"value", "description"}, false},
    };
    return tables;
}

QString searchIndexName(const char* table) {
    return QStringLiteral("search_") + QString::fromLatin1(table);
}

QStringList ensureSearchIndexes(SqliteConnection& connection) {
    QStringList built;
    connection.transaction([&] {
        for (const SearchIndexedTable& table : searchIndexedTables()) {
            if (!indexIsWhole(connection, table) || !indexAgrees(connection, table)) {
                buildIndex(connection, table);
                built << QString::fromLatin1(table.table);
            }
        }
    });
    return built;
}

std::optional<QString> searchIndexMatch(const QString& loweredQuery, bool withTagMarker) {
    qsizetype bestStart = 0;
    qsizetype bestLength = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= loweredQuery.size(); ++i) {
        const bool ascii = i < loweredQuery.size() && loweredQuery[i].unicode() > 0 && loweredQuery[i].unicode() < 0x80;
        if (!ascii) {
            if (i - start > bestLength) {
                bestStart = start;
                bestLength = i - start;
            }
            start = i + 1;
        }
    }
    if (bestLength < 3) {
        return std::nullopt;
    }
    const QString run = loweredQuery.mid(bestStart, bestLength);
    QStringList trigrams;
    QSet<QString> seen;
    for (qsizetype i = 0; i + 3 <= run.size(); ++i) {
        const QString trigram = run.mid(i, 3);
        if (!seen.contains(trigram)) {
            seen.insert(trigram);
            trigrams << quotedFtsString(trigram);
        }
    }
    QString match = QLatin1Char('(') + trigrams.join(QStringLiteral(" AND ")) + QLatin1Char(')');
    if (withTagMarker) {
        match += QStringLiteral(" OR ") + quotedFtsString(kUndecodedMarker);
    }
    return match;
}

QList<qint64> searchCandidates(SqliteConnection& connection, const char* table, const QString& match, int atMost) {
    const QString index = quoteIdentifier(searchIndexName(table));
    QList<qint64> rowids;
    connection.selectEach(QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ? LIMIT ?").arg(index),
                          {match, static_cast<qint64>(atMost)},
                          [&](const SqlRowView& row) { rowids.append(row.integer(0)); });
    return rowids;
}

} // namespace tovrin::db
