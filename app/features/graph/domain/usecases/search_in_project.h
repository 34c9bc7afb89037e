/*
 * Passes a project id and a query on to the search repository and answers its hits or its failure.
 */
#pragma once

#include "core/usecase/usecase.h"
#include "features/graph/domain/repositories/search_repository.h"

#include <memory>

namespace tovrin {

struct SearchInProjectParams {
    QString projectId;
    QString query;
    bool operator==(const SearchInProjectParams&) const = default;
};

// Searches one project's node names and node details.
class SearchInProject final : public Usecase<QList<SearchItem>, SearchInProjectParams> {
public:
    explicit SearchInProject(std::shared_ptr<SearchRepository> repository) : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<QList<SearchItem>>> call(SearchInProjectParams params) override {
        // The query goes on exactly as typed. Both arguments are strings, so their order matters
        // and the compiler would not catch a swap.
        return m_repository->search(std::move(params.projectId), std::move(params.query));
    }

private:
    std::shared_ptr<SearchRepository> m_repository;
};

} // namespace tovrin
