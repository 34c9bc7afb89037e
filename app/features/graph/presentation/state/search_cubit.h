#pragma once

#include "core/presentation/state/base_cubit_impl.h"
#include "features/graph/presentation/state/search_state.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class SearchInProject;
class TaggedLogger;

// The project screen's search: one per opening of the screen. Searches are not cancelled; when two
// overlap, each emits its own outcome and the last to finish wins.
class SearchCubit final : public BaseCubitImpl<SearchState> {
    Q_OBJECT
public:
    explicit SearchCubit(std::shared_ptr<SearchInProject> searchInProject, QObject* parent = nullptr);

    // A blank query goes back to SearchInitial; any other runs through SearchLoading to SearchLoaded or
    // SearchError. Logged as a user action.
    QCoro::Task<void> search(QString projectId, QString query);
    // Back to SearchInitial.
    void clear();

private:
    std::shared_ptr<SearchInProject> m_searchInProject;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
