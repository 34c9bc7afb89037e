#include "core/shared/app_context/app_context_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

AppContextCubit::AppContextCubit(QObject* parent)
    : Cubit(AppContextState{}, parent), m_logger(AppLogger::tag(QStringLiteral("AppContextCubit"))) {}

void AppContextCubit::setCurrentProject(const QString& projectId) {
    m_logger->d(QStringLiteral("Setting current project"), Json{{"projectId", projectId}});
    // safeEmit: a screen that goes away during shutdown may still clear the project after the close.
    safeEmit(AppContextState{AppContext{projectId}});
}

void AppContextCubit::clearCurrentProject() {
    m_logger->d(QStringLiteral("Clearing current project"));
    safeEmit(AppContextState{});
}

} // namespace tovrin
