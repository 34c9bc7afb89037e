/*
 * Puts together the paired-devices page: a bar with a title and two buttons, a body that draws the
 * cubit's state, and a listener that turns notices into toasts and refreshes the peer list on a
 * timer. Work is started on the cubit as detached tasks, and results come back through its
 * stateChanged signal, which makes the body render again. The screen fills in a missing scheduler
 * and clock before it builds its children, renders the present state, and only then starts the
 * cubit's init and the listener. On destruction the order is listener, signal connections, cubit.
 */
#include "features/synced_devices/presentation/widgets/synced_devices_manage_screen.h"

#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/infrastructure/routing/synced_devices_route_data.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/toast_type.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/overloaded.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/synced_devices/presentation/state/synced_devices_cubit.h"
#include "features/synced_devices/presentation/widgets/synced_devices_ids.h"
#include "features/synced_devices/presentation/widgets/synced_devices_loaded_body.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {
constexpr int kSyncedDevicesBarInset = 8;
constexpr int kSyncedDevicesBarTitleGap = 8;
} // namespace

SyncedDevicesRefreshButton::SyncedDevicesRefreshButton(qreal iconSize, std::function<void()> onTap, QColor tint,
                                                       QWidget* parent)
    // The base draws the hover, ripple and focus ring; the icon is drawn here, turned.
    : SvgIconButton(iconSize, QString(), std::move(onTap), tint, 6, parent), m_iconTint(tint) {}

// The value is kept as given, without clamping, and takes effect at the next paint: 0.25 draws the
// icon turned by 90 degrees.
void SyncedDevicesRefreshButton::setTurns(qreal turns) {
    m_turns = turns;
    update();
}

// The base paints first so that the icon lies above its hover and ripple.
void SyncedDevicesRefreshButton::paintEvent(QPaintEvent* event) {
    SvgIconButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isEnabled()) {
        // The dimming applies to this painter, so it fades the icon and leaves what the base has
        // drawn as it is.
        painter.setOpacity(0.38);
    }
    // QRectF gives the true middle, where the integer QRect::center() would round: for a 36 by 36
    // button it is (18, 18), not (17, 17). Turning about the rounded point would make the icon
    // wobble.
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.rotate(360.0 * m_turns);
    painter.translate(-centre);
    SvgIconRenderer::paint(painter, QLatin1String(kIcon), QRectF(padding(), padding(), iconSize(), iconSize()),
                           m_iconTint);
}

SyncedDevicesManageAppBar::SyncedDevicesManageAppBar(const QString& title, std::shared_ptr<Scheduler> scheduler,
                                                     QWidget* parent)
    : QWidget(parent), m_turn(std::move(scheduler)) {
    setObjectName(QLatin1String(SyncedDevicesIds::kAppBar));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    const AppColorTokens& tokens = widgetColorTokens(parent);

    m_close = new SvgIconButton(
        kIconSize, QLatin1String(kCloseIcon), [this] { Q_EMIT closeRequested(); }, tokens.textPrimary, 6, this);
    m_close->setObjectName(QLatin1String(SyncedDevicesIds::kClose));
    m_close->setAccessibleName(tovrin::tr(QStringLiteral("close")));
    m_close->setToolTip(m_close->accessibleName());

    m_refresh = new SyncedDevicesRefreshButton(
        kIconSize,
        [this] {
            // The turn starts before the signal goes out, so the tap is answered at once, whatever
            // the receiver does with it.
            animateRefresh();
            Q_EMIT refreshRequested();
        },
        tokens.textPrimary, this);
    m_refresh->setObjectName(QLatin1String(SyncedDevicesIds::kRefresh));
    m_refresh->setAccessibleName(tovrin::tr(QStringLiteral("syncedDevicesRefresh")));
    m_refresh->setToolTip(m_refresh->accessibleName());

    m_title = new QLabel(title, this);
    m_title->setObjectName(QLatin1String(SyncedDevicesIds::kTitle));
    // A project's name may hold characters that look like markup; plain text shows them as they
    // are.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(Font().s16().w600().toFont(font()));
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_title->setPalette(palette);
    setAccessibleName(title);

    setTabOrder(m_close, m_refresh);
    // Needs both buttons and the title to exist, as does each resizeEvent, which calls it again.
    relayout();
}

