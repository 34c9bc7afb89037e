/*
 * Makes the other device the sync partner after a hand-over and refreshes the announced counts.
 * pinPartner stores the pin, notifies other devices, republishes the announcement and then turns
 * automatic sync on, in that order. Storage and discovery calls are awaited, while the two
 * notifications are detached and not waited for. Both public actions catch exceptions and log them
 * with texts from the caller, which is how the owner's and the joiner's logs differ.
 */
#include "features/project_sharing/data/services/sync_completion_steps.h"

#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_pin_changed_broadcaster.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "features/changelog_sync/domain/services/changelog_announcement_refresh_service.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

namespace tovrin {

SyncCompletionSteps::SyncCompletionSteps(SyncCompletionCollaborators collaborators, std::shared_ptr<TaggedLogger> log)
    : m_c(std::move(collaborators)), m_log(std::move(log)) {}

// No value and an empty list differ: refreshAnnouncedCounts falls back to its own project only
// when there is no announcement, not when the announcement lists no projects.
std::optional<QStringList> SyncCompletionSteps::announcedProjectIds() const {
    const std::optional<LocalDeviceInfo> info = m_c.discovery->currentAnnouncement();
    if (!info) {
        return std::nullopt;
    }
    return info->availableProjectIds();
}

QCoro::Task<void> SyncCompletionSteps::pinPartner(QString peerId, QString projectId, PinTexts texts) {
    // Nobody to pin: never a placeholder id.
    if (peerId.isEmpty()) {
        co_return;
    }
    try {
        // The global pin is compared for this log line only; whether a device counts as replaced
        // is decided below, within the scope being pinned.
        const std::optional<QString> global = m_c.pins->getPinnedDeviceId();
        if (global && *global != peerId) {
            m_log->i(texts.replacingPin, Json{{texts.peerKey, peerId}, {"previousPinnedDeviceId", *global}});
        }
        const std::optional<QString> scope = projectId.isEmpty() ? std::nullopt : std::optional<QString>(projectId);
        // Has to be read before the new pin is stored; afterwards it could return the new peer and
        // no replacement would be noticed.
        const std::optional<QString> previous =
            scope ? m_c.pins->getPinnedDeviceIdForProject(*scope) : m_c.pins->getPinnedDeviceId();
        if (scope) {
            auto pinning = m_c.pins->pinDeviceForProject(*scope, peerId);
            co_await std::move(pinning);
        } else {
            auto pinning = m_c.pins->pinDevice(peerId);
            co_await std::move(pinning);
        }
        // With "A" pinned before and "B" now, this is true and "A" is told. Pinning "B" again, or
        // pinning where nothing was pinned, gives false.
        const bool replaced = previous && !previous->isEmpty() && *previous != peerId;
        if (replaced && m_c.pairMessages) {
            // The revocation needs a project id. A global pin has none, so the first announced
            // project stands in; if none is announced, no message is sent.
            std::optional<QString> revokedProject = scope;
            if (!revokedProject) {
                const std::optional<QStringList> announced = announcedProjectIds();
                if (announced && !announced->isEmpty()) {
                    revokedProject = announced->first();
                }
            }
            if (revokedProject) {
                detach(m_c.pairMessages->sendPairRevoked(*revokedProject, QStringLiteral("switched"), *previous),
                       QStringLiteral("pair_revoked after a hand-over"));
            }
        }
        // A missing scope marks a global pin, and the previous device is passed on only if it was
        // really replaced.
        if (m_c.pinBroadcaster) {
            detach(m_c.pinBroadcaster->broadcastPinChanged(peerId, scope, replaced ? previous : std::nullopt),
                   QStringLiteral("pin broadcast after a hand-over"));
        }
        if (scope) {
            auto publishing = m_c.discovery->applyShareCompletionBatch(*scope, peerId);
            co_await std::move(publishing);
        } else {
            auto publishing = m_c.discovery->refreshAnnouncementWithPinnedDeviceId(peerId);
            co_await std::move(publishing);
        }
        auto refreshing = m_c.discovery->refreshPeerDiscovery();
        co_await std::move(refreshing);
        auto switching = m_c.pins->setAutoSyncEnabled(true);
        co_await std::move(switching);
        // Comes last, so automatic triggering restarts only after each awaited step above has
        // succeeded.
        m_c.autoTrigger->restart();
        m_log->i(texts.pinned, Json{{texts.peerKey, peerId}});
    } catch (...) {
        // Nothing is rolled back: if publishing fails, the pin stays stored but automatic sync is
        // not switched on here.
        m_log->w(texts.failed, Json{{"error", describeException(std::current_exception())}});
    }
}

void SyncCompletionSteps::refreshAnnouncedCounts(const QString& projectId, const QString& failedText) {
    if (projectId.isEmpty()) {
        return;
    }
    try {
        const QStringList projects = announcedProjectIds().value_or(QStringList{projectId});
        m_c.announcementRefresh->start(projects);
    } catch (...) {
        m_log->w(failedText, Json{{"error", describeException(std::current_exception())}});
    }
}

} // namespace tovrin
