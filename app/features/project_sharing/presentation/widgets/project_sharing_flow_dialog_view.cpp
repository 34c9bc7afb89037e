/*
 * Shows the manual connection panel in an overlay route and delivers one result for it. open()
 * creates view and route, starts the opening animation and queues the clipboard fill, while the
 * constructor wires the form handler and the content's actions to this view. Each cubit state
 * change goes to the content first and then to the handler, which may schedule a close.
 * closeWith(), finishClosed() and the destructor are the ways out, and each completes the
 * completer only if that has not happened yet. Once m_closing is set, further states are ignored.
 */
#include "features/project_sharing/presentation/widgets/project_sharing_flow_dialog_view.h"

#include "core/infrastructure/desktop/desktop_services.h"
#include "core/presentation/state/scheduled_animation.h"
#include "core/presentation/util/overlay_route.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/project_sharing/presentation/state/join_project_cubit.h"
#include "features/project_sharing/presentation/state/manual_connect_form_parser.h"
#include "features/project_sharing/presentation/widgets/connection_text_form_field_widget.h"
#include "features/project_sharing/presentation/widgets/flow_dialog_content_component.h"
#include "features/project_sharing/presentation/widgets/flow_dialog_form_step_component.h"
#include "features/project_sharing/presentation/widgets/sharing_animation_constants.h"
#include "features/project_sharing/presentation/widgets/sharing_transform_effect.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin {

// The animation takes the scheduler from m_deps, not from the moved-from parameter, so m_deps must
// stay declared before m_routeAnimation.
ProjectSharingFlowDialogView::ProjectSharingFlowDialogView(Deps deps, Completer<std::optional<QString>> completer,
                                                           QString deviceId, QString deviceName, QString userId)
    : m_deps(std::move(deps)), m_completer(std::move(completer)),
      m_routeAnimation(std::make_unique<ScheduledAnimation>(m_deps.scheduler)) {
    setObjectName(QStringLiteral("ProjectSharingFlowDialogComponent"));
    setAccessibleName(tovrin::tr(QStringLiteral("manualConnect")));

    ManualConnectFormHandler::Deps handlerDeps;
    handlerDeps.cubit = m_deps.cubit;
    handlerDeps.scheduler = m_deps.scheduler;
    handlerDeps.wallClock = m_deps.wallClock;
    // m_content is still null at this point; the lambda reads it only when called. With no form
    // step on screen, validation fails and nothing is submitted.
    handlerDeps.validateForm = [this] {
        FlowDialogFormStepComponent* form = m_content->form();
        return form != nullptr && form->validate();
    };
    handlerDeps.fieldValues = [this] { return m_values; };
    handlerDeps.closeDialog = [this](std::optional<QString> result) { closeWith(std::move(result)); };
    handlerDeps.isShown = [this] { return isShown(); };
    m_handler = std::make_unique<ManualConnectFormHandler>(std::move(handlerDeps), std::move(deviceId),
                                                           std::move(deviceName), std::move(userId));

    FlowDialogActions actions;
    actions.submit = [this] { m_handler->submit(); };
    actions.close = [this] { m_handler->close(); };
    actions.retry = [this] { m_handler->retryConnection(); };
    actions.editDetails = [this] { m_handler->goBackToForm(); };
    actions.cancel = [this] { m_handler->cancelAndReset(); };
    // Started and not awaited: the steps follow the states that come of it.
    actions.join = [cubit = m_deps.cubit] { detach(cubit->confirmJoin()); };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_content = new FlowDialogContentComponent(
        std::move(actions), [this](FlowDialogFormStepComponent* form) { adoptForm(form); }, m_deps.syncFeatureOn, this);
    layout->addWidget(m_content);

    // The signal reports only later changes, so the current state is applied by hand. It goes to
    // the content alone, not to the handler.
    m_content->setState(m_deps.cubit->state());
    m_stateConnection = connect(m_deps.cubit.get(), &CubitBase::stateChanged, this, [this] { followState(); });
}

ProjectSharingFlowDialogView::~ProjectSharingFlowDialogView() {
    // Disconnected by hand because the QObject base drops its connections only after this class's
    // members, the handler among them, have been destroyed.
    disconnect(m_stateConnection);
    m_routeAnimation->stop();
    m_handler->dispose();
    // Gone without a close (the window went): the opener still gets its answer.
    if (!m_completer.isCompleted()) {
        m_completer.complete(std::nullopt);
    }
}

