/*
 * Turns the join state held by the cubit into what the scan screen shows over its scanner area.
 * ScanQrOverlayComponent listens to the cubit, maps each state to a card key and either updates
 * the present card or builds a new one for its switcher. While the shared dialog flag is set it
 * shows nothing, and it builds from the then current state once the flag clears. The found,
 * syncing and complete states share one card, which has a second switcher inside for its steps.
 * The syncing step follows the cubit by itself, so progress moves without a rebuild of the card.
 * ScannerSelectorComponent separately derives the look of the scanner frame from the same state.
 */
#include "features/project_sharing/presentation/widgets/scan_qr_overlay_component.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/state/join_project_cubit.h"
#include "features/project_sharing/presentation/widgets/join_flow_step_widgets.h"
#include "features/project_sharing/presentation/widgets/scan_qr_flag.h"
#include "features/project_sharing/presentation/widgets/scan_qr_overlay_cards.h"
#include "features/project_sharing/presentation/widgets/sharing_animation_constants.h"
#include "features/project_sharing/presentation/widgets/sharing_step_style.h"
#include "features/project_sharing/presentation/widgets/smooth_progress.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// The success accent of the join flow (no theme token carries it).
const QColor kScanQrSuccess = QColor::fromRgb(0x16, 0xA3, 0x4A);

// Button callbacks return nothing and cannot await a task, so the cubit's coroutines are started
// through here. The second argument names the place the call came from.
void runDetachedJoin(QCoro::Task<void>&& task, const QString& where) {
    detach(std::move(task), where);
}

} // namespace

// --- SyncingRefreshIcon ---

SyncingRefreshIcon::SyncingRefreshIcon(QColor color, QWidget* parent) : QWidget(parent), m_color(color) {
    setObjectName(QStringLiteral("syncingRefreshIcon"));
    // The size is fixed to the hint of 48 by 48, so the layout cannot stretch the icon and the
    // rotation centre stays put.
    setFixedSize(sizeHint());
}

// Called for each tick of the rotation. update() only schedules a paint, so several ticks before
// the next paint cost one drawing.
void SyncingRefreshIcon::setAngle(qreal angle) {
    m_angle = angle;
    update();
}

QSize SyncingRefreshIcon::sizeHint() const {
    return {48, 48};
}

void SyncingRefreshIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The origin moves to the middle before the turn; the other way round the icon would circle
    // the widget's corner. The target rectangle is therefore centred on zero, -24 to 24 on both
    // axes at the size of 48.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(m_angle);
    const qreal side = std::min(width(), height());
    SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/refresh-cw-05.svg"),
                           QRectF(-side / 2, -side / 2, side, side), m_color);
}

// --- SyncingStepContentComponent ---

qreal SyncingStepContentComponent::progressValueOf(const JoinProjectState& state) {
    // States other than syncing have no progress and count as 0. The value is clamped to 0..1, the
    // range percentOf and the smoothing expect.
    const auto* syncing = state.as<JoinProjectSyncing>();
    if (syncing == nullptr) {
        return 0;
    }
    return std::clamp<qreal>(syncing->progress.progress(), 0, 1);
}

// Rounds to the nearest whole percent, so 0.426 becomes 43. It is applied to the smoothed value,
// so the number counts up in small steps between two reports from the cubit.
int SyncingStepContentComponent::percentOf(qreal value) {
    return std::clamp(static_cast<int>(std::lround(value * 100.0)), 0, 100);
}

