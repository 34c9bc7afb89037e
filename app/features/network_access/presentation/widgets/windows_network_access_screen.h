#pragma once

#include "core/util/scheduler.h"
#include "core/util/subscription.h"

#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <any>
#include <memory>
#include <optional>

class QStackedWidget;

namespace tovrin {

class AppLifecycleEvents;
class BaseAppBar;
class Loading;
class NetworkAccessBodyComponent;
class ServiceLocator;
class WindowsNetworkAccessCubit;

// The screen "/network-access": why peers cannot reach this device, a repair where the app can make
// one, and the way on without sync. It rechecks every 30 s and whenever the application comes back to
// the front, and leaves for `from` once access is open.
class WindowsNetworkAccessScreen final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRecheckInterval{30'000};

    struct Dependencies {
        // The application's one state holder; the screen does not close it.
        std::shared_ptr<WindowsNetworkAccessCubit> cubit;
        std::shared_ptr<Scheduler> scheduler;
        // Optional: without it the screen only rechecks on its timer.
        std::shared_ptr<AppLifecycleEvents> lifecycleEvents;

        static Dependencies fromRegistry(ServiceLocator& locator);
    };

    // `returnExtra` is the route data that came with the location the gate stood in for; it goes
    // back with the user to `from`.
    WindowsNetworkAccessScreen(Dependencies dependencies, std::optional<QString> from, std::any returnExtra = {},
                               QWidget* parent = nullptr);
    ~WindowsNetworkAccessScreen() override;

    const std::optional<QString>& from() const { return m_from; }
    NetworkAccessBodyComponent* body() const { return m_body; }
    Loading* loading() const { return m_loading; }
    BaseAppBar* appBar() const { return m_appBar; }

    // What the continue button does: dismiss the gate, then leave.
    QCoro::Task<void> continueWithoutSync();

private:
    void render();
    void onStateChanged();
    void leaveFor(const QString& location);
    void recheck();

    Dependencies m_dependencies;
    std::optional<QString> m_from;
    std::any m_returnExtra;
    BaseAppBar* m_appBar = nullptr;
    QStackedWidget* m_stack = nullptr;
    Loading* m_loading = nullptr;
    NetworkAccessBodyComponent* m_body = nullptr;
    Timer m_recheckTimer;
    Subscription m_lifecycleListener;
    bool m_leaving = false;
};

} // namespace tovrin