Completer<std::optional<QString>> ProjectSharingFlowDialogView::open(QWidget* window, Deps deps, QString deviceId,
                                                                     QString deviceName, QString userId) {
    Completer<std::optional<QString>> completer;
    // These four are required, and the caller gets an immediate answer of none if one is null. The
    // desktop services may be null.
    if (window == nullptr || deps.cubit == nullptr || deps.scheduler == nullptr || deps.wallClock == nullptr) {
        completer.complete(std::nullopt);
        return completer;
    }
    auto* view = new ProjectSharingFlowDialogView(std::move(deps), completer, std::move(deviceId),
                                                  std::move(deviceName), std::move(userId));
    // Wrapped text makes the height depend on the width, so a first placement with height 0 yields
    // the width and a second one uses the height wanted at that width.
    const auto place = [](const QSize& overlaySize, const QWidget& panel) {
        const QRect wide = placement(overlaySize, 0);
        const int wanted = panel.hasHeightForWidth() ? panel.heightForWidth(wide.width()) : panel.sizeHint().height();
        return placement(overlaySize, wanted);
    };
    auto* route =
        new OverlayRoute(window, view, place, QColor(0, 0, 0, qRound(255 * kBarrierOpacity)), kCornerRadius, 6);
    route->setObjectName(QStringLiteral("manualConnectDialog"));
    route->setAccessibleName(view->accessibleName());
    // A tap beside the dialog must not throw away what was typed or a running join.
    route->setBarrierDismissible(false);
    // Set before the route is shown, as isShown() and the closing animation rely on it.
    view->m_route = route;
    // Reached by Escape as well as by the done() call that ends the closing animation.
    QObject::connect(route, &QDialog::finished, view, [view] { view->finishClosed(); });
    // Started before show(), so the panel is already at its starting scale and opacity when it
    // first appears.
    view->runRouteAnimation(true);
    route->show();
    // After the first frame, while still shown.
    QMetaObject::invokeMethod(
        view, [view] { view->autoFillFromClipboard(); }, Qt::QueuedConnection);
    return completer;
}

// In a 1000 by 700 window the side is (1000 - 480) / 2 = 260 and the width 480; content 400 high
// has 700 - 24 - 24 = 652 available and starts at 24 + 252 / 2 = 150. A window 400 wide falls back
// to a side of 16 and a width of 368. Odd widths round the side down, so 1001 gives a width of
// 481.
QRect ProjectSharingFlowDialogView::placement(const QSize& windowSize, int contentHeight) {
    const int side = std::max((windowSize.width() - kMaxWidth) / 2, kMinSideInset);
    // No system bars on the desktop: the top safe area is zero.
    const int top = std::max(0 + kTopSafeAreaGap, kTopInset);
    const int width = std::max(windowSize.width() - 2 * side, 0);
    // Kept at 0 or above, because std::clamp requires an upper bound that is not below the lower
    // one.
    const int available = std::max(windowSize.height() - top - kBottomInset, 0);
    const int height = std::clamp(contentHeight, 0, available);
    return QRect(side, top + (available - height) / 2, width, height);
}

// Looked up each time instead of being stored, since the widget owns its effect; null when there
// is none or it is of another type.
SharingTransformEffect* ProjectSharingFlowDialogView::routeEffect() const {
    return qobject_cast<SharingTransformEffect*>(graphicsEffect());
}

bool ProjectSharingFlowDialogView::isShown() const {
    return !m_closing && m_route != nullptr && isVisible();
}

QString ProjectSharingFlowDialogView::fieldText(ConnectionFieldSlot slot) const {
    return m_values.of(slot);
}

void ProjectSharingFlowDialogView::setFieldText(ConnectionFieldSlot slot, const QString& text) {
    if (FlowDialogFormStepComponent* form = m_content->form()) {
        // The form's change signal brings the value back here.
        form->setFieldText(slot, text);
    }
    // Stored here as well, so the text is kept while no form step exists and appears when the next
    // one is adopted.
    m_values.of(slot) = text;
}