SyncingStepContentComponent::SyncingStepContentComponent(std::shared_ptr<JoinProjectCubit> cubit, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("SyncingStepContentComponent"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* icon = new SyncingRefreshIcon(tokens.primary, this);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(SharingStepStyle::colouredLabel(QStringLiteral("syncingData"),
                                                      tovrin::tr(QStringLiteral("syncingData")), Font().w600().s18(),
                                                      tokens.textPrimary, this));
    // The text starts empty; the percentage is filled in by the callback given to SmoothProgress
    // below.
    m_box = new QrInfoToastWidget(tovrin::tr(QStringLiteral("importingMediaData")), QString(),
                                  QStringLiteral("assets/icons/check-circle.svg"), kScanQrSuccess, tokens.textSecondary,
                                  this);
    m_box->setObjectName(QStringLiteral("syncingProgress"));
    column->addWidget(m_box);
    column->addWidget(SharingStepStyle::colouredLabel(QStringLiteral("doNotCloseApp"),
                                                      tovrin::tr(QStringLiteral("doNotCloseApp")), Font().w400().s12(),
                                                      tokens.textSecondary, this));

    // Endless turning: 0 to 360 degrees over one period, repeated without limit by the loop count
    // of -1. Both ends show the same picture, so the jump back to 0 cannot be seen. The animation
    // is a child of this step and stops when the step is destroyed.
    m_rotation = new QVariantAnimation(this);
    m_rotation->setStartValue(0.0);
    m_rotation->setEndValue(360.0);
    m_rotation->setDuration(static_cast<int>(kRotationPeriod.count()));
    m_rotation->setLoopCount(-1);
    // The icon is the context object, so the connection ends with it and the captured pointer is
    // not used after that.
    connect(m_rotation, &QVariantAnimation::valueChanged, icon,
            [icon](const QVariant& value) { icon->setAngle(value.toReal()); });
    m_rotation->start();

    // The box and the smoothing object are both children of this step, and the box, created first,
    // is destroyed first. The guarded pointer turns a late callback into a no-op instead of a
    // write to a deleted box.
    QPointer<QrInfoToastWidget> box = m_box;
    // Starts from the progress the cubit has right now, so a step built in the middle of a
    // transfer takes that as its first value. Each later value is approached over
    // kProgressDuration with an easing that slows towards the end.
    m_progress = new SmoothProgress(
        progressValueOf(m_cubit->state()),
        [box](qreal value) {
            if (box) {
                box->setText(tovrin::tr(QStringLiteral("percentComplete"),
                                        {{QStringLiteral("percent"), QString::number(percentOf(value))}}));
            }
        },
        kProgressDuration, QEasingCurve(QEasingCurve::OutQuad), this);
    // This connection carries the progress. The overlay does not rebuild for a new syncing state,
    // so without it the percentage would stay at its first value.
    connect(m_cubit.get(), &CubitBase::stateChanged, this,
            [this] { m_progress->setValue(progressValueOf(m_cubit->state())); });
}

// --- JoiningStepContentWidget ---

JoiningStepContentWidget::JoiningStepContentWidget(QWidget* parent) : QWidget(parent) {
    // Has no state and no callbacks: a spinner over one line of text, shown when the state has no
    // step of its own in the join flow.
    setObjectName(QStringLiteral("JoiningStepContentWidget"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(12);
    auto* spinner = new CircularProgressIndicator(40, 3, tokens.primary, 0, this);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addWidget(SharingStepStyle::colouredLabel(QStringLiteral("joiningProject"),
                                                      tovrin::tr(QStringLiteral("joiningProject")), Font().w600().s16(),
                                                      tokens.textPrimary, this));
}

// --- QrJoinFlowOverlayComponent ---

QString QrJoinFlowOverlayComponent::stepKeyFor(const JoinProjectState& state) {
    // The key names the step, not the state's content: two syncing states with different progress
    // give the same key. setState tests the same states to pick the widget, so a new step needs a
    // branch in both places.
    if (state.is<JoinProjectFound>()) {
        return QStringLiteral("found");
    }
    if (state.is<JoinProjectSyncing>()) {
        return QStringLiteral("syncing");
    }
    if (state.is<JoinProjectQrComplete>()) {
        return QStringLiteral("synced");
    }
    return QStringLiteral("joining");
}

QrJoinFlowOverlayComponent::QrJoinFlowOverlayComponent(std::shared_ptr<JoinProjectCubit> cubit,
                                                       const JoinProjectState& state, bool syncFeatureOn,
                                                       std::function<void()> onJoin, std::function<void()> onCancel,
                                                       QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)), m_syncFeatureOn(syncFeatureOn), m_onJoin(std::move(onJoin)),
      m_onCancel(std::move(onCancel)) {
    setObjectName(QStringLiteral("QrJoinFlowOverlayComponent"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_switcher = new KeyedStepSwitcher(kStepSwitchDuration, this);
    m_switcher->setObjectName(QStringLiteral("qrJoinFlowSteps"));
    column->addWidget(m_switcher);
    // Comes last, as it needs the switcher and the stored callbacks to build the first step.
    setState(state);
}

QString QrJoinFlowOverlayComponent::currentStepKey() const {
    return m_switcher->currentKey();
}

void QrJoinFlowOverlayComponent::setState(const JoinProjectState& state) {
    const QString key = stepKeyFor(state);
    // A state with the same key leaves the step alone, so its animations run on. The check for a
    // view lets the first call through, when the switcher has nothing to show yet.
    if (key == m_switcher->currentKey() && m_switcher->currentView() != nullptr) {
        return;
    }
    QWidget* step = nullptr;
    if (const auto* found = state.as<JoinProjectFound>()) {
        // The callbacks are passed on without std::move because they must still be here if a found
        // step is built again later.
        step = new FoundStepContentWidget(found->inviteCode.projectName, m_onJoin, m_onCancel);
    } else if (state.is<JoinProjectSyncing>()) {
        step = new SyncingStepContentComponent(m_cubit);
    } else if (state.is<JoinProjectQrComplete>()) {
        step = new SyncedStepContentWidget(m_syncFeatureOn);
    } else {
        step = new JoiningStepContentWidget;
    }
    m_switcher->setStep(key, step);
}

// --- ScannerSelectorComponent ---

ScannerFrameDescription ScannerSelectorComponent::describe(const JoinProjectState& state, QColor primary, QColor error,
                                                           QColor success) {
    // Sorts the state into failed, advancing or neither. Rejected gives the error colour at width
    // 2, Connecting the success colour at width 4, and Scanning the primary colour at width 4.
    // Scanning alone also sets canScan. The colours come in as arguments, so the function needs no
    // widget.
    ScannerFrameDescription frame;
    const bool failed = state.is<JoinProjectOwnerDisconnected>() || state.is<JoinProjectInvalidQr>() ||
                        state.is<JoinProjectRejected>() || state.is<JoinProjectError>();
    const bool advancing = state.is<JoinProjectQrComplete>() || state.is<JoinProjectSyncing>() ||
                           state.is<JoinProjectWaitingApproval>() || state.is<JoinProjectConnecting>() ||
                           state.is<JoinProjectQrValidating>() || state.is<JoinProjectFound>();
    frame.frameColor = failed ? error : (advancing ? success : primary);
    frame.frameWidth = failed ? 2 : 4;
    frame.canScan = state.is<JoinProjectScanning>();
    // No camera scanner on this platform.
    frame.showScanner = false;
    return frame;
}

ScannerSelectorComponent::ScannerSelectorComponent(std::shared_ptr<JoinProjectCubit> cubit, QString deviceId,
                                                   QString deviceName, QString userId, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)), m_deviceId(std::move(deviceId)), m_deviceName(std::move(deviceName)),
      m_userId(std::move(userId)) {
    setObjectName(QStringLiteral("ScannerSelectorComponent"));
    // Run once before connecting, so the frame description is right from the start and not only
    // after the first change of state.
    rebuild();
    connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] { rebuild(); });
}

void ScannerSelectorComponent::rebuild() {
    // The tokens are read anew each time, so the description picks up the theme colours in force
    // at that change of state.
    const AppColorTokens& tokens = widgetColorTokens(this);
    m_frame = describe(m_cubit->state(), tokens.primary, tokens.error, kScanQrSuccess);
    // The slot stays empty: there is no scanner to place in the frame.
}

// --- ScanQrOverlayComponent ---

QString ScanQrOverlayComponent::cardKeyFor(const JoinProjectState& state) {
    // States with the same key share a card, and build() may then update that card in place; a
    // different key means a new card. Invalid and rejected codes have their own keys although
    // buildCard gives them the same widget as "desktop", so arriving there from another state
    // swaps the card and plays its entrance again.
    if (state.is<JoinProjectScanningUnavailable>()) {
        return QStringLiteral("desktop");
    }
    if (state.is<JoinProjectInvalidQr>()) {
        return QStringLiteral("invalid-desktop");
    }
    if (state.is<JoinProjectRejected>()) {
        return QStringLiteral("rejected-desktop");
    }
    // There is no card while scanning or before it starts; buildCard returns null for these two.
    if (state.is<JoinProjectScanning>() || state.is<JoinProjectInitial>()) {
        return QStringLiteral("none");
    }
    // Three stages of dialling under one key, so the spinner card stays up without a flicker as
    // one leads to the next.
    if (state.is<JoinProjectQrValidating>() || state.is<JoinProjectConnecting>() ||
        state.is<JoinProjectWaitingApproval>()) {
        return QStringLiteral("connecting");
    }
    // The whole join flow is one card to this switcher. Moves between found, syncing and synced
    // happen inside QrJoinFlowOverlayComponent.
    if (state.is<JoinProjectFound>() || state.is<JoinProjectSyncing>() || state.is<JoinProjectQrComplete>()) {
        return QStringLiteral("join-flow");
    }
    if (state.is<JoinProjectError>()) {
        return QStringLiteral("error");
    }
    if (state.is<JoinProjectOwnerDisconnected>()) {
        return QStringLiteral("disconnected");
    }
    if (state.is<JoinProjectCameraPermissionDenied>()) {
        return QStringLiteral("permission-denied");
    }
    if (state.is<JoinProjectCameraPermissionPermanentlyDenied>()) {
        return QStringLiteral("permission-settings");
    }
    return QStringLiteral("fallback");
}

bool ScanQrOverlayComponent::shouldRebuild(const JoinProjectState& previous, const JoinProjectState& next) {
    // The index tells which kind of state is held, so a change of kind always counts, even when
    // both kinds share a card; build() then decides whether the card can stay.
    if (previous.value().index() != next.value().index()) {
        return true;
    }
    // These two cards show data from the state itself, so their content is compared as well. For
    // other kinds new content is ignored: syncing going from 20 to 30 percent returns false here,
    // and the syncing step picks it up from the cubit.
    if (next.is<JoinProjectError>() || next.is<JoinProjectOwnerDisconnected>()) {
        return !(previous == next);
    }
    return false;
}

ScanQrOverlayComponent::ScanQrOverlayComponent(std::shared_ptr<JoinProjectCubit> cubit, ScanQrFlag* dialogOpen,
                                               bool syncFeatureOn, Actions actions, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)), m_dialogOpen(dialogOpen), m_syncFeatureOn(syncFeatureOn),
      m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("ScanQrOverlayComponent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_switcher = new KeyedStepSwitcher(kCardSwitchDuration, this);
    m_switcher->setObjectName(QStringLiteral("scanQrOverlayCards"));
    layout->addWidget(m_switcher);
    connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] { onStateChanged(); });
    // The flag is optional; without one the overlay is never hidden by a dialog.
    if (m_dialogOpen) {
        connect(m_dialogOpen, &ScanQrFlag::changed, this, [this](bool open) { onDialogOpenChanged(open); });
    }
    // The flag only signals changes, so a dialog that is already open has to be read from its
    // value here. In that case no card is built until the flag clears.
    m_hidden = m_dialogOpen && m_dialogOpen->value();
    setVisible(!m_hidden);
    if (!m_hidden) {
        build(m_cubit->state());
    }
}

