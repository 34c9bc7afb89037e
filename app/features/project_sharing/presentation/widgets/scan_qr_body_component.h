#pragma once

#include "core/util/scheduler.h"
#include "core/util/subscription.h"
#include "features/project_sharing/presentation/state/join_project_state.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tovrin {

class AppLifecycleEvents;
class JoinProjectCubit;
class ScanQrFlag;
class ScanQrOverlayComponent;
class ScanQrScreen;
class ScannerSelectorComponent;
class TaggedLogger;

// Watches the application's returns to the foreground (camera permission re-check) and the join's move
// to "no scanner", which sets the scanner-unavailable flag (nothing clears it during a visit).
class ScanQrCameraPermissionListener final : public QWidget {
    Q_OBJECT
public:
    ScanQrCameraPermissionListener(std::shared_ptr<JoinProjectCubit> cubit, ScanQrFlag* scannerUnavailable,
                                   std::shared_ptr<AppLifecycleEvents> lifecycle, QWidget* child,
                                   QWidget* parent = nullptr);

private:
    void onStateChanged();

    std::shared_ptr<JoinProjectCubit> m_cubit;
    QPointer<ScanQrFlag> m_scannerUnavailable;
    Subscription m_lifecycle;
    std::size_t m_lastIndex;
};

// Opens the failure dialogs for a rejection or an invalid code (one per run of such states, never while
// another dialog is open), and closes the screen with the project id once the join is complete: 2 s
// after completion, or as soon as the open dialog has closed.
class ScanQrResultListener final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCloseDelay{2000};

    struct Actions {
        std::function<void(const JoinProjectRejected&)> onRejected;
        std::function<void()> onInvalidQr;
        // Whether the screen is still shown, and leaving it with a project id.
        std::function<bool()> isShown;
        std::function<void(const QString&)> leaveWith;
    };

    ScanQrResultListener(std::shared_ptr<JoinProjectCubit> cubit, std::shared_ptr<Scheduler> scheduler,
                         ScanQrFlag* dialogOpen, Actions actions, QWidget* child, QWidget* parent = nullptr);
    ~ScanQrResultListener() override;

    bool failureShown() const { return m_failureShown; }
    bool closePending() const { return m_closeTimer.isActive() || static_cast<bool>(m_waitForDialog); }

private:
    void onStateChanged();
    void scheduleClose(const JoinProjectQrComplete& complete);
    void closeWith(const JoinProjectQrComplete& complete);
    void cancelPendingClose();

    std::shared_ptr<JoinProjectCubit> m_cubit;
    std::shared_ptr<Scheduler> m_scheduler;
    QPointer<ScanQrFlag> m_dialogOpen;
    Actions m_actions;
    std::shared_ptr<TaggedLogger> m_log;
    std::size_t m_lastIndex;
    bool m_failureShown = false;
    Timer m_closeTimer;
    QMetaObject::Connection m_waitForDialog;
};

// The scan screen's frame: an app bar (back, "logo"), a divider and, at most 480 wide, the listeners
// around the scanner slot with the overlay on top. Owns the dialog-open and scanner-unavailable flags.
class ScanQrBodyComponent final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxContentWidth = 480;

    ScanQrBodyComponent(ScanQrScreen* screen, QString deviceId, QString deviceName, QString userId,
                        QWidget* parent = nullptr);

    ScanQrFlag* dialogOpen() const { return m_dialogOpen; }
    ScanQrFlag* scannerUnavailable() const { return m_scannerUnavailable; }
    ScanQrOverlayComponent* overlay() const { return m_overlay; }
    ScannerSelectorComponent* scanner() const { return m_scanner; }
    ScanQrResultListener* resultListener() const { return m_resultListener; }
    QWidget* backButton() const { return m_back; }

    // The two actions the overlay offers.
    void scanFromImage();
    void showManualConnect();

private:
    QPointer<ScanQrScreen> m_screen;
    QString m_deviceId;
    QString m_deviceName;
    QString m_userId;
    ScanQrFlag* m_dialogOpen = nullptr;
    ScanQrFlag* m_scannerUnavailable = nullptr;
    QWidget* m_back = nullptr;
    ScanQrOverlayComponent* m_overlay = nullptr;
    ScannerSelectorComponent* m_scanner = nullptr;
    ScanQrResultListener* m_resultListener = nullptr;
};

} // namespace tovrin
