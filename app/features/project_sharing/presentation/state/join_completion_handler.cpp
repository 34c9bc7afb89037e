/*
 * Runs the work that follows a completed project transfer, then shows the result. With the sync
 * feature on, the service calls are awaited one after another, each behind a wrapper that logs an
 * exception and carries on. Discovery is refreshed next, whether or not sync is on. The coroutine
 * then waits out the minimum display time and asks whether the join is still current before it
 * emits the completed state and runs the cleanup.
 */
#include "features/project_sharing/presentation/state/join_completion_handler.h"

#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/project_sharing/domain/services/sync_completion_services.h"

#include <exception>

namespace tovrin {

namespace {

// Awaits one completion step; what it throws is logged and the completion goes on.
template <typename Start>
QCoro::Task<void> joinCompletionStep(std::shared_ptr<TaggedLogger> log, QString failureMessage, QString step,
                                     Start start) {
    // The call that creates the task is inside the try as well, so a step that throws before its
    // first suspension is handled like one that fails while awaited.
    try {
        auto task = start();
        co_await std::move(task);
    } catch (...) {
        log->w(failureMessage, Json{{"step", step}}, LogError(std::current_exception()));
    }
}

QCoro::Task<void> joinCompletionRun(JoinCompletionHandler::Deps deps, JoinCompletionHandler::Emit emit,
                                    std::function<void()> cleanup, JoinCompletionHandler::Completion completion,
                                    std::function<bool()> stillCurrent) {
    const std::shared_ptr<TaggedLogger> log = deps.log;
    // An empty project id counts as missing and falls back to the offer's id; with neither, the
    // project is an empty string. completedState uses the same rule, so the state shown names the
    // project these steps worked on.
    const QString project = completion.projectId && !completion.projectId->isEmpty()
                                ? *completion.projectId
                                : (completion.offer ? completion.offer->projectId : QString());
    const std::shared_ptr<JoinSyncCompletionService> service = deps.service;

    if (deps.featureFlags->isEnabled(Feature::sync)) {
        // The offer's device id wins over the one from the acceptance. The result is still empty
        // when both are, which is why the steps that address the peer alone are guarded below.
        const QString owner = completion.offer && !completion.offer->ownerDeviceId.isEmpty()
                                  ? completion.offer->ownerDeviceId
                                  : completion.acceptedOwnerDeviceId;
        const QString acceptedOwner = completion.acceptedOwnerDeviceId;
        if (!owner.isEmpty()) {
            // The lambda captures locals by reference. They live in this coroutine's frame, and
            // the step is awaited before its block ends, so the references stay valid while it
            // runs.
            auto step = joinCompletionStep(log, QStringLiteral("Join completion step failed — continuing"),
                                           QStringLiteral("clearStaleBaselinesForPeer"),
                                           [&] { return service->clearStaleBaselinesForPeer(owner); });
            co_await std::move(step);
        }
        {
            // Without baselines the first regular sync sends the received project back; that costs time, not
            // data, so the owner is still pinned and the join still completes.
            auto step = joinCompletionStep(
                log, QStringLiteral("Failed to set sync baselines after initial transfer — completing the join"),
                QStringLiteral("setSyncBaselines"), [&] { return service->setSyncBaselines(acceptedOwner, project); });
            co_await std::move(step);
        }
        {
            auto step = joinCompletionStep(log, QStringLiteral("Join completion step failed — continuing"),
                                           QStringLiteral("autoPinOwnerDevice"),
                                           [&] { return service->autoPinOwnerDevice(owner, project); });
            co_await std::move(step);
        }
        if (!owner.isEmpty()) {
            auto step = joinCompletionStep(log, QStringLiteral("Join completion step failed — continuing"),
                                           QStringLiteral("seedPairingBaselines"),
                                           [&] { return service->seedPairingBaselines(owner); });
            co_await std::move(step);
        }
    }
    // This is a plain call, not a task, so it has its own try instead of the step wrapper. A
    // failure here must not stop the result from being shown.
    try {
        service->refreshDiscoveryAfterImport(project);
    } catch (...) {
        log->w(QStringLiteral("Failed to update discovery after import"), Json{}, LogError(std::current_exception()));
    }

    const JoinProjectQrComplete state = JoinCompletionHandler::completedState(completion);
    if (completion.syncStartTime) {
        const auto elapsed = deps.wallClock->now().difference(*completion.syncStartTime);
        if (elapsed < JoinCompletionHandler::kMinimumTransferDisplay) {
            // Only the remainder is waited: if the transfer began 400 ms ago, rest is 1500 - 400 =
            // 1100 ms. Time spent in the steps above counts too, so slow steps shorten the wait or
            // remove it. Rounding up keeps a fraction of a millisecond from ending the wait early.
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(
                DateTime::Duration(JoinCompletionHandler::kMinimumTransferDisplay) - elapsed);
            auto wait = deps.scheduler->delay(rest);
            co_await std::move(wait);
        }
    }
    // Asked after the last suspension, because the user can leave during any await above. The
    // steps already done are kept, but neither the state nor the cleanup follows.
    if (!stillCurrent()) {
        log->i(QStringLiteral("Join completion finished after the join was left — nothing shown"));
        co_return;
    }
    emit(state);
    cleanup();
}

} // namespace

JoinCompletionHandler::JoinCompletionHandler(Deps deps, Emit emit, std::function<void()> cleanup)
    : m_deps(std::move(deps)), m_emit(std::move(emit)), m_cleanup(std::move(cleanup)) {}

QCoro::Task<void> JoinCompletionHandler::handleSyncComplete(Completion completion, std::function<bool()> stillCurrent) {
    // The free coroutine takes its arguments by value, so its frame owns copies of the
    // dependencies and callbacks and goes on working if this handler is destroyed.
    return joinCompletionRun(m_deps, m_emit, m_cleanup, std::move(completion), std::move(stillCurrent));
}

JoinProjectQrComplete JoinCompletionHandler::completedState(const Completion& completion) {
    JoinProjectQrComplete state;
    state.projectId = completion.projectId && !completion.projectId->isEmpty()
                          ? *completion.projectId
                          : (completion.offer ? completion.offer->projectId : QString());
    state.projectName = completion.offer ? completion.offer->projectName : QString();
    // The name sent with the acceptance is preferred to the one in the offer; with neither, the
    // field keeps its default.
    if (!completion.acceptedOwnerDeviceName.isEmpty()) {
        state.ownerDeviceName = completion.acceptedOwnerDeviceName;
    } else if (completion.offer) {
        state.ownerDeviceName = completion.offer->ownerDeviceName;
    }
    state.rowCount = completion.event.rows;
    state.duration = completion.event.duration;
    return state;
}

} // namespace tovrin