void ProjectSharingFlowDialogView::adoptForm(FlowDialogFormStepComponent* form) {
    // A new form step shows the values typed so far, and every edit is kept here.
    for (ConnectionFieldSlot slot :
         {ConnectionFieldSlot::ip, ConnectionFieldSlot::port, ConnectionFieldSlot::accessCode}) {
        // Filled before connecting, so restoring a text does not come back as an edit.
        form->setFieldText(slot, m_values.of(slot));
        connect(form->field(slot), &ConnectionTextFormFieldWidget::textChangedByAnyone, this,
                [this, slot](const QString& text) { m_values.of(slot) = text; });
    }
}

void ProjectSharingFlowDialogView::followState() {
    if (m_closing) {
        return;
    }
    // One copy serves both calls, so content and handler see the same state even if the cubit
    // moves on in between.
    const JoinProjectState state = m_deps.cubit->state();
    m_content->setState(state);
    m_handler->handleStateChange(state);
}

void ProjectSharingFlowDialogView::autoFillFromClipboard() {
    // This runs from a queued call, and the dialog may have been closed since it was posted.
    if (!isShown() || m_deps.desktop == nullptr) {
        return;
    }
    runGuarded(QStringLiteral("manual connection clipboard auto-fill"),
               [this] { ManualConnectFormParser::tryAutoFillFromClipboard(*this, *m_deps.desktop); });
}

// Progress runs linearly from 0 to 1 in both directions, and closing mirrors it. Halfway through
// opening, OutCubic gives 0.875 and a scale of 0.92 + 0.08 * 0.875 = 0.99; halfway through
// closing, InCubic gives 0.125 and a scale of 0.93.
void ProjectSharingFlowDialogView::runRouteAnimation(bool opening) {
    SharingTransformEffect* effect = SharingTransformEffect::on(this);
    const auto apply = [this, opening](qreal progress) {
        SharingTransformEffect* target = routeEffect();
        if (target == nullptr) {
            return;
        }
        // Opening: fade with ease-out, scale with ease-out cubic; closing runs back with ease-in and
        // ease-in cubic.
        const qreal value = opening ? progress : 1 - progress;
        const qreal fade = opening ? SharingAnimationConstants::easeOut().valueForProgress(value)
                                   : SharingAnimationConstants::easeIn().valueForProgress(value);
        const qreal grow = opening ? QEasingCurve(QEasingCurve::OutCubic).valueForProgress(value)
                                   : QEasingCurve(QEasingCurve::InCubic).valueForProgress(value);
        target->setOpacity(fade);
        target->setScale(kStartScale + (1 - kStartScale) * grow);
    };
    // Sets the starting look at once instead of waiting for the first animation step.
    if (effect != nullptr) {
        apply(0);
    }
    // The animation's own curve is linear because fade and scale each apply their own easing to
    // the progress.
    m_routeAnimation->start(kRouteDuration, QEasingCurve(QEasingCurve::Linear), apply, [this, opening] {
        if (!opening && m_route != nullptr) {
            // The dialog code carries no meaning here, since the result has already gone through
            // the completer. done() emits finished, which leads to finishClosed().
            m_route->done(QDialog::Rejected);
        }
    });
}

void ProjectSharingFlowDialogView::closeWith(std::optional<QString> result) {
    if (m_closing) {
        return;
    }
    // Set before anything else, so a second close started by the steps below returns early and
    // cannot replace the result.
    m_closing = true;
    disconnect(m_stateConnection);
    m_handler->dispose();
    if (!m_completer.isCompleted()) {
        m_completer.complete(std::move(result));
    }
    if (m_route != nullptr) {
        // Blocks input to the panel while it fades out.
        m_route->setEnabled(false);
        runRouteAnimation(false);
    }
}

void ProjectSharingFlowDialogView::finishClosed() {
    // Escape, or the end of the closing fade.
    m_closing = true;
    disconnect(m_stateConnection);
    m_handler->dispose();
    m_routeAnimation->stop();
    // Skipped after closeWith(), which has already delivered its result; after Escape the opener
    // gets none here.
    if (!m_completer.isCompleted()) {
        m_completer.complete(std::nullopt);
    }
}

void ProjectSharingFlowDialogView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(widgetColorTokens(this).surface);
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
}

} // namespace tovrin