// A call during a running turn sets the icon back to 0 and starts over. The progress is linear
// over 800 ms, so 200 ms in, the value is 0.25 and the icon stands at 90 degrees.
void SyncedDevicesManageAppBar::animateRefresh() {
    ++m_refreshAnimations;
    m_refresh->setTurns(0);
    // The callback holds a weak pointer, so a frame that arrives after the button is gone does
    // nothing.
    QPointer<SyncedDevicesRefreshButton> button(m_refresh);
    m_turn.start(kRefreshTurn, QEasingCurve(QEasingCurve::Linear), [button](qreal value) {
        if (button) {
            // A full turn ends where it started.
            button->setTurns(value >= 1.0 ? 0.0 : value);
        }
    });
}

QSize SyncedDevicesManageAppBar::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), kHeight);
}

void SyncedDevicesManageAppBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Places the children by hand: the buttons at the two edges, centred vertically, and the title
// between them.
void SyncedDevicesManageAppBar::relayout() {
    const QSize close = m_close->sizeHint();
    const QSize refresh = m_refresh->sizeHint();
    m_close->setGeometry(kSyncedDevicesBarInset, (height() - close.height()) / 2, close.width(), close.height());
    m_refresh->setGeometry(width() - kSyncedDevicesBarInset - refresh.width(), (height() - refresh.height()) / 2,
                           refresh.width(), refresh.height());
    // The same margin is kept on both sides, taken from the wider button, so the title stays
    // centred in the bar even when the buttons differ. With buttons 36 wide it is 8 + 36 + 8 = 52,
    // which leaves 296 for the title in a bar of 400; a bar narrower than 104 gives it width 0
    // rather than a negative one.
    const int side = kSyncedDevicesBarInset + std::max(close.width(), refresh.width()) + kSyncedDevicesBarTitleGap;
    m_title->setGeometry(side, 0, std::max(0, width() - 2 * side), height());
}

void SyncedDevicesManageAppBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), widgetColorTokens(this).surface);
}

SyncedDevicesNotificationListener::SyncedDevicesNotificationListener(QWidget* view,
                                                                     std::shared_ptr<SyncedDevicesCubit> cubit,
                                                                     QPointer<SyncedDevicesManageAppBar> appBar,
                                                                     std::shared_ptr<Scheduler> scheduler,
                                                                     std::shared_ptr<AppLifecycleEvents> lifecycle)
    : QObject(view), m_view(view), m_cubit(std::move(cubit)), m_appBar(std::move(appBar)),
      m_scheduler(std::move(scheduler)), m_lifecycle(std::move(lifecycle)) {
    // Only the lifecycle is followed from here on; the notices and the timer wait for start().
    // Without lifecycle events nothing ever pauses the timer.
    if (m_lifecycle) {
        m_lifecycleListener =
            m_lifecycle->addListener([this](AppLifecycleState state) { onLifecycle(static_cast<int>(state)); });
    }
}

// The three callbacks capture a bare `this`, so they are cancelled before the members they use go
// away.
SyncedDevicesNotificationListener::~SyncedDevicesNotificationListener() {
    m_lifecycleListener.cancel();
    m_timer.cancel();
    m_notifications.cancel();
}

// Safe to call again: the old subscription is dropped first, so a notice isn't shown twice.
// Subscribing comes before the first refresh, so that notices raised by that refresh are caught.
void SyncedDevicesNotificationListener::start() {
    m_notifications.cancel();
    if (m_cubit) {
        m_notifications = m_cubit->notifications().listen(
            [this](const SyncedDevicesNotification& notification) { show(notification); });
    }
    startAutoRefresh();
}

// Refreshes at once and then once per period, at 0 s, 30 s, 60 s and so on. Without a scheduler
// there is just the first refresh.
void SyncedDevicesNotificationListener::startAutoRefresh() {
    m_timer.cancel();
    tick();
    if (m_scheduler) {
        m_timer = m_scheduler->periodic(kRefreshPeriod, [this] { tick(); });
    }
}

// Does nothing once the view is gone or the cubit is closed, and such calls aren't counted in
// m_ticks. The timer itself keeps running.
void SyncedDevicesNotificationListener::tick() {
    if (!m_view || !m_cubit || m_cubit->isClosed()) {
        return;
    }
    ++m_ticks;
    if (m_appBar) {
        m_appBar->animateRefresh();
    }
    detachWithHolder(m_cubit, m_cubit->autoRefreshPeers(), QStringLiteral("SyncedDevices.autoRefresh"));
}

