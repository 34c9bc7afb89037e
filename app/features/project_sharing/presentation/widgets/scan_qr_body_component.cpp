/*
 * Builds the scan screen's frame and connects the join's state changes to what the user sees. The
 * widgets are nested: the scanner and overlay share a stack, the result listener wraps the stack,
 * and the permission listener wraps that. Both listeners compare the cubit's state index with the
 * last one seen, so they react to moves between states and not to repeated notices. Two flags
 * carry the shared state: one tells whether a dialog is open, which holds back failure dialogs and
 * the final close, and the other makes the scanner rebuild.
 */
#include "features/project_sharing/presentation/widgets/scan_qr_body_component.h"

#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/state/join_project_cubit.h"
#include "features/project_sharing/presentation/widgets/scan_qr_dialogs_helper.h"
#include "features/project_sharing/presentation/widgets/scan_qr_flag.h"
#include "features/project_sharing/presentation/widgets/scan_qr_overlay_component.h"
#include "features/project_sharing/presentation/widgets/scan_qr_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// Adding the child to the layout makes the wrapper its Qt parent, so the wrapper then owns it. The
// zero margins and spacing keep a listener from taking any room of its own, and a null child
// leaves an empty wrapper.
void wrapScanQrChild(QWidget* wrapper, QWidget* child) {
    auto* layout = new QVBoxLayout(wrapper);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child != nullptr) {
        layout->addWidget(child);
    }
}

} // namespace

// --- ScanQrCameraPermissionListener ---

ScanQrCameraPermissionListener::ScanQrCameraPermissionListener(std::shared_ptr<JoinProjectCubit> cubit,
                                                               ScanQrFlag* scannerUnavailable,
                                                               std::shared_ptr<AppLifecycleEvents> lifecycle,
                                                               QWidget* child, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)), m_scannerUnavailable(scannerUnavailable),
      m_lastIndex(m_cubit->state().value().index()) {
    // The starting index is read through m_cubit because the parameter has already been moved
    // from. It is the baseline: a state the cubit is in at construction does not count as entered,
    // only a later move to it does.
    setObjectName(QStringLiteral("ScanQrCameraPermissionListener"));
    wrapScanQrChild(this, child);
    connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] { onStateChanged(); });
    if (lifecycle) {
        // The lifecycle callback checks a QPointer instead of capturing this, so a call that comes
        // after the widget is gone returns early. The closed check keeps it from starting work on
        // a finished cubit.
        QPointer<ScanQrCameraPermissionListener> guard(this);
        m_lifecycle = lifecycle->addListener([guard](AppLifecycleState state) {
            if (!guard || state != AppLifecycleState::resumed || guard->m_cubit->isClosed()) {
                return;
            }
            const JoinProjectState& current = guard->m_cubit->state();
            // Permission is asked again only while scanning or after a denial, for instance when
            // the user comes back from the system settings. Returning to the app in another state,
            // such as a rejection or a completed join, leaves the cubit alone.
            if (current.is<JoinProjectScanning>() || current.is<JoinProjectCameraPermissionDenied>() ||
                current.is<JoinProjectCameraPermissionPermanentlyDenied>()) {
                detach(guard->m_cubit->recheckPermission(), QStringLiteral("ScanQr.recheckPermission"));
            }
        });
    }
}

void ScanQrCameraPermissionListener::onStateChanged() {
    const JoinProjectState& state = m_cubit->state();
    const std::size_t index = state.value().index();
    // Entering means that the index changed and the new state is the unavailable one. Scanning to
    // unavailable sets the flag; a second unavailable state has the same index and does nothing.
    const bool entered = index != m_lastIndex && state.is<JoinProjectScanningUnavailable>();
    m_lastIndex = index;
    if (entered && m_scannerUnavailable) {
        // Setting the flag reaches the scanner indirectly: ScanQrBodyComponent connects the flag's
        // change to the scanner's rebuild.
        m_scannerUnavailable->setValue(true);
    }
}

// --- ScanQrResultListener ---

