#pragma once

#include "features/project_sharing/domain/entities/initial_sync_event.h"
#include "features/project_sharing/presentation/state/share_project_state.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class ShareSyncCompletionService;
class TaggedLogger;

// Finishes a share the dialog still watches: the joiner becomes the project's sync partner, then the
// completed state is built. The event's own joiner and project are not read; the dialog's are.
class ShareProjectCompletionHandler {
public:
    explicit ShareProjectCompletionHandler(std::shared_ptr<ShareSyncCompletionService> completion);

    // Never fails: the completion service logs its own failures, and one that escapes anyway is logged here.
    QCoro::Task<ShareProjectComplete> handle(SyncCompleteEvent event, std::optional<QString> joinerDeviceId,
                                             QString joinerName, QString projectId) const;

private:
    std::shared_ptr<ShareSyncCompletionService> m_completion;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
