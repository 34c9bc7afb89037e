#pragma once

#include "core/presentation/state/cubit.h"
#include "core/shared/app_context/app_context_state.h"
#include "core/shared/logger/tagged_logger.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

// Holds the project the user has open, for code that works on "the current project" without being
// told which one (change records made without an explicit project). Lives for the whole run.
class AppContextCubit : public Cubit<AppContextState> {
public:
    explicit AppContextCubit(QObject* parent = nullptr);

    void setCurrentProject(const QString& projectId);
    void clearCurrentProject();

    std::optional<QString> currentProjectId() const { return state().context.currentProjectId; }

private:
    std::shared_ptr<TaggedLogger> m_logger;
};

} // namespace tovrin
