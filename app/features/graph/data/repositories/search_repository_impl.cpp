#include "features/graph/data/repositories/search_repository_impl.h"

#include "core/domain/entities/graph_node_type.h"
#include "core/error/handling/repository_request_handler.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/validation/text_sanitizer.h"
#include "core/util/json.h"

#include <QSet>
#include <QStringList>

namespace tovrin {

namespace {

// Loads the hits' nodes and all their ancestors into the cache, one level per pass.
void prefetchAncestors(SearchDatasource& datasource, SearchTreeCache& cache, const QSet<QString>& hitNodeIds) {
    QSet<QString> pending;
    for (const QString& id : hitNodeIds) {
        if (!cache.nodes.contains(id)) {
            pending.insert(id);
        }
    }
    while (!pending.isEmpty()) {
        QHash<QString, db::Node> rows;
        for (db::Node& node : datasource.getNodesByIds(pending)) {
            const QString id = node.id;
            rows.insert(id, std::move(node));
        }
        for (const QString& id : pending) {
            const auto row = rows.constFind(id);
            cache.nodes.insert(id, row == rows.cend() ? std::nullopt : std::optional<db::Node>(*row));
        }
        const QHash<QString, QString> parents = datasource.getParentIdsByChildIds(pending);
        for (const QString& id : pending) {
            const auto parent = parents.constFind(id);
            cache.parents.insert(id, parent == parents.cend() ? std::nullopt : std::optional<QString>(*parent));
        }
        // Every id read so far is in the node cache, so a cycle ends the loop here.
        QSet<QString> next;
        for (const QString& parentId : parents) {
            if (!cache.nodes.contains(parentId) && !hitNodeIds.contains(parentId)) {
                next.insert(parentId);
            }
        }
        pending = std::move(next);
    }
}

// Node names from the top of the tree down to the node; empty when the node does not exist. Misses of
// the cache are read one by one and cached.
QStringList searchBreadcrumbs(SearchDatasource& datasource, SearchTreeCache& cache, const QString& nodeId) {
    QStringList breadcrumbs;
    QSet<QString> visited;
    std::optional<QString> current = nodeId;
    while (current && !visited.contains(*current)) {
        const QString id = *current;
        visited.insert(id);
        auto node = cache.nodes.constFind(id);
        if (node == cache.nodes.cend()) {
            node = cache.nodes.insert(id, datasource.getNode(id));
        }
        if (!node->has_value()) {
            break;
        }
        breadcrumbs.prepend(TextSanitizer::singleLine((*node)->name));
        auto parent = cache.parents.constFind(id);
        if (parent == cache.parents.cend()) {
            parent = cache.parents.insert(id, datasource.getParentId(id));
        }
        current = *parent;
    }
    return breadcrumbs;
}

// The node type as the search reads a stored type text; a text that names no type gives none.
NodeType searchNodeTypeOf(const QString& storedType) {
    return nodeTypeFromString(graphNodeTypeValue(graphNodeTypeFromString(storedType)));
}

QList<SearchItem> buildSearchItems(SearchDatasource& datasource, SearchTreeCache& cache,
                                   const QList<RawSearchResult>& results) {
    QSet<QString> hitNodeIds;
    for (const RawSearchResult& result : results) {
        hitNodeIds.insert(result.nodeId());
    }
    prefetchAncestors(datasource, cache, hitNodeIds);

    QList<SearchItem> items;
    items.reserve(results.size());
    for (const RawSearchResult& result : results) {
        SearchItem item;
        // A hit is shown on one line, whatever the stored text holds.
        item.matchedText = TextSanitizer::singleLine(result.matchedText);
        item.type = result.type;
        item.nodeId = result.nodeId();
        item.breadcrumbs = searchBreadcrumbs(datasource, cache, item.nodeId);
        item.entityId = result.entityId();
        if (const db::Node* node = std::get_if<db::Node>(&result.row)) {
            item.nodeType = searchNodeTypeOf(node->type);
        }
        items.append(std::move(item));
    }
    return items;
}

} // namespace

SearchRepositoryImpl::SearchRepositoryImpl(std::shared_ptr<SearchDatasource> datasource)
    : m_datasource(std::move(datasource)) {}

QCoro::Task<FailureOr<QList<SearchItem>>> SearchRepositoryImpl::search(QString projectId, QString query) {
    AppLogger::repository()->d(QStringLiteral("Searching nodes"), Json{{"projectId", projectId}, {"query", query}});
    return handleRepositoryRequest<QList<SearchItem>>(
        [datasource = m_datasource, cache = m_cache, projectId, query]() -> QCoro::Task<QList<SearchItem>> {
            cache->clear();
            const QList<RawSearchResult> results = datasource->searchRaw(projectId, query);
            co_return buildSearchItems(*datasource, *cache, results);
        });
}

std::shared_ptr<SearchRepository> createSearchRepository(std::shared_ptr<SearchDatasource> datasource) {
    return std::make_shared<SearchRepositoryImpl>(std::move(datasource));
}

} // namespace tovrin
