/*
 * Shows the network access gate and leaves it once access is open or the user continues without
 * sync. The cubit holds the state: the timer and the application's return to the front ask it to
 * recheck, and its state changes come back through onStateChanged, which redraws and may leave. A
 * blocked state gets a freshly built body, any other state the loading page. Both ways out end in
 * leaveFor, which navigates at most once. Callbacks that can outlive the screen hold a QPointer
 * and do nothing after it is gone.
 */
#include "features/network_access/presentation/widgets/windows_network_access_screen.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/controls/loading.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/network_access/domain/network_access_gate.h"
#include "features/network_access/presentation/state/windows_network_access_cubit.h"
#include "features/network_access/presentation/widgets/network_access_body_component.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tovrin {

// The cubit and the scheduler are fetched unconditionally, as the constructor dereferences both.
// Only the lifecycle events are looked up first, and stay null when not registered.
WindowsNetworkAccessScreen::Dependencies
WindowsNetworkAccessScreen::Dependencies::fromRegistry(ServiceLocator& locator) {
    Dependencies dependencies;
    dependencies.cubit = locator.get<WindowsNetworkAccessCubit>();
    dependencies.scheduler = locator.get<Scheduler>();
    if (locator.isRegistered<AppLifecycleEvents>()) {
        dependencies.lifecycleEvents = locator.get<AppLifecycleEvents>();
    }
    return dependencies;
}