// Each state other than resumed stops the timer. Leaving at 45 s and returning at 100 s gives a
// refresh at 100 s and the next at 130 s. A second resumed while the timer runs is ignored, so it
// neither refreshes again nor shifts the period.
void SyncedDevicesNotificationListener::onLifecycle(int state) {
    if (static_cast<AppLifecycleState>(state) == AppLifecycleState::resumed) {
        if (!m_timer.isActive() && m_view) {
            startAutoRefresh();
        }
        return;
    }
    m_timer.cancel();
}

// The heading comes back already translated; the message is the device's name for a rejected or
// revoked pairing and empty for the other toasts. There is no catch-all handler, so a new kind of
// notice fails to compile until it gets a case here.
std::optional<SyncedDevicesNotificationListener::ToastText>
SyncedDevicesNotificationListener::toastFor(const SyncedDevicesNotification& notification) {
    const auto device = [](const QString& name) { return TrArgs{{QStringLiteral("device"), name}}; };
    return std::visit(
        Overloaded{
            [](const PairThrottledNotification&) -> std::optional<ToastText> {
                return ToastText{tovrin::tr(QStringLiteral("pairThrottled")), QString()};
            },
            [&](const PairRequestTimedOutNotification& n) -> std::optional<ToastText> {
                return ToastText{tovrin::tr(QStringLiteral("pairRequestTimedOut"), device(n.device)), QString()};
            },
            [&](const PairRequestRejectedNotification& n) -> std::optional<ToastText> {
                return ToastText{tovrin::tr(pairRejectedTitleKey(n.reason), device(n.device)), n.device};
            },
            [&](const PairRevokedByPeerNotification& n) -> std::optional<ToastText> {
                return ToastText{tovrin::tr(QStringLiteral("pairRevokedByPeer"), device(n.device)), n.device};
            },
            // The application-wide listener shows it.
            [](const PeerOnOldBuildNotification&) -> std::optional<ToastText> { return std::nullopt; },
        },
        notification);
}

void SyncedDevicesNotificationListener::show(const SyncedDevicesNotification& notification) {
    if (!m_view) {
        return;
    }
    if (const std::optional<ToastText> text = toastFor(notification)) {
        AppToast::show(m_view.data(), text->message, text->heading, ToastType::warning, m_view.data());
    }
}

// Whatever isn't registered keeps its default: sync stays on and the pointers stay null. The
// screen's constructor later replaces a null scheduler or clock, but works without a cubit or
// lifecycle events.
SyncedDevicesManageScreen::Dependencies
SyncedDevicesManageScreen::Dependencies::fromRegistry(ServiceLocator& locator, const SyncedDevicesRouteData* route) {
    Dependencies dependencies;
    if (route != nullptr) {
        // An empty id or name counts as absent, so the optional stays unset and the title falls
        // back to the general one instead of being blank.
        if (!route->projectId.isEmpty()) {
            dependencies.projectId = route->projectId;
        }
        if (!route->projectName.isEmpty()) {
            dependencies.projectName = route->projectName;
        }
    }
    if (locator.isRegistered<SyncedDevicesCubit>()) {
        // The project's id is handed to the locator as an argument, so it has to be read from the
        // route before this.
        dependencies.cubit = locator.get<SyncedDevicesCubit>(dependencies.projectId);
    }
    if (locator.isRegistered<FeatureFlagService>()) {
        dependencies.syncEnabled = locator.get<FeatureFlagService>()->isEnabled(Feature::sync);
    }
    dependencies.projectNames = syncedDevicesProjectNamesFromRegistry(locator);
    if (locator.isRegistered<Scheduler>()) {
        dependencies.scheduler = locator.get<Scheduler>();
    }
    if (locator.isRegistered<WallClock>()) {
        dependencies.wallClock = locator.get<WallClock>();
    }
    if (locator.isRegistered<AppLifecycleEvents>()) {
        dependencies.lifecycle = locator.get<AppLifecycleEvents>();
    }
    return dependencies;
}