ScanQrResultListener::ScanQrResultListener(std::shared_ptr<JoinProjectCubit> cubit,
                                           std::shared_ptr<Scheduler> scheduler, ScanQrFlag* dialogOpen,
                                           Actions actions, QWidget* child, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)), m_scheduler(std::move(scheduler)), m_dialogOpen(dialogOpen),
      m_actions(std::move(actions)), m_log(AppLogger::tag(QStringLiteral("ScanQrResult"))),
      m_lastIndex(m_cubit->state().value().index()) {
    // As in the permission listener, the state at construction is only the baseline. A join that
    // is already complete at this point does not schedule a close.
    setObjectName(QStringLiteral("ScanQrResultListener"));
    wrapScanQrChild(this, child);
    connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] { onStateChanged(); });
}

ScanQrResultListener::~ScanQrResultListener() {
    // The close timer's callback holds a bare this, so it must not fire once the listener is
    // destroyed.
    cancelPendingClose();
}

void ScanQrResultListener::onStateChanged() {
    // The state is copied, not referenced, because the callbacks below may move the cubit on. The
    // pointers from as() point into this copy and stay valid until the method ends.
    const JoinProjectState state = m_cubit->state();
    const std::size_t index = state.value().index();
    if (index == m_lastIndex) {
        return;
    }
    // Stored before any callback runs, so a state change set off from inside one is compared with
    // the current index and not with the previous one.
    m_lastIndex = index;

    const bool failure = state.is<JoinProjectRejected>() || state.is<JoinProjectInvalidQr>();
    if (!failure) {
        // Any state that is not a failure ends the run and re-arms the dialog. Rejected followed
        // directly by invalid code gives one dialog; rejected, scanning, rejected gives two, if no
        // other dialog is open at the time.
        m_failureShown = false;
    } else if (!m_failureShown && !(m_dialogOpen && m_dialogOpen->value())) {
        // Set only when the failure is really passed on. A failure that arrives while a dialog is
        // open is skipped without marking the run as shown, and it is not repeated when that
        // dialog closes.
        m_failureShown = true;
        if (const auto* rejected = state.as<JoinProjectRejected>()) {
            if (m_actions.onRejected) {
                m_actions.onRejected(*rejected);
            }
        } else if (m_actions.onInvalidQr) {
            m_actions.onInvalidQr();
        }
    }

    if (const auto* complete = state.as<JoinProjectQrComplete>()) {
        scheduleClose(*complete);
    }
}

void ScanQrResultListener::scheduleClose(const JoinProjectQrComplete& complete) {
    // A missing flag counts as no open dialog, so the close then goes by the timer.
    const bool dialogOpen = m_dialogOpen && m_dialogOpen->value();
    m_log->i(QStringLiteral("Sync complete — scheduling pop"),
             Json{{"projectId", complete.projectId}, {"isDialogOpen", dialogOpen}});
    // Drops an earlier pending close first, so that a second completion replaces the first one and
    // the screen is not closed twice.
    cancelPendingClose();
    if (dialogOpen) {
        // The completion is captured by value because the state it came from is gone by the time
        // the dialog closes. Changes to open are ignored; the first change to closed ends the
        // wait.
        m_waitForDialog = connect(m_dialogOpen, &ScanQrFlag::changed, this, [this, complete](bool open) {
            if (open) {
                return;
            }
            // Disconnecting before closing makes this wait fire once, even if closing the screen
            // changes the flag again.
            cancelPendingClose();
            closeWith(complete);
        });
        return;
    }
    // Without a dialog the screen stays for kCloseDelay, 2000 ms, after completion. The handle is
    // kept so that cancelPendingClose can stop it and closePending can report it.
    m_closeTimer = m_scheduler->singleShot(kCloseDelay, [this, complete] { closeWith(complete); });
}

void ScanQrResultListener::cancelPendingClose() {
    // Ends both kinds of wait, whichever is in use. scheduleClose calls this before it starts one,
    // so the timer and the dialog wait are not pending together.
    m_closeTimer.cancel();
    if (m_waitForDialog) {
        disconnect(m_waitForDialog);
        m_waitForDialog = {};
    }
}

