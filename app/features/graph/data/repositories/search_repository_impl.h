#pragma once

#include "features/graph/data/datasources/search_datasource.h"
#include "features/graph/domain/repositories/search_repository.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

// What one search has learnt of the tree: node rows (none: the node does not exist) and parent ids
// (none: no parent). A cached none is known and not read again.
struct SearchTreeCache {
    QHash<QString, std::optional<db::Node>> nodes;
    QHash<QString, std::optional<QString>> parents;

    void clear() {
        nodes.clear();
        parents.clear();
    }
};

// Turns raw matches into hits with breadcrumbs. The ancestors of all hits are read one tree level per
// pass, two queries a pass, before any path is built; the paths then come from the cache. Relations
// come from peers and need not form a tree: the walks stop at an id met before, and a node under
// several parents follows the last relation read. Runs through RepositoryRequestHandler, so an error
// becomes the failure "Unexpected error occurred" and its text reaches only the log.
class SearchRepositoryImpl final : public SearchRepository {
public:
    explicit SearchRepositoryImpl(std::shared_ptr<SearchDatasource> datasource);

    QCoro::Task<FailureOr<QList<SearchItem>>> search(QString projectId, QString query) override;

    // The cache as the last search left it.
    const SearchTreeCache& cache() const { return *m_cache; }

private:
    std::shared_ptr<SearchDatasource> m_datasource;
    std::shared_ptr<SearchTreeCache> m_cache = std::make_shared<SearchTreeCache>();
};

std::shared_ptr<SearchRepository> createSearchRepository(std::shared_ptr<SearchDatasource> datasource);

} // namespace tovrin