QString ScanQrOverlayComponent::currentKey() const {
    // A hidden overlay reports no key and, in currentCard, no card, whatever the switcher still
    // holds.
    return m_hidden ? QString() : m_switcher->currentKey();
}

QWidget* ScanQrOverlayComponent::currentCard() const {
    return m_hidden ? nullptr : m_card.data();
}

void ScanQrOverlayComponent::onDialogOpenChanged(bool open) {
    // Ignores a value that matches the present condition, so a repeated signal can neither tear
    // down nor rebuild the card.
    if (open == m_hidden) {
        return;
    }
    m_hidden = open;
    if (open) {
        // Nothing is drawn while a dialog is open; the card of the then current state comes back after.
        m_switcher->setStep(QString(), nullptr);
        // With the card forgotten, build() cannot take its in-place path and makes a complete new
        // card when the dialog closes.
        m_card = nullptr;
        hide();
        return;
    }
    // Builds without asking shouldRebuild: the state may equal m_shown, yet its card was dropped
    // when the dialog opened.
    show();
    build(m_cubit->state());
}

void ScanQrOverlayComponent::onStateChanged() {
    // Changes during a dialog are skipped and m_shown stays at the last state built. Nothing is
    // lost, because closing the dialog reads the cubit's state again.
    if (m_hidden) {
        return;
    }
    const JoinProjectState& next = m_cubit->state();
    if (!shouldRebuild(m_shown, next)) {
        return;
    }
    build(next);
}

