#pragma once

#include "features/project_sharing/domain/entities/initial_sync_event.h"
#include "features/project_sharing/domain/entities/qr_payload.h"
#include "features/project_sharing/presentation/state/share_project_state.h"

#include <memory>
#include <optional>

namespace tovrin {

class TaggedLogger;
class WallClock;

// Turns one transfer event of the owner session into the share dialog's next state (none: the state
// stays). The completion event is not handled here.
class ShareProjectEventHandler {
public:
    explicit ShareProjectEventHandler(std::shared_ptr<const WallClock> wallClock);

    // joinerName is already resolved (the joiner's name, or the text for an unknown device).
    std::optional<ShareProjectState> handle(const std::optional<QrPayload>& offer, const ShareProjectState& current,
                                            const InitialSyncEvent& event, const std::optional<QString>& joinerId,
                                            const QString& projectName, const QString& joinerName) const;

    // The event's class name ("ChunkProgressEvent").
    static QString eventTypeName(const InitialSyncEvent& event);

private:
    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
