#include "features/graph/data/operations/search_query_operations.h"

#include "core/infrastructure/database/duplication/tree_traversal.h"
#include "core/infrastructure/database/search_index.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <algorithm>
#include <vector>

namespace tovrin {

namespace {

// Over the node table read as "d".
const QString kSearchNodeOrder = QStringLiteral("d.created_at ASC, d.id ASC");
// Details node by node (ids grow with creation time), each node's in the order they were stored; over the
// detail table read as "d".
const QString kSearchDetailOrder = QStringLiteral("d.node_id ASC, d.rowid ASC");
const QString kSearchRelationOrder = QStringLiteral("created_at ASC, id ASC");

// A row that matched, before it is read whole: its rowid and the text that matched.
struct SearchMatch {
    qint64 rowid = 0;
    QString matchedText;
};

// Reads the whole rows of the given rowids of one table, keyed by rowid.
using SearchRowReader = QHash<qint64, SearchRow> (*)(db::Database&, const QSet<qint64>&);

// What one kind of hit searches: its table, the columns tested (in order) and whether the row's tags
// are tested as well.
struct SearchedTable {
    SearchItemType type;
    const char* logMessage;
    const char* table;
    QList<const char*> columns;
    bool tags;
    SearchRowReader readRows;
};

// The ids in a fixed order, as parameter lists within what SQLite binds to one statement.
std::vector<db::SqlParams> sortedIdChunks(const QSet<QString>& ids) {
    QStringList sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    return db::idChunks(sorted);
}

template <typename Row>
QHash<qint64, SearchRow> readSearchRows(db::Database& database, const db::Table<Row>& table,
                                        const QSet<qint64>& rowids) {
    QList<qint64> sorted(rowids.cbegin(), rowids.cend());
    std::sort(sorted.begin(), sorted.end());
    QHash<qint64, SearchRow> rows;
    for (qsizetype start = 0; start < sorted.size(); start += db::kMaxBoundIds) {
        db::SqlParams chunk;
        for (qsizetype i = start; i < std::min(sorted.size(), start + db::kMaxBoundIds); ++i) {
            chunk.emplace_back(sorted[i]);
        }
        const db::Where where = db::Where::isIn("rowid", chunk);
        const QString sql = QStringLiteral("SELECT rowid AS search_rowid, * FROM ") +
                            db::quoteIdentifier(table.entityName()) + QStringLiteral(" WHERE ") + where.sql;
        for (const db::SqlRow& row : database.connection().select(sql, where.params)) {
            rows.insert(row.value(QStringLiteral("search_rowid")).toInteger(), SearchRow(table.map(row)));
        }
    }
    return rows;
}

// The node table first, then the seven detail tables in the order their hits take turns.
const QList<SearchedTable>& searchedTables() {
    static const QList<SearchedTable> tables = {
        {SearchItemType::node,
         "Searching in nodes",
         "nodes",
         {"name"},
         false,
         [](db::Database& database, const QSet<qint64>& ids) {
             return readSearchRows(database, database.nodes(), ids);
         }},
        {SearchItemType::event,
         "Searching in events",
         "events",
         {"title", "description"},
         true,
         [](db::Database& database, const QSet<qint64>& ids) {
             return readSearchRows(database, database.events(), ids);
         }},
        {SearchItemType::generalData,
         "Searching in general data",
         "general_datas",
         {"key", "value"},
         false,
         [](db::Database& database, const QSet<qint64>& ids) {
             return readSearchRows(database, database.generalDatas(), ids);
         }},
        {SearchItemType::maintenanceData,
         "Searching in maintenance data",
         "maintenance_datas",
         {"key", "value"},
         false,
         [](db::Database& database, const QSet<qint64>& ids) {
             return readSearchRows(database, database.maintenanceDatas(), ids);
         }},
        {SearchItemType::remark,
         "Searching in remarks",
         "remarks",
         {"remark"},
         false,
         [](db::Database& database, const QSet<qint64>& ids) {
             return readSearchRows(database, database.remarks(), ids);
         }},
        {SearchItemType::mediaData,
         "Searching in media data",
         "media_datas",
         {"name"},
         false,
         [](db::Database& database, const QSet<qint64>& ids) {
             return readSearchRows(database, database.mediaDatas(), ids);
         }},
        {SearchItemType::performanceData,
         "Searching in performance data",
         "performance_parameters",
         {"name"},
         false,
         [](db::Database& database, const QSet<qint64>& ids) {
             return readSearchRows(database, database.performanceParameters(), ids);
         }},
        // A value's description is tested when it has one.
        {SearchItemType::performanceValue,
         "Searching in performance values",
         "performance_values",
         {"value", "description"},
         false,
         [](db::Database& database, const QSet<qint64>& ids) {
             return readSearchRows(database, database.performanceValues(), ids);
         }},
    };
    return tables;
}

// The columns the row test reads, in order: the rowid, the searched columns, then the tags, each
// qualified by the given alias.
QString searchColumns(const SearchedTable& searched, const QString& alias) {
    QStringList columns = {alias + QStringLiteral(".rowid")};
    for (const char* column : searched.columns) {
        columns << alias + QLatin1Char('.') + db::quoteIdentifier(QString::fromLatin1(column));
    }
    if (searched.tags) {
        columns << alias + QStringLiteral(".") + db::quoteIdentifier(QStringLiteral("tags"));
    }
    return columns.join(QStringLiteral(", "));
}

// The statement that reads the columns the row test needs, in search order, so a project's many detail
// rows are not read whole. The scan binds the project id and walks the rows in order through indexes, so
// it ends as soon as enough hits are found: the project's nodes by creation; the details node by node (the
// project's nodes by id, each node's rows by its node_id index, which keeps them in rowid order). With the
// index, the statement binds the rowids it named (a JSON list) and the project id: those rows are read by
// rowid, each with its node's project checked, and sorted into the same order. CROSS JOIN and the unary
// "+" fix which table and which index drive the statement.
QString searchSelectSql(const SearchedTable& searched, bool indexed) {
    const QString table = db::quoteIdentifier(QString::fromLatin1(searched.table));
    const QString nodes = db::quoteIdentifier(QStringLiteral("nodes"));
    const QString select =
        QStringLiteral("SELECT ") + searchColumns(searched, QStringLiteral("d")) + QStringLiteral(" FROM ");
    const QString named = QStringLiteral("d.rowid IN (SELECT value FROM json_each(?))");
    if (searched.type == SearchItemType::node) {
        return select + table + QStringLiteral(" AS d WHERE ") +
               (indexed ? named + QStringLiteral(" AND +d.project_id = ?") : QStringLiteral("d.project_id = ?")) +
               QStringLiteral(" ORDER BY ") + kSearchNodeOrder;
    }
    if (!indexed) {
        return select + nodes + QStringLiteral(" AS n CROSS JOIN ") + table +
               QStringLiteral(" AS d ON d.node_id = n.id WHERE n.project_id = ? ORDER BY n.id ASC, d.rowid ASC");
    }
    return select + table + QStringLiteral(" AS d CROSS JOIN ") + nodes +
           QStringLiteral(" AS n ON n.id = d.node_id WHERE ") + named +
           QStringLiteral(" AND n.project_id = ? ORDER BY ") + kSearchDetailOrder;
}

bool isAscii(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool isAscii(QByteArrayView utf8) {
    return std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the ASCII text, in lower case, contains the lower-case ASCII query.
bool asciiContainsLowered(QByteArrayView text, QByteArrayView query) {
    const qsizetype length = query.size();
    for (qsizetype start = 0; start + length <= text.size(); ++start) {
        qsizetype matched = 0;
        while (matched < length && asciiLower(text[start + matched]) == query[matched]) {
            ++matched;
        }
        if (matched == length) {
            return true;
        }
    }
    return false;
}

// The query in lower case, tested against texts in their lower case. Texts in plain ASCII, the usual
// case, are compared byte by byte as stored: their lower case is ASCII too, so it cannot hold a query
// with any other character. Only other texts are decoded and lowered.
class LoweredQuery {
public:
    explicit LoweredQuery(QString lowered)
        : m_text(std::move(lowered)), m_isAscii(isAscii(QStringView(m_text))), m_ascii(m_text.toLatin1()) {}

    bool isEmpty() const { return m_text.isEmpty(); }
    const QString& text() const { return m_text; }

    bool isIn(QByteArrayView utf8) const {
        if (isAscii(utf8)) {
            return m_isAscii && asciiContainsLowered(utf8, m_ascii);
        }
        return QString::fromUtf8(utf8).toLower().contains(m_text);
    }
    bool isIn(const QString& text) const {
        if (isAscii(QStringView(text))) {
            return m_isAscii && text.contains(m_text, Qt::CaseInsensitive);
        }
        return text.toLower().contains(m_text);
    }

private:
    QString m_text;
    bool m_isAscii;
    QByteArray m_ascii;
};

// The tags that contain the tag query, each with "#" in front, joined by single spaces; empty when none.
QString matchingTags(const QString& storedTags, const LoweredQuery& tagQuery) {
    QStringList picked;
    for (const QString& tag : SearchQueryOperations::decodeTags(storedTags)) {
        if (tagQuery.isIn(tag)) {
            picked.append(QLatin1Char('#') + tag);
        }
    }
    return picked.join(QLatin1Char(' '));
}

// Whether a tag could contain the tag query once the stored tags are decoded. A tag is a piece of the
// stored text unless decoding writes it anew: escapes, numbers and nested lists or objects. Only texts
// free of those, in ASCII, that do not contain the query can be passed over undecoded.
bool tagsMayMatch(QByteArrayView stored, const LoweredQuery& tagQuery) {
    if (!isAscii(stored) || tagQuery.isIn(stored)) {
        return true;
    }
    int brackets = 0;
    for (const char c : stored) {
        if (c == '\\' || c == '{' || (c >= '0' && c <= '9') || (c == '[' && ++brackets > 1)) {
            return true;
        }
    }
    return false;
}

// Tests one row: one match per column whose lower-case value contains the query, in column order, then,
// for events, one for the matching tags. Only the texts that match are decoded.
void matchRow(const db::SqlRowView& row, const SearchedTable& searched, const LoweredQuery& query,
              const LoweredQuery& tagQuery, QList<SearchMatch>& matches) {
    const int columns = static_cast<int>(searched.columns.size());
    const qint64 rowid = row.integer(0);
    for (int column = 1; column <= columns; ++column) {
        // Nothing but text is tested: a value without a description is NULL.
        if (!row.isText(column)) {
            continue;
        }
        const QByteArrayView text = row.utf8(column);
        if (query.isIn(text)) {
            matches.append(SearchMatch{rowid, QString::fromUtf8(text)});
        }
    }
    if (searched.tags && !tagQuery.isEmpty() && row.isText(columns + 1) &&
        tagsMayMatch(row.utf8(columns + 1), tagQuery)) {
        const QString tags = matchingTags(QString::fromUtf8(row.utf8(columns + 1)), tagQuery);
        if (!tags.isEmpty()) {
            matches.append(SearchMatch{rowid, tags});
        }
    }
}

// Tests the rows in search order, through the index when the query lets it narrow them to a few, until
// kResultLimit matches are found: the interleave takes no more than that from one kind. `anyRow` tells
// whether the table has a row of the project: known when a row was read or every row was scanned.
QList<SearchMatch> searchTable(db::Database& database, const SearchedTable& searched, const QString& projectId,
                               const LoweredQuery& query, const LoweredQuery& tagQuery, bool useIndex,
                               std::optional<bool>* anyRow = nullptr) {
    QList<SearchMatch> matches;
    bool read = false;
    // The tag test takes the shorter query, which every text holding the longer one holds too.
    const std::optional<QString> match =
        !useIndex ? std::nullopt : db::searchIndexMatch(searched.tags ? tagQuery.text() : query.text(), searched.tags);
    // The rows the index names; none when the scan walks the rows instead, as it does for a word many rows
    // hold: the walk in search order finds its first hits sooner than the named rows are read and sorted.
    std::optional<QList<qint64>> named;
    if (match) {
        constexpr int most = SearchQueryOperations::kMostIndexCandidates;
        QList<qint64> rowids = db::searchCandidates(database.connection(), searched.table, *match, most + 1);
        if (rowids.size() <= most) {
            named = std::move(rowids);
        }
    }
    if (!named || !named->isEmpty()) {
        db::SqlParams params;
        if (named) {
            Json rowids = Json::array();
            for (const qint64 rowid : *named) {
                rowids.push_back(rowid);
            }
            params.emplace_back(toJsonText(rowids));
        }
        params.emplace_back(projectId);
        database.connection().selectWhile(searchSelectSql(searched, named.has_value()), params,
                                          [&](const db::SqlRowView& row) {
                                              read = true;
                                              matchRow(row, searched, query, tagQuery, matches);
                                              return matches.size() < SearchQueryOperations::kResultLimit;
                                          });
    }
    if (matches.size() > SearchQueryOperations::kResultLimit) {
        matches.resize(SearchQueryOperations::kResultLimit);
    }
    if (anyRow != nullptr) {
        *anyRow = read || !named ? std::optional<bool>(read) : std::nullopt;
    }
    return matches;
}

// The order in which the interleave takes results: (list, position) pairs.
QList<std::pair<qsizetype, qsizetype>> interleaveOrder(const QList<qsizetype>& sizes, int limit) {
    QList<std::pair<qsizetype, qsizetype>> order;
    for (qsizetype position = 0; order.size() < limit; ++position) {
        bool took = false;
        for (qsizetype list = 0; list < sizes.size() && order.size() < limit; ++list) {
            if (position < sizes[list]) {
                order.append({list, position});
                took = true;
            }
        }
        if (!took) {
            break;
        }
    }
    return order;
}

} // namespace

SearchQueryOperations::SearchQueryOperations(std::shared_ptr<db::Database> database, IndexUse indexUse)
    : m_database(std::move(database)), m_indexUse(indexUse), m_log(AppLogger::tag(QStringLiteral("SearchQueryOps"))) {}

QList<RawSearchResult> SearchQueryOperations::searchRaw(const QString& projectId, const QString& query) {
    m_log->d(QStringLiteral("Searching raw results"),
             Json{{"projectId", projectId}, {"query", query}, {"limit", kResultLimit}});
    const QString normalized = query.trimmed().toLower();
    if (normalized.isEmpty()) {
        return {};
    }
    // The tag test takes the query without one leading "#": "#pump" finds the tag "pump".
    const LoweredQuery loweredQuery(normalized);
    const LoweredQuery tagQuery(normalized.startsWith(QLatin1Char('#')) ? normalized.mid(1) : normalized);
    db::Database& database = *m_database;
    const bool useIndex = m_indexUse == IndexUse::whenItNarrows;

    const QList<SearchedTable>& tables = searchedTables();
    QList<QList<SearchMatch>> lists;
    std::optional<bool> anyNode;
    QList<SearchMatch> nodeMatches =
        searchTable(database, tables[0], projectId, loweredQuery, tagQuery, useIndex, &anyNode);
    m_log->d(QString::fromLatin1(tables[0].logMessage));
    lists.append(std::move(nodeMatches));
    // Without nodes there are no details to search. The index may have named none of the nodes.
    if (!anyNode) {
        anyNode = !database.connection()
                       .select(QStringLiteral("SELECT 1 FROM \"nodes\" WHERE project_id = ? LIMIT 1"), {projectId})
                       .empty();
    }
    if (*anyNode) {
        for (qsizetype kind = 1; kind < tables.size(); ++kind) {
            m_log->d(QString::fromLatin1(tables[kind].logMessage));
            lists.append(searchTable(database, tables[kind], projectId, loweredQuery, tagQuery, useIndex));
        }
    }

    // Only the rows of the hits that are kept are read whole.
    QList<qsizetype> sizes;
    for (const QList<SearchMatch>& list : lists) {
        sizes.append(list.size());
    }
    const QList<std::pair<qsizetype, qsizetype>> order = interleaveOrder(sizes, kResultLimit);
    QList<QSet<qint64>> keptRowids(lists.size());
    for (const auto& [list, position] : order) {
        keptRowids[list].insert(lists[list][position].rowid);
    }
    QList<QHash<qint64, SearchRow>> rowsByRowid(lists.size());
    for (qsizetype list = 0; list < lists.size(); ++list) {
        if (!keptRowids[list].isEmpty()) {
            rowsByRowid[list] = tables[list].readRows(database, keptRowids[list]);
        }
    }
    QList<RawSearchResult> results;
    for (const auto& [list, position] : order) {
        const SearchMatch& match = lists[list][position];
        const auto row = rowsByRowid[list].constFind(match.rowid);
        if (row != rowsByRowid[list].cend()) {
            results.append(RawSearchResult{tables[list].type, *row, match.matchedText});
        }
    }
    AppLogger::db()->d(QStringLiteral("Search completed"),
                       Json{{"projectId", projectId}, {"resultCount", static_cast<qint64>(results.size())}});
    return results;
}

std::optional<db::Node> SearchQueryOperations::getNode(const QString& nodeId) {
    m_log->d(QStringLiteral("Getting node"), Json{{"nodeId", nodeId}});
    return m_database->selectSingleOrNull(m_database->nodes(), db::Where::eq("id", nodeId));
}

std::optional<QString> SearchQueryOperations::getParentId(const QString& nodeId) {
    m_log->d(QStringLiteral("Getting parent ID"), Json{{"nodeId", nodeId}});
    const std::vector<db::Relation> relations =
        m_database->select(m_database->relations(), db::Where::eq("target_id", nodeId), kSearchRelationOrder);
    if (relations.empty()) {
        return std::nullopt;
    }
    return relations.back().sourceId;
}

QList<db::Node> SearchQueryOperations::getNodesByIds(const QSet<QString>& ids) {
    QList<db::Node> nodes;
    for (const db::SqlParams& chunk : sortedIdChunks(ids)) {
        for (db::Node& node : m_database->select(m_database->nodes(), db::Where::isIn("id", chunk))) {
            nodes.append(std::move(node));
        }
    }
    return nodes;
}

QHash<QString, QString> SearchQueryOperations::getParentIdsByChildIds(const QSet<QString>& ids) {
    QHash<QString, QString> parents;
    // Each child falls into one chunk, so the last relation read per child is the last of all of its own.
    for (const db::SqlParams& chunk : sortedIdChunks(ids)) {
        for (const db::Relation& relation :
             m_database->select(m_database->relations(), db::Where::isIn("target_id", chunk), kSearchRelationOrder)) {
            parents.insert(relation.targetId, relation.sourceId);
        }
    }
    return parents;
}

QStringList SearchQueryOperations::decodeTags(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    const QByteArray utf8 = text.toUtf8();
    const Json decoded = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (decoded.is_discarded()) {
        // Not JSON: a plain comma-separated list.
        QStringList tags;
        for (const QString& piece : text.split(QLatin1Char(','))) {
            tags.append(piece.trimmed());
        }
        return tags;
    }
    if (!decoded.is_array()) {
        return {};
    }
    QStringList tags;
    for (const Json& entry : decoded) {
        tags.append(entry.is_string() ? entry.get<QString>() : toJsonText(entry));
    }
    return tags;
}

QList<RawSearchResult> SearchQueryOperations::interleave(const QList<QList<RawSearchResult>>& lists, int limit) {
    QList<qsizetype> sizes;
    for (const QList<RawSearchResult>& list : lists) {
        sizes.append(list.size());
    }
    QList<RawSearchResult> results;
    for (const auto& [list, position] : interleaveOrder(sizes, limit)) {
        results.append(lists[list][position]);
    }
    return results;
}

} // namespace tovrin
