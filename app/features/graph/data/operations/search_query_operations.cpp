#include "features/graph/data/operations/search_query_operations.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <algorithm>
#include <array>

namespace tovrin {

namespace {

const QString kSearchNodeOrder = QStringLiteral("created_at ASC, id ASC");
// Details come in the order they were stored.
const QString kSearchDetailOrder = QStringLiteral("rowid ASC");
const QString kSearchRelationOrder = QStringLiteral("created_at ASC, id ASC");

// The project's detail rows: selected through its nodes, so the statement binds one id however large
// the project is.
db::Where detailsOfProject(const db::Database& database, const QString& projectId) {
    return db::Where::raw(QStringLiteral("node_id IN (SELECT id FROM ") +
                              db::quoteIdentifier(database.nodes().entityName()) +
                              QStringLiteral(" WHERE project_id = ?)"),
                          {projectId});
}

// Ids in a fixed order, cut into lists of at most SearchQueryOperations::kIdsPerStatement.
QList<db::SqlParams> idChunks(const QSet<QString>& ids) {
    QStringList sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    QList<db::SqlParams> chunks;
    for (qsizetype start = 0; start < sorted.size(); start += SearchQueryOperations::kIdsPerStatement) {
        db::SqlParams chunk;
        const qsizetype end = std::min<qsizetype>(sorted.size(), start + SearchQueryOperations::kIdsPerStatement);
        for (qsizetype i = start; i < end; ++i) {
            chunk.emplace_back(sorted[i]);
        }
        chunks.append(std::move(chunk));
    }
    return chunks;
}

// One result per column whose lower-case value contains the query, in the order given.
template <typename Row, std::size_t N>
void addColumnMatches(QList<RawSearchResult>& results, SearchItemType type, const Row& row, const QString& query,
                      const std::array<const QString*, N>& columns) {
    for (const QString* value : columns) {
        if (value != nullptr && value->toLower().contains(query)) {
            results.append(RawSearchResult{type, row, *value});
        }
    }
}

// The tags that contain the tag query, each with "#" in front, as one more result of the event.
void addTagMatch(QList<RawSearchResult>& results, const db::Event& event, const QString& tagQuery) {
    if (tagQuery.isEmpty()) {
        return;
    }
    QStringList picked;
    for (const QString& tag : SearchQueryOperations::decodeTags(event.tags)) {
        if (tag.toLower().contains(tagQuery)) {
            picked.append(QLatin1Char('#') + tag);
        }
    }
    if (!picked.isEmpty()) {
        results.append(RawSearchResult{SearchItemType::event, event, picked.join(QLatin1Char(' '))});
    }
}

// Reads the project's rows of one detail table and tests each with `match`.
template <typename Row, typename Match>
QList<RawSearchResult> searchDetailTable(db::Database& database, const db::Table<Row>& table, const QString& projectId,
                                         Match match) {
    QList<RawSearchResult> results;
    for (const Row& row : database.select(table, detailsOfProject(database, projectId), kSearchDetailOrder)) {
        match(results, row);
    }
    return results;
}

} // namespace

SearchQueryOperations::SearchQueryOperations(std::shared_ptr<db::Database> database)
    : m_database(std::move(database)), m_log(AppLogger::tag(QStringLiteral("SearchQueryOps"))) {}

QList<RawSearchResult> SearchQueryOperations::searchRaw(const QString& projectId, const QString& query) {
    m_log->d(QStringLiteral("Searching raw results"),
             Json{{"projectId", projectId}, {"query", query}, {"limit", kResultLimit}});
    const QString normalized = query.trimmed().toLower();
    if (normalized.isEmpty()) {
        return {};
    }
    db::Database& database = *m_database;

    const std::vector<db::Node> nodes =
        database.select(database.nodes(), db::Where::eq("project_id", projectId), kSearchNodeOrder);

    m_log->d(QStringLiteral("Searching in nodes"));
    QList<QList<RawSearchResult>> lists;
    QList<RawSearchResult> nodeResults;
    for (const db::Node& node : nodes) {
        addColumnMatches(nodeResults, SearchItemType::node, node, normalized, std::array{&node.name});
    }
    lists.append(std::move(nodeResults));

    if (!nodes.empty()) {
        // The tag test takes the query without one leading "#": "#pump" finds the tag "pump".
        const QString tagQuery = normalized.startsWith(QLatin1Char('#')) ? normalized.mid(1) : normalized;

        m_log->d(QStringLiteral("Searching in events"));
        lists.append(
            searchDetailTable(database, database.events(), projectId, [&](auto& results, const db::Event& row) {
                addColumnMatches(results, SearchItemType::event, row, normalized,
                                 std::array{&row.title, &row.description});
                addTagMatch(results, row, tagQuery);
            }));

        m_log->d(QStringLiteral("Searching in general data"));
        lists.append(searchDetailTable(database, database.generalDatas(), projectId,
                                       [&](auto& results, const db::GeneralData& row) {
                                           addColumnMatches(results, SearchItemType::generalData, row, normalized,
                                                            std::array{&row.key, &row.value});
                                       }));

        m_log->d(QStringLiteral("Searching in maintenance data"));
        lists.append(searchDetailTable(database, database.maintenanceDatas(), projectId,
                                       [&](auto& results, const db::MaintenanceData& row) {
                                           addColumnMatches(results, SearchItemType::maintenanceData, row, normalized,
                                                            std::array{&row.key, &row.value});
                                       }));

        m_log->d(QStringLiteral("Searching in remarks"));
        lists.append(
            searchDetailTable(database, database.remarks(), projectId, [&](auto& results, const db::Remark& row) {
                addColumnMatches(results, SearchItemType::remark, row, normalized, std::array{&row.remark});
            }));

        m_log->d(QStringLiteral("Searching in media data"));
        lists.append(
            searchDetailTable(database, database.mediaDatas(), projectId, [&](auto& results, const db::MediaData& row) {
                addColumnMatches(results, SearchItemType::mediaData, row, normalized, std::array{&row.name});
            }));

        m_log->d(QStringLiteral("Searching in performance data"));
        lists.append(searchDetailTable(database, database.performanceParameters(), projectId,
                                       [&](auto& results, const db::PerformanceParameter& row) {
                                           addColumnMatches(results, SearchItemType::performanceData, row, normalized,
                                                            std::array{&row.name});
                                       }));

        m_log->d(QStringLiteral("Searching in performance values"));
        lists.append(searchDetailTable(database, database.performanceValues(), projectId,
                                       [&](auto& results, const db::PerformanceValue& row) {
                                           const QString* description = row.description ? &*row.description : nullptr;
                                           addColumnMatches(results, SearchItemType::performanceValue, row, normalized,
                                                            std::array{&row.value, description});
                                       }));
    }

    QList<RawSearchResult> results = interleave(lists);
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
    for (const db::SqlParams& chunk : idChunks(ids)) {
        for (db::Node& node : m_database->select(m_database->nodes(), db::Where::isIn("id", chunk))) {
            nodes.append(std::move(node));
        }
    }
    return nodes;
}

QHash<QString, QString> SearchQueryOperations::getParentIdsByChildIds(const QSet<QString>& ids) {
    QHash<QString, QString> parents;
    // Each child falls into one chunk, so the last relation read per child is the last of all of its own.
    for (const db::SqlParams& chunk : idChunks(ids)) {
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
    QList<RawSearchResult> results;
    for (qsizetype index = 0; results.size() < limit; ++index) {
        bool took = false;
        for (const QList<RawSearchResult>& list : lists) {
            if (index < list.size()) {
                results.append(list[index]);
                took = true;
                if (results.size() >= limit) {
                    break;
                }
            }
        }
        if (!took) {
            break;
        }
    }
    return results;
}

} // namespace tovrin
