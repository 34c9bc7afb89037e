/*
 * Does the follow-up work of a finished share and then builds its completed state. Pinning the
 * joiner's device is awaited first, then discovery is refreshed, and setting the sync baseline is
 * awaited last. An exception in one step skips the steps after it but is only logged, so the
 * completed state is still returned.
 */
#include "features/project_sharing/presentation/state/share_project_completion_handler.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "features/project_sharing/domain/services/sync_completion_services.h"

namespace tovrin {

ShareProjectCompletionHandler::ShareProjectCompletionHandler(std::shared_ptr<ShareSyncCompletionService> completion)
    : m_completion(std::move(completion)), m_log(AppLogger::tag(QStringLiteral("ShareProjectCubit"))) {}

QCoro::Task<ShareProjectComplete> ShareProjectCompletionHandler::handle(SyncCompleteEvent event,
                                                                        std::optional<QString> joinerDeviceId,
                                                                        QString joinerName, QString projectId) const {
    // Held here: the handler's owner may be gone before the work ends.
    const std::shared_ptr<ShareSyncCompletionService> completion = m_completion;
    const std::shared_ptr<TaggedLogger> log = m_log;
    // The cast drops fractions, so 2.9 seconds are logged as 2; the returned state keeps the full
    // duration.
    log->i(QStringLiteral("Sync complete"),
           Json{{"rowCount", event.rows},
                {"duration", std::chrono::duration_cast<std::chrono::seconds>(event.duration).count()}});
    // An empty id becomes none, so the service sees a single form of a missing joiner. The
    // returned state turns none back into an empty string.
    if (joinerDeviceId && joinerDeviceId->isEmpty()) {
        joinerDeviceId.reset();
    }
    try {
        auto pin = completion->autoPinJoinerDevice(joinerDeviceId, projectId);
        co_await std::move(pin);
        completion->refreshDiscoveryAfterSharing(projectId);
        auto baseline = completion->setSyncBaseline(joinerDeviceId, projectId);
        co_await std::move(baseline);
    } catch (...) {
        log->w(QStringLiteral("Share completion failed"), Json{{"projectId", projectId}},
               LogError(std::current_exception()));
    }
    co_return ShareProjectComplete{event.rows, event.duration, joinerDeviceId.value_or(QString()),
                                   std::move(joinerName)};
}

} // namespace tovrin
