/*
 * Runs the project search and publishes its progress as SearchState values. A search is logged
 * first, then a blank query ends it at SearchInitial, while any other goes to executeUseCase with
 * callbacks that build the loading, loaded and error states.
 */
#include "features/graph/presentation/state/search_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/graph/domain/usecases/search_in_project.h"

namespace tovrin {

namespace {

const QString kSearchCubitTag = QStringLiteral("SearchCubit");

} // namespace

SearchCubit::SearchCubit(std::shared_ptr<SearchInProject> searchInProject, QObject* parent)
    : BaseCubitImpl<SearchState>(SearchInitial{}, parent), m_searchInProject(std::move(searchInProject)),
      m_log(AppLogger::tag(kSearchCubitTag)) {}

// Both strings are taken by value so that the coroutine frame owns them across suspension,
// whatever happens to the caller's arguments.
QCoro::Task<void> SearchCubit::search(QString projectId, QString query) {
    AppLogger::userAction()->i(
        QStringLiteral("Search performed"),
        Json{{"action", "filter"}, {"entity", "search"}, {"details", Json{{"projectId", projectId}, {"query", query}}}},
        kSearchCubitTag);
    m_log->d(QStringLiteral("Searching"), Json{{"projectId", projectId}, {"query", query}});
    // Trimming serves this test only: " ab " is searched, and later reported in SearchLoaded, with
    // its spaces.
    if (query.trimmed().isEmpty()) {
        safeEmit(SearchInitial{});
        co_return;
    }
    auto task = executeUseCase([](const QString& message) { return SearchState(SearchError{message}); },
                               [] { return SearchState(SearchLoading{}); },
                               [query](const QList<SearchItem>& results) {
                                   return SearchState(SearchLoaded{results, query});
                               },
                               [useCase = m_searchInProject, projectId, query] {
                                   return useCase->call(SearchInProjectParams{projectId, query});
                               });
    co_await std::move(task);
}

void SearchCubit::clear() {
    // Clearing an already initial state emits nothing.
    if (state().is<SearchInitial>()) {
        return;
    }
    safeEmit(SearchInitial{});
}

} // namespace tovrin
