/*
 * Waits for completion events on the repository's background stream and finishes each such share
 * in a detached coroutine. That coroutine pins the joiner, refreshes discovery, sets the sync
 * baseline and finally shows a toast, in this order. A failing step is logged and the next one
 * still runs. The coroutine works on its own copies of the dependencies, the logger and the event,
 * so it shares no state with the listener that started it.
 */
#include "features/project_sharing/presentation/state/sharing_background_listener.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/project_sharing/domain/repositories/initial_sync_repository.h"
#include "features/project_sharing/domain/services/sync_completion_services.h"

#include <optional>

namespace tovrin {

namespace {

// Runs on after the listener is gone: it holds what it uses.
QCoro::Task<void> sharingBackgroundFinish(SharingBackgroundListener::Deps deps, std::shared_ptr<TaggedLogger> log,
                                          SyncCompleteEvent event) {
    // An empty peer id means the joiner is unknown; the completion steps get it as nullopt, not as
    // an empty id.
    const std::optional<QString> joinerId =
        event.peerDeviceId.isEmpty() ? std::nullopt : std::optional<QString>(event.peerDeviceId);
    const QString projectId = event.projectId;
    std::shared_ptr<ShareSyncCompletionService> completion;
    try {
        // An empty function, a null result and a throw all leave completion null, so the data
        // steps are skipped but the toast below is still tried.
        completion = deps.completion ? deps.completion() : nullptr;
    } catch (...) {
        log->w(QStringLiteral("Share completion service unavailable"), Json::object(),
               LogError(std::current_exception()));
    }
    if (completion) {
        // Each step guards itself; these guards only keep one escaped failure from stopping the rest.
        try {
            auto pin = completion->autoPinJoinerDevice(joinerId, projectId);
            co_await std::move(pin);
        } catch (...) {
            log->w(QStringLiteral("Failed to auto-pin peer device"), Json::object(),
                   LogError(std::current_exception()));
        }
        try {
            // The one step that is not awaited: it is a plain call between two tasks, so only what
            // it throws directly is caught here.
            completion->refreshDiscoveryAfterSharing(projectId);
        } catch (...) {
            log->w(QStringLiteral("Failed to update discovery after sharing"), Json::object(),
                   LogError(std::current_exception()));
        }
        try {
            auto baseline = completion->setSyncBaseline(joinerId, projectId);
            co_await std::move(baseline);
        } catch (...) {
            log->w(QStringLiteral("Failed to set sync baseline"), Json::object(), LogError(std::current_exception()));
        }
    } else {
        log->w(QStringLiteral("No share completion service — the joiner is not paired"),
               Json{{"projectId", projectId}});
    }

    // Asked only now, after the awaited steps, because the overlay can come or go while they run.
    // The data work is already done, so a missing overlay costs just the toast.
    if (!deps.overlayAvailable || !deps.overlayAvailable() || !deps.showSuccessToast) {
        log->w(QStringLiteral("Navigator overlay unavailable — cannot show toast"));
        co_return;
    }
    // Whole seconds, cut and not rounded: 2900 ms is shown as 2.
    const QString seconds = QString::number(std::chrono::duration_cast<std::chrono::seconds>(event.duration).count());
    log->i(QStringLiteral("Showing background sync complete toast"),
           Json{{"totalRows", event.rows},
                {"durationSeconds", std::chrono::duration_cast<std::chrono::seconds>(event.duration).count()}});
    deps.showSuccessToast(tr(QStringLiteral("syncComplete")), tr(QStringLiteral("syncCompletedMessage"),
                                                                 {{QStringLiteral("rows"), QString::number(event.rows)},
                                                                  {QStringLiteral("seconds"), seconds}}));
}

} // namespace

SharingBackgroundListener::SharingBackgroundListener(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_log(AppLogger::tag(QStringLiteral("SharingBackgroundListener"))) {
    // Without a repository there is no subscription, and the listener stays idle for its whole
    // life.
    if (!m_deps.repository) {
        return;
    }
    // The callback uses m_deps and m_log through this. m_subscription is declared after both and
    // so is destroyed before them; keep that order.
    m_subscription = m_deps.repository->backgroundSyncNotifications().listen([this](const InitialSyncEvent& event) {
        // Keeps an exception from travelling back into the stream that delivers the event.
        try {
            onEvent(event);
        } catch (...) {
            m_log->e(QStringLiteral("Background share event handling failed"), Json::object(),
                     LogError(std::current_exception()));
        }
    });
}

SharingBackgroundListener::~SharingBackgroundListener() = default;

void SharingBackgroundListener::onEvent(const InitialSyncEvent& event) {
    // Progress and other events pass through here too and are dropped.
    const auto* complete = std::get_if<SyncCompleteEvent>(&event);
    if (complete == nullptr) {
        return;
    }
    // The event is copied into the coroutine, since the reference is only good for this call.
    detach(sharingBackgroundFinish(m_deps, m_log, *complete), QStringLiteral("SharingBackgroundListener completion"));
}

} // namespace tovrin
