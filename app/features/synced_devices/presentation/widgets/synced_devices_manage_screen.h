#pragma once

#include "core/presentation/state/scheduled_animation.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/util/scheduler.h"
#include "core/util/subscription.h"
#include "features/synced_devices/domain/entities/synced_devices_notification.h"
#include "features/synced_devices/presentation/widgets/synced_devices_confirmations.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace tovrin {

class AppLifecycleEvents;
class ServiceLocator;
class SyncedDevicesBodyComponent;
class SyncedDevicesCubit;
struct SyncedDevicesRouteData;
class WallClock;

// The refresh icon of the paired-devices bar, drawn turned by the bar's rotation.
class SyncedDevicesRefreshButton final : public SvgIconButton {
    Q_OBJECT
public:
    static constexpr const char* kIcon = "assets/icons/refresh-cw-05.svg";

    SyncedDevicesRefreshButton(qreal iconSize, std::function<void()> onTap, QColor tint, QWidget* parent = nullptr);

    // Turns, 0 … 1 for one full turn.
    qreal turns() const { return m_turns; }
    void setTurns(qreal turns);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_turns = 0;
    QColor m_iconTint;
};

// The bar of the paired-devices screen: close on the left, the project's name (or the screen's title) and
// the refresh button, whose icon makes one 800 ms turn for each refresh.
class SyncedDevicesManageAppBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 48;
    static constexpr int kIconSize = 24;
    static constexpr std::chrono::milliseconds kRefreshTurn{800};
    static constexpr const char* kCloseIcon = "assets/icons/x.svg";

    SyncedDevicesManageAppBar(const QString& title, std::shared_ptr<Scheduler> scheduler, QWidget* parent = nullptr);

    // One turn of the refresh icon from the start.
    void animateRefresh();
    bool isRefreshTurning() const { return m_turn.isRunning(); }
    int refreshAnimations() const { return m_refreshAnimations; }

    SvgIconButton* closeButton() const { return m_close; }
    SyncedDevicesRefreshButton* refreshButton() const { return m_refresh; }
    QLabel* titleLabel() const { return m_title; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void closeRequested();
    void refreshRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    SvgIconButton* m_close;
    SyncedDevicesRefreshButton* m_refresh;
    QLabel* m_title;
    ScheduledAnimation m_turn;
    int m_refreshAnimations = 0;
};

// Shows the holder's pairing notices as warning toasts and refreshes the peer list: once at once, then
// every 30 s, only while the application is in front; on return to the front it refreshes at once.
class SyncedDevicesNotificationListener final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRefreshPeriod{30000};

    SyncedDevicesNotificationListener(QWidget* view, std::shared_ptr<SyncedDevicesCubit> cubit,
                                      QPointer<SyncedDevicesManageAppBar> appBar, std::shared_ptr<Scheduler> scheduler,
                                      std::shared_ptr<AppLifecycleEvents> lifecycle);
    ~SyncedDevicesNotificationListener() override;

    // (Re)subscribes to the notices and starts the automatic refresh.
    void start();
    bool isRefreshTimerRunning() const { return m_timer.isActive(); }
    int ticks() const { return m_ticks; }

    // The heading key and the second line of a notice's toast; none for notices this screen leaves to
    // the application-wide listener.
    struct ToastText {
        QString heading;
        QString message;
    };
    static std::optional<ToastText> toastFor(const SyncedDevicesNotification& notification);

private:
    void startAutoRefresh();
    void tick();
    void onLifecycle(int state);
    void show(const SyncedDevicesNotification& notification);

    QPointer<QWidget> m_view;
    std::shared_ptr<SyncedDevicesCubit> m_cubit;
    QPointer<SyncedDevicesManageAppBar> m_appBar;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<AppLifecycleEvents> m_lifecycle;
    Subscription m_notifications;
    Subscription m_lifecycleListener;
    Timer m_timer;
    int m_ticks = 0;
};

// The page of the route "/synced-devices": the devices on the network for the project (or the whole
// device), pairing, unpairing and automatic sync. It makes its own state holder and closes it when it
// goes.
class SyncedDevicesManageScreen final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        std::optional<QString> projectId;
        std::optional<QString> projectName;
        // Made for this screen; closed with it.
        std::shared_ptr<SyncedDevicesCubit> cubit;
        bool syncEnabled = true;
        SyncedDevicesProjectNameLookup projectNames;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<const WallClock> wallClock;
        // Absent: the refresh runs as if the application stayed in front.
        std::shared_ptr<AppLifecycleEvents> lifecycle;

        // Null route: the device-wide view.
        static Dependencies fromRegistry(ServiceLocator& locator, const SyncedDevicesRouteData* route);
    };

    explicit SyncedDevicesManageScreen(Dependencies dependencies, QWidget* parent = nullptr);
    ~SyncedDevicesManageScreen() override;

    SyncedDevicesManageAppBar* appBar() const { return m_appBar; }
    SyncedDevicesBodyComponent* body() const { return m_body; }
    SyncedDevicesNotificationListener* listener() const { return m_listener; }
    const std::shared_ptr<SyncedDevicesCubit>& cubit() const { return m_dependencies.cubit; }

Q_SIGNALS:
    // The router pops the page; outside one whoever shows the screen closes it.
    void backRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    Dependencies m_dependencies;
    SyncedDevicesManageAppBar* m_appBar;
    SyncedDevicesBodyComponent* m_body;
    SyncedDevicesNotificationListener* m_listener;
};

} // namespace tovrin
