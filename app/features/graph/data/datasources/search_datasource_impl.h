/*
 * Forwards the five search reads unchanged to one shared SearchQueryOperations object, so results
 * and thrown errors reach the caller just as that object gives them. The class adds no caching or
 * error handling of its own. The function at the end hands it out as the abstract type, which
 * keeps callers independent of the concrete class.
 */
#pragma once

#include "features/graph/data/datasources/search_datasource.h"
#include "features/graph/data/operations/search_query_operations.h"

#include <memory>

namespace tovrin {

// Passes each call to the query operations.
class SearchDatasourceImpl final : public SearchDatasource {
public:
    explicit SearchDatasourceImpl(std::shared_ptr<SearchQueryOperations> queryOps) : m_queryOps(std::move(queryOps)) {}

    QList<RawSearchResult> searchRaw(const QString& projectId, const QString& query) override {
        return m_queryOps->searchRaw(projectId, query);
    }
    std::optional<db::Node> getNode(const QString& nodeId) override { return m_queryOps->getNode(nodeId); }
    std::optional<QString> getParentId(const QString& nodeId) override { return m_queryOps->getParentId(nodeId); }
    QList<db::Node> getNodesByIds(const QSet<QString>& ids) override { return m_queryOps->getNodesByIds(ids); }
    QHash<QString, QString> getParentIdsByChildIds(const QSet<QString>& ids) override {
        return m_queryOps->getParentIdsByChildIds(ids);
    }

private:
    // Each read dereferences this without a check, so it must not be null.
    std::shared_ptr<SearchQueryOperations> m_queryOps;
};

// The data source over the query operations.
inline std::shared_ptr<SearchDatasource> createSearchDatasource(std::shared_ptr<SearchQueryOperations> queryOps) {
    return std::make_shared<SearchDatasourceImpl>(std::move(queryOps));
}

} // namespace tovrin