void ScanQrOverlayComponent::build(const JoinProjectState& state) {
    // Stored on every path, including the in-place ones that return early, because shouldRebuild
    // compares the next state with it. The build count likewise includes updates in place.
    m_shown = state;
    ++m_buildCount;
    const QString key = cardKeyFor(state);
    // The key alone is not enough: the card pointer is null for keys without a card and after a
    // dialog, and then there is nothing to update.
    if (key == m_switcher->currentKey() && m_card != nullptr) {
        // The same card takes the new state in place; its entrance does not run again.
        if (auto* error = qobject_cast<QrErrorWidget*>(m_card.data());
            error != nullptr && state.is<JoinProjectError>()) {
            error->setError(*state.as<JoinProjectError>());
            return;
        }
        // m_card points at the inner card and not at the frame around it, which is what lets these
        // casts find the card's own type.
        if (auto* disconnected = qobject_cast<QrDisconnectedWidget*>(m_card.data());
            disconnected != nullptr && state.is<JoinProjectOwnerDisconnected>()) {
            disconnected->setState(*state.as<JoinProjectOwnerDisconnected>());
            return;
        }
        // Reached when the flow goes on, for example from found to syncing: the kind of state
        // differs but the key is still "join-flow". The card then switches its own step.
        if (auto* flow = qobject_cast<QrJoinFlowOverlayComponent*>(m_card.data())) {
            flow->setState(state);
            return;
        }
        // The connecting card shows nothing taken from the state, so it can stay exactly as it is.
        if (key == QStringLiteral("connecting")) {
            return;
        }
    }
    QWidget* card = buildCard(state);
    // Set for a null card too, so currentCard() does not go on reporting the one before it.
    m_card = card;
    // States without a card still pass their key on, with no widget, so the previous card is
    // replaced by nothing.
    if (card == nullptr) {
        m_switcher->setStep(key, nullptr);
        return;
    }
    // Every new card gets its own frame, and adding the card to the column makes it a child of the
    // frame's panel. The frame goes to the switcher, so the card moves and disappears together
    // with its background.
    auto* frame = new QrOverlayCardWidget;
    frame->column()->addWidget(card);
    m_switcher->setStep(key, frame);
}

