/*
 * Compares each new dialog state with the one before it and, for the states that end the dialog's
 * job, builds a toast, shows it and then closes the dialog. Other states only update the
 * remembered one. The comparison exists because a transfer emits a syncing state per progress
 * step, and only the first of a run may react.
 */
#include "features/project_sharing/presentation/state/share_project_state_listener.h"

#include "core/util/translations.h"
#include "features/project_sharing/presentation/state/share_project_cubit.h"

#include <optional>

namespace tovrin {

namespace {

QString shareListenerWholeSeconds(std::chrono::milliseconds duration) {
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

} // namespace

ShareProjectStateListener::ShareProjectStateListener(ShowToast showToast, CloseDialog closeDialog)
    : m_showToast(std::move(showToast)), m_closeDialog(std::move(closeDialog)) {}

// An id of 12 characters is returned whole; one of 13 becomes its first 12 plus "...", so the
// result can be longer than the input.
QString ShareProjectStateListener::shortenDeviceId(const QString& deviceId) {
    if (deviceId.size() <= kShortDeviceIdLength) {
        return deviceId;
    }
    return deviceId.left(kShortDeviceIdLength) + QStringLiteral("...");
}

void ShareProjectStateListener::listenTo(const ShareProjectCubit& cubit) {
    // Set before subscribing: if the transfer is already running at this point, its next progress
    // state counts as a continuation and shows no toast.
    m_previous = cubit.state();
    m_subscription = cubit.stream().listen([this](const ShareProjectState& state) { onState(state); });
}

void ShareProjectStateListener::onState(const ShareProjectState& next) {
    // Only the directly preceding state counts, so a paused or reconnecting state in between ends
    // the run and the next syncing state reacts again.
    const bool stillSyncing = m_previous.is<ShareProjectSyncing>() && next.is<ShareProjectSyncing>();
    // Stored before the early return and before the callbacks, so that a state arriving while they
    // run is compared with this one.
    m_previous = next;
    if (stillSyncing) {
        return;
    }
    std::optional<Toast> toast;
    if (const auto* syncing = next.as<ShareProjectSyncing>()) {
        toast = Toast{false, tr(QStringLiteral("syncStartedTitle")),
                      tr(QStringLiteral("sendingToDevice"),
                         {{QStringLiteral("deviceName"), syncing->deviceName},
                          {QStringLiteral("deviceId"), shortenDeviceId(syncing->joinerDeviceId)}})};
    } else if (const auto* complete = next.as<ShareProjectComplete>()) {
        toast = Toast{false, tr(QStringLiteral("syncComplete")),
                      tr(QStringLiteral("syncCompletedInTime"),
                         {{QStringLiteral("deviceName"), complete->deviceName},
                          {QStringLiteral("seconds"), shareListenerWholeSeconds(complete->duration)}})};
    } else if (const auto* failed = next.as<ShareProjectError>()) {
        toast = Toast{true, tr(QStringLiteral("error")), failed->message};
    } else if (const auto* gone = next.as<ShareProjectJoinerDisconnected>()) {
        toast =
            Toast{true, tr(QStringLiteral("deviceDisconnected")),
                  tr(QStringLiteral("joinerDeclinedSharing"), {{QStringLiteral("deviceName"), gone->deviceName},
                                                               {QStringLiteral("projectName"), gone->projectName}})};
    }
    if (!toast) {
        return;
    }
    if (m_showToast) {
        m_showToast(*toast);
    }
    // Comes last, and no member is read after it.
    if (m_closeDialog) {
        m_closeDialog();
    }
}

} // namespace tovrin
