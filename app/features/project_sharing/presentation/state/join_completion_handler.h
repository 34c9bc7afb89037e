#pragma once

#include "core/util/date_time.h"
#include "features/project_sharing/domain/entities/initial_sync_event.h"
#include "features/project_sharing/domain/entities/qr_payload.h"
#include "features/project_sharing/presentation/state/join_project_state.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class FeatureFlagService;
class JoinSyncCompletionService;
class Scheduler;
class TaggedLogger;
class WallClock;

// Finishes a join once the project has arrived: the owner becomes this device's sync partner for it, the
// announcement names the project, and the result is shown, never sooner than 1.5 s after the transfer
// display began. A failing step is logged and the rest still runs, so the user always sees the project.
class JoinCompletionHandler {
public:
    using Emit = std::function<void(JoinProjectState)>;

    static constexpr std::chrono::milliseconds kMinimumTransferDisplay{1500};

    struct Deps {
        std::shared_ptr<JoinSyncCompletionService> service;
        std::shared_ptr<FeatureFlagService> featureFlags;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<WallClock> wallClock;
        std::shared_ptr<TaggedLogger> log;
    };

    // What the completion works with, taken from the join's working data.
    struct Completion {
        std::optional<QrPayload> offer;
        SyncCompleteEvent event;
        std::optional<QString> projectId;
        QString acceptedOwnerDeviceId;
        QString acceptedOwnerDeviceName;
        std::optional<DateTime> syncStartTime;
    };

    // `emit` and `cleanup` must be safe to call after their owner is gone; they are called only while
    // `stillCurrent` holds (a cancelled join shows nothing).
    JoinCompletionHandler(Deps deps, Emit emit, std::function<void()> cleanup);

    // Runs without touching this object after its first suspension.
    QCoro::Task<void> handleSyncComplete(Completion completion, std::function<bool()> stillCurrent);

    static JoinProjectQrComplete completedState(const Completion& completion);

private:
    Deps m_deps;
    Emit m_emit;
    std::function<void()> m_cleanup;
};

} // namespace tovrin