QWidget* ScanQrOverlayComponent::buildCard(const JoinProjectState& state) {
    // The lambdas capture this copy instead of the component, so they keep the cubit alive and do
    // not depend on the overlay still existing when they run.
    std::shared_ptr<JoinProjectCubit> cubit = m_cubit;
    const auto startScanning = [cubit] { cubit->startScanning(); };
    const auto retry = [cubit] { cubit->retryConnection(); };
    const auto openSettings = [cubit] {
        runDetachedJoin(cubit->navigateToAppSettings(), QStringLiteral("ScanQrOverlay.navigateToAppSettings"));
    };
    // The groups of states here must match those in cardKeyFor. If they drift apart, a card could
    // be kept under a key that belongs to another one.
    if (state.is<JoinProjectScanningUnavailable>() || state.is<JoinProjectInvalidQr>() ||
        state.is<JoinProjectRejected>()) {
        return new DesktopQrConnectWidget(m_actions.image, m_actions.manual);
    }
    if (state.is<JoinProjectQrValidating>() || state.is<JoinProjectConnecting>() ||
        state.is<JoinProjectWaitingApproval>()) {
        return new QrConnectingWidget;
    }
    if (state.is<JoinProjectFound>() || state.is<JoinProjectSyncing>() || state.is<JoinProjectQrComplete>()) {
        std::function<void()> leave = m_actions.leave;
        return new QrJoinFlowOverlayComponent(
            cubit, state, m_syncFeatureOn,
            [cubit] { runDetachedJoin(cubit->confirmJoin(), QStringLiteral("ScanQrOverlay.confirmJoin")); },
            [cubit, leave] {
                // The join is cancelled before the screen is left, so the cubit hears of it while
                // the screen is still there. The leave action may be empty and is checked first.
                cubit->cancel();
                if (leave) {
                    leave();
                }
            });
    }
    if (const auto* error = state.as<JoinProjectError>()) {
        // The order follows the fields of Actions: primary, cancel, openSettings. Cancelling an
        // error therefore goes back to scanning and does not leave the screen.
        return new QrErrorWidget(*error, QrErrorWidget::Actions{retry, startScanning, openSettings});
    }
    if (const auto* disconnected = state.as<JoinProjectOwnerDisconnected>()) {
        // Scanning again retries the connection, while cancel starts scanning afresh, the same
        // pairing as on the error card.
        return new QrDisconnectedWidget(*disconnected, retry, startScanning);
    }
    if (state.is<JoinProjectCameraPermissionDenied>() || state.is<JoinProjectCameraPermissionPermanentlyDenied>()) {
        const bool permanent = state.is<JoinProjectCameraPermissionPermanentlyDenied>();
        // The fields are primary, manual, cancel, image, so leave acts as the cancel button and
        // image comes last. The two lambdas have different types, and the conditional needs both
        // converted to std::function to have one result type. A permanent refusal opens the
        // settings; otherwise scanning is started again.
        return new QrCameraPermissionWidget(
            permanent, QrCameraPermissionWidget::Actions{permanent ? std::function<void()>(openSettings)
                                                                   : std::function<void()>(startScanning),
                                                         m_actions.manual, m_actions.leave, m_actions.image});
    }
    // Initial and scanning end here, as does a state that has only the "fallback" key. build()
    // treats null as no card.
    return nullptr;
}

} // namespace tovrin
