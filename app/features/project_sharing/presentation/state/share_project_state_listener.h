#pragma once

#include "core/util/subscription.h"
#include "features/project_sharing/presentation/state/share_project_state.h"

#include <QString>

#include <functional>

namespace tovrin {

class ShareProjectCubit;

// The share dialog's reactions to its holder's states: a toast, then closing the dialog, once the
// transfer began, completed, failed or the joiner went. A run of progress states reacts once.
class ShareProjectStateListener {
public:
    struct Toast {
        bool isError = false;
        QString title;
        QString message;
        bool operator==(const Toast&) const = default;
    };
    // Shows a toast; the dialog passes the application's toasts.
    using ShowToast = std::function<void(const Toast& toast)>;
    // Closes the dialog: after the current frame, when it is still shown and the router can go back.
    using CloseDialog = std::function<void()>;

    // A device id longer than this is shown as its first characters and "...".
    static constexpr qsizetype kShortDeviceIdLength = 12;

    ShareProjectStateListener(ShowToast showToast, CloseDialog closeDialog);

    // Follows the holder's states from its current one on (the holder must outlive the listener or be
    // closed first).
    void listenTo(const ShareProjectCubit& cubit);
    // One new state.
    void onState(const ShareProjectState& next);

    static QString shortenDeviceId(const QString& deviceId);

private:
    ShowToast m_showToast;
    CloseDialog m_closeDialog;
    ShareProjectState m_previous;
    Subscription m_subscription;
};

} // namespace tovrin