void ScanQrResultListener::closeWith(const JoinProjectQrComplete& complete) {
    // The user may have left during the delay or while the dialog was open, so the screen is asked
    // again here. An unset isShown counts as not shown, and then there is neither a toast nor a
    // second leave.
    if (!m_actions.isShown || !m_actions.isShown()) {
        m_log->w(QStringLiteral("Cannot pop — widget unmounted"), Json{{"projectId", complete.projectId}});
        return;
    }
    // The toast is requested before leaveWith, while the widget it is given still belongs to the
    // shown screen.
    AppToast::show(this,
                   tovrin::tr(QStringLiteral("syncCompletedFromProject"),
                              {{QStringLiteral("deviceName"), complete.ownerDeviceName}}),
                   tovrin::tr(QStringLiteral("syncComplete")), ToastType::success);
    if (m_actions.leaveWith) {
        m_actions.leaveWith(complete.projectId);
    }
}

// --- ScanQrBodyComponent ---

ScanQrBodyComponent::ScanQrBodyComponent(ScanQrScreen* screen, QString deviceId, QString deviceName, QString userId,
                                         QWidget* parent)
    : QWidget(parent), m_screen(screen), m_deviceId(std::move(deviceId)), m_deviceName(std::move(deviceName)),
      m_userId(std::move(userId)) {
    setObjectName(QStringLiteral("ScanQrBodyComponent"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // Both flags are children of this widget and are created first, because the overlay, the
    // listeners and the actions below take pointers to them.
    m_dialogOpen = new ScanQrFlag(this);
    m_scannerUnavailable = new ScanQrFlag(this);
    const std::shared_ptr<JoinProjectCubit> cubit = screen->cubit();
    const ScanQrScreen::Dependencies& dependencies = screen->dependencies();

    auto* back = new SvgIconButton(
        24, QStringLiteral("assets/icons/chevron-left.svg"),
        [guard = QPointer<ScanQrScreen>(screen)] {
            if (guard) {
                guard->leave(std::nullopt);
            }
        },
        tokens.textPrimary, 8);
    back->setObjectName(QStringLiteral("scanQrBackButton"));
    back->setAccessibleName(tovrin::tr(QStringLiteral("back")));
    back->setToolTip(back->accessibleName());
    m_back = back;
    auto* title = new QLabel(tovrin::tr(QStringLiteral("logo")));
    title->setObjectName(QStringLiteral("scanQrTitle"));
    title->setFont(Font().w700().s18().toFont(title->font()));
    BaseAppBar::Options options;
    options.leading = back;
    options.title = title;
    options.showDrawerButton = false;
    options.toolbarHeight = 56;
    options.leadingWidth = 56;
    options.titleSpacing = 0;
    auto* appBar = new BaseAppBar(options, this);

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("scanQrDivider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, tokens.borderLight);
    divider->setPalette(dividerPalette);

    // The scanner slot with the overlay on top.
    auto* stack = new QWidget;
    stack->setObjectName(QStringLiteral("scanQrStack"));
    auto* stackLayout = new QStackedLayout(stack);
    stackLayout->setStackingMode(QStackedLayout::StackAll);
    m_scanner = new ScannerSelectorComponent(cubit, m_deviceId, m_deviceName, m_userId);
    // Without a feature flag service, sync counts as enabled.
    const bool syncOn = !dependencies.featureFlags || dependencies.featureFlags->isEnabled(Feature::sync);
    // The callbacks below hold QPointers to the body and the screen, so one that is called after
    // either is destroyed does nothing.
    QPointer<ScanQrBodyComponent> guard(this);
    m_overlay =
        new ScanQrOverlayComponent(cubit, m_dialogOpen, syncOn,
                                   ScanQrOverlayComponent::Actions{[guard] {
                                                                       if (guard) {
                                                                           guard->scanFromImage();
                                                                       }
                                                                   },
                                                                   [guard] {
                                                                       if (guard) {
                                                                           guard->showManualConnect();
                                                                       }
                                                                   },
                                                                   [screenGuard = QPointer<ScanQrScreen>(screen)] {
                                                                       if (screenGuard) {
                                                                           screenGuard->leave(std::nullopt);
                                                                       }
                                                                   }});
    stackLayout->addWidget(m_scanner);
    stackLayout->addWidget(m_overlay);
    // In StackAll mode the current widget, here the scanner as the first one added, lies on top
    // and later ones go below it. Without this raise the scanner would cover the overlay and its
    // buttons.
    m_overlay->raise();
    // The scanner is the connection's context object, so the connection ends with it.
    connect(m_scannerUnavailable, &ScanQrFlag::changed, m_scanner, [this](bool) { m_scanner->rebuild(); });

    QPointer<ScanQrScreen> screenGuard(screen);
    QPointer<ScanQrFlag> dialogFlag(m_dialogOpen);
    ScanQrResultListener::Actions actions;
    // The listener's callback is a plain function and cannot await, so the dialog coroutine goes
    // to detach. The helper gets the flag and the screen as QPointers because both may be
    // destroyed while the dialog is open.
    actions.onRejected = [guard, screenGuard, dialogFlag](const JoinProjectRejected& rejected) {
        if (!guard) {
            return;
        }
        detach(ScanQrDialogsHelper::showUnableToConnect(guard, dialogFlag, rejected.message,
                                                        JoinProjectCubit::titleKeyForRejection(rejected.reason),
                                                        screenGuard),
               QStringLiteral("ScanQr.showUnableToConnect"));
    };
    actions.onInvalidQr = [guard, screenGuard, dialogFlag] {
        if (!guard) {
            return;
        }
        detach(ScanQrDialogsHelper::showInvalidQr(guard, dialogFlag, screenGuard),
               QStringLiteral("ScanQr.showInvalidQr"));
    };
    // A destroyed screen answers false, which makes closeWith stop before the toast.
    actions.isShown = [screenGuard] { return screenGuard && screenGuard->isShown(); };
    actions.leaveWith = [screenGuard](const QString& projectId) {
        if (screenGuard) {
            screenGuard->leave(projectId);
        }
    };
    // The stack becomes the listener's child here, and the listener becomes the permission
    // listener's child below. The outer one gets its parent when the layouts are installed on this
    // widget.
    m_resultListener = new ScanQrResultListener(cubit, dependencies.scheduler, m_dialogOpen, std::move(actions), stack);
    auto* permissionListener =
        new ScanQrCameraPermissionListener(cubit, m_scannerUnavailable, dependencies.lifecycle, m_resultListener);
    permissionListener->setMaximumWidth(kMaxContentWidth);
    permissionListener->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // At most 480 wide, centred: the sides take only what the content cannot.
    auto* content = new QHBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    content->addStretch(1);
    // With a width of 800 the content stops at its maximum of 480 and each side takes 160. With
    // 400 the factors 1, 1000 and 1 leave the sides less than a pixel each.
    content->addWidget(permissionListener, 1000);
    content->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(appBar);
    column->addWidget(divider);
    column->addLayout(content, 1);
}

void ScanQrBodyComponent::scanFromImage() {
    // The helper finds the screen from the widget passed as context, and the device and user
    // values go along for the join it may start.
    detach(QrGalleryPickerHelper::scanFromImage(this, m_deviceId, m_deviceName, m_userId),
           QStringLiteral("ScanQr.scanFromImage"));
}

void ScanQrBodyComponent::showManualConnect() {
    // The predicate captures a local QPointer to the screen and not this, so the helper can still
    // ask it after the dialog, even if the body is gone by then.
    QPointer<ScanQrScreen> screen = m_screen;
    detach(
        ScanQrDialogsHelper::showManualConnect(
            m_dialogOpen, [screen] { return screen && screen->isShown(); }, m_deviceId, m_deviceName, m_userId, this),
        QStringLiteral("ScanQr.showManualConnect"));
}

} // namespace tovrin