SyncedDevicesManageScreen::SyncedDevicesManageScreen(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)) {
    setObjectName(QLatin1String(SyncedDevicesIds::kScreen));
    // The visible title prefers the project's name, while the accessible name stays the general
    // title and the project goes into the description.
    const QString title = m_dependencies.projectName.value_or(tovrin::tr(QStringLiteral("syncedDevicesManageTitle")));
    setAccessibleName(tovrin::tr(QStringLiteral("syncedDevicesManageTitle")));
    setAccessibleDescription(m_dependencies.projectName.value_or(QString()));
    // Must come before the bar, body and listener are made, since each takes its own copy of the
    // scheduler.
    if (!m_dependencies.scheduler) {
        m_dependencies.scheduler = ScheduledAnimation::schedulerOr(nullptr);
    }
    if (!m_dependencies.wallClock) {
        m_dependencies.wallClock = std::make_shared<SystemWallClock>();
    }
    const AppColorTokens& tokens = widgetColorTokens(parent);

    m_appBar = new SyncedDevicesManageAppBar(title, m_dependencies.scheduler, this);
    connect(m_appBar, &SyncedDevicesManageAppBar::closeRequested, this, &SyncedDevicesManageScreen::backRequested);
    connect(m_appBar, &SyncedDevicesManageAppBar::refreshRequested, this, &SyncedDevicesManageScreen::refresh);

    SyncedDevicesBodyComponent::Dependencies body;
    body.cubit = m_dependencies.cubit;
    body.syncEnabled = m_dependencies.syncEnabled;
    body.projectNames = m_dependencies.projectNames;
    body.scheduler = m_dependencies.scheduler;
    body.wallClock = m_dependencies.wallClock;
    m_body = new SyncedDevicesBodyComponent(std::move(body), this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    column->addWidget(m_body, 1);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tokens.surface);
    setPalette(palette);

    m_listener = new SyncedDevicesNotificationListener(this, m_dependencies.cubit, QPointer(m_appBar),
                                                       m_dependencies.scheduler, m_dependencies.lifecycle);
    if (const std::shared_ptr<SyncedDevicesCubit>& cubit = m_dependencies.cubit) {
        // The signal reports only later changes, so the present state is drawn by hand first. The
        // connection is made before init() starts, so that no change made by init() is missed.
        m_body->render(cubit->state());
        connect(cubit.get(), &CubitBase::stateChanged, m_body, [this] {
            if (!m_dependencies.cubit->isClosed()) {
                m_body->render(m_dependencies.cubit->state());
            }
        });
        detachWithHolder(cubit, cubit->init(), QStringLiteral("SyncedDevices.init"));
    }
    m_listener->start();
}

SyncedDevicesManageScreen::~SyncedDevicesManageScreen() {
    // As a child it would otherwise live until the base destructor, after the screen's own members
    // are gone. Deleting it here stops its timer and subscriptions before the cubit closes.
    delete m_listener;
    m_listener = nullptr;
    if (const std::shared_ptr<SyncedDevicesCubit>& cubit = m_dependencies.cubit) {
        disconnect(cubit.get(), nullptr, this, nullptr);
        // The render connection has the body as its receiver, so disconnecting the screen alone
        // would leave it in place. The body outlives m_dependencies, which that lambda reads.
        disconnect(cubit.get(), nullptr, m_body, nullptr);
        if (!cubit->isClosed()) {
            // The detached task holds its own share of the cubit, so closing can finish after the
            // screen is gone.
            detachWithHolder(cubit, cubit->close(), QStringLiteral("SyncedDevices.close"));
        }
    }
}

// Serves the bar's button, which has already started the icon's turn by itself.
void SyncedDevicesManageScreen::refresh() {
    if (m_dependencies.cubit && !m_dependencies.cubit->isClosed()) {
        detachWithHolder(m_dependencies.cubit, m_dependencies.cubit->refreshPeerList(),
                         QStringLiteral("SyncedDevices.refresh"));
    }
}

void SyncedDevicesManageScreen::keyPressEvent(QKeyEvent* event) {
    // The platform's refresh shortcut may differ from F5, as on macOS, so F5 is tested separately
    // and works everywhere.
    if (event->key() == Qt::Key_F5 || event->matches(QKeySequence::Refresh)) {
        // The key doesn't pass through the bar's button, so the turn is started here. The refresh
        // goes through the body and not refresh(), so it shows the pull indicator and is ignored
        // while another pull runs.
        m_appBar->animateRefresh();
        m_body->pullToRefresh();
        event->accept();
        return;
    }
    // Other keys go to the base, which leaves them unaccepted so that a parent can still handle
    // them.
    QWidget::keyPressEvent(event);
}

} // namespace tovrin