WindowsNetworkAccessScreen::WindowsNetworkAccessScreen(Dependencies dependencies, std::optional<QString> from,
                                                       std::any returnExtra, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)), m_from(std::move(from)),
      m_returnExtra(std::move(returnExtra)) {
    // The cubit is connected before the first render, so a later change reaches onStateChanged.
    // The state it already has sends no signal to this screen, which is why the constructor
    // renders and tests for open access itself.
    setObjectName(QStringLiteral("windowsNetworkAccessScreen"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tokens.background);
    setPalette(palette);

    const QString logo = tovrin::tr(QStringLiteral("logo"));
    QLabel* title = styledLabel(logo, Font().w700().s18().toFont(font()), tokens.textPrimary,
                                QStringLiteral("networkAccessAppBarTitle"), nullptr);
    title->setAccessibleName(logo);
    BaseAppBar::Options options;
    options.title = title;
    options.showDrawerButton = false;
    options.leadingWidth = 0;
    options.toolbarHeight = 56;
    m_appBar = new BaseAppBar(options, this);

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("networkAccessDivider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, tokens.borderLight);
    divider->setPalette(dividerPalette);

    m_stack = new QStackedWidget(this);
    m_loading = new Loading(m_stack);
    m_loading->setAccessibleName(tovrin::tr(QStringLiteral("networkAccessTitle")));
    m_stack->addWidget(m_loading);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_appBar);
    layout->addWidget(divider);
    layout->addWidget(m_stack, 1);

    WindowsNetworkAccessCubit* cubit = m_dependencies.cubit.get();
    connect(cubit, &CubitBase::stateChanged, this, &WindowsNetworkAccessScreen::onStateChanged);
    // Only reports the failure; neither the page shown nor the navigation depends on this signal.
    connect(cubit, &WindowsNetworkAccessCubit::preferenceWriteFailed, this, [this] {
        AppToast::show(this, tovrin::tr(QStringLiteral("networkAccessPreferenceNotSaved")),
                       tovrin::tr(QStringLiteral("networkAccessTitle")), ToastType::error);
    });

    // The scheduler and the lifecycle source are shared and may live longer than the screen, so
    // their callbacks hold a guarded pointer and not a bare one.
    QPointer<WindowsNetworkAccessScreen> guard(this);
    m_recheckTimer = m_dependencies.scheduler->periodic(kRecheckInterval, [guard] {
        if (guard) {
            guard->recheck();
        }
    });
    if (m_dependencies.lifecycleEvents) {
        m_lifecycleListener = m_dependencies.lifecycleEvents->addListener([guard](AppLifecycleState lifecycleState) {
            if (lifecycleState == AppLifecycleState::resumed && guard) {
                guard->recheck();
            }
        });
    }
    render();
    // Takes the same exit as a dismissal and shows no "granted" toast, since the user never saw a
    // block here.
    if (cubit->state().is<NetworkAccessOpen>()) {
        // Nothing to explain: opened directly while peers can reach us.
        leaveFor(NetworkAccessGate::exitLocationAfterDismissal(m_from));
    }
}

// The cubit lives on in other hands. Cutting its signals here, along with the timer and the
// listener, keeps callbacks from reaching the screen while its members are being destroyed.
WindowsNetworkAccessScreen::~WindowsNetworkAccessScreen() {
    m_recheckTimer.cancel();
    m_lifecycleListener.cancel();
    disconnect(m_dependencies.cubit.get(), nullptr, this, nullptr);
}

void WindowsNetworkAccessScreen::recheck() {
    detach(m_dependencies.cubit->recheck(), QStringLiteral("WindowsNetworkAccessScreen recheck"));
}

// Renders first, so an open state has already switched to the loading page when the toast appears.
// The m_leaving test keeps a repeated open state, or one arriving after the user chose to
// continue, from showing the toast again. A missing or empty `from` leads to "/".
void WindowsNetworkAccessScreen::onStateChanged() {
    render();
    if (m_dependencies.cubit->state().is<NetworkAccessOpen>() && !m_leaving) {
        AppToast::show(this, tovrin::tr(QStringLiteral("networkAccessGranted")),
                       tovrin::tr(QStringLiteral("networkAccessTitle")), ToastType::success);
        leaveFor(m_from && !m_from->isEmpty() ? *m_from : QStringLiteral("/"));
    }
}

// Rebuilds the whole body on each blocked state instead of updating the old one. For other states
// the last body stays in the stack behind the loading page until the next blocked state replaces
// it.
void WindowsNetworkAccessScreen::render() {
    const NetworkAccessBlocked* blocked = m_dependencies.cubit->state().as<NetworkAccessBlocked>();
    if (blocked == nullptr) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    QPointer<WindowsNetworkAccessScreen> guard(this);
    auto* body = new NetworkAccessBodyComponent(
        *blocked,
        [guard] {
            if (guard) {
                detach(guard->m_dependencies.cubit->repair(), QStringLiteral("WindowsNetworkAccessScreen repair"));
            }
        },
        [guard] {
            if (guard) {
                detach(guard->continueWithoutSync(), QStringLiteral("WindowsNetworkAccessScreen continue"));
            }
        },
        m_stack);
    // The new body becomes current before the old one goes. Removing the current page first would
    // make the stack switch to another page in between.
    m_stack->addWidget(body);
    m_stack->setCurrentWidget(body);
    // Deleted later: the button whose press led here may still be on the stack.
    if (m_body != nullptr) {
        // removeWidget takes the page out of the stack but does not delete it; it remains a child
        // until deleteLater takes effect.
        m_stack->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
}

// The screen may be destroyed while the dismissal is awaited. The guard and the cubit pointer are
// locals of the coroutine, so they outlast it; after the await, members are reached only through
// the guard. If the dismissal throws, the leave is skipped and the exception passes to the
// returned task.
QCoro::Task<void> WindowsNetworkAccessScreen::continueWithoutSync() {
    QPointer<WindowsNetworkAccessScreen> guard(this);
    const std::shared_ptr<WindowsNetworkAccessCubit> cubit = m_dependencies.cubit;
    auto dismissal = cubit->continueWithoutSync();
    co_await std::move(dismissal);
    if (guard) {
        guard->leaveFor(NetworkAccessGate::exitLocationAfterDismissal(guard->m_from));
    }
}

// The first call wins: m_leaving is never reset, so a recheck that opens access during a dismissal
// cannot navigate a second time.
void WindowsNetworkAccessScreen::leaveFor(const QString& location) {
    if (m_leaving) {
        return;
    }
    m_leaving = true;
    // The route data belongs to `from` alone. With `from` "/a", leaving for "/a" carries it, while
    // leaving for "/" passes an empty value.
    std::any extra = (m_from && location == *m_from) ? m_returnExtra : std::any();
    // On a later turn: the navigation replaces this screen, which may still be inside a signal or a press.
    QPointer<WindowsNetworkAccessScreen> guard(this);
    QMetaObject::invokeMethod(
        this,
        [guard, location, extra = std::move(extra)]() mutable {
            if (!guard) {
                return;
            }
            AppRouter* router = AppRouter::of(guard);
            if (router == nullptr) {
                AppLogger::tag(QStringLiteral("NetworkAccess"))
                    ->w(QStringLiteral("No router to leave the network access gate"), Json{{"location", location}});
                return;
            }
            router->go(location, std::move(extra));
        },
        Qt::QueuedConnection);
}

} // namespace tovrin
