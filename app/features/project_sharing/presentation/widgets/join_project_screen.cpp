/*
 * Turns the states of a JoinProjectCubit into views and sends the user's actions back to it. The
 * constructor obtains the cubit, connects to its stateChanged and builds the first view. After
 * that onStateChanged asks rebuildsFor whether a state needs a build, and build either updates the
 * running transfer view or swaps in what viewFor returns. The views call submitCode, confirmJoin,
 * cancel and openSettings, which only forward to the cubit, so a new view comes from a new state.
 * Completion ends this loop: complete queues closeWith, which hands the result to the router or
 * emits closed.
 */
#include "features/project_sharing/presentation/widgets/join_project_screen.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/state/join_project_cubit.h"
#include "features/project_sharing/presentation/widgets/invite_code_input_component.h"
#include "features/project_sharing/presentation/widgets/join_project_error_widget.h"
#include "features/project_sharing/presentation/widgets/join_project_found_widget.h"
#include "features/project_sharing/presentation/widgets/join_project_input_widget.h"
#include "features/project_sharing/presentation/widgets/join_project_loading_widget.h"
#include "features/project_sharing/presentation/widgets/join_project_sync_progress_widget.h"
#include "features/project_sharing/presentation/widgets/transfer_keep_open_warning_widget.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace tovrin {

namespace {

// The holder's operations run on after the screen went; each task keeps the holder alive until it ends.
QCoro::Task<void> joinScreenSubmit(std::shared_ptr<JoinProjectCubit> cubit, QString code) {
    // Both parameters are taken by value and so live in the coroutine's frame. A reference to the
    // screen's member would dangle once the screen is destroyed during the wait.
    auto task = cubit->submitCode(std::move(code));
    co_await std::move(task);
}

QCoro::Task<void> joinScreenConfirm(std::shared_ptr<JoinProjectCubit> cubit) {
    auto task = cubit->confirmJoin();
    co_await std::move(task);
}

QCoro::Task<void> joinScreenOpenSettings(std::shared_ptr<JoinProjectCubit> cubit) {
    auto task = cubit->navigateToAppSettings();
    co_await std::move(task);
}

} // namespace

// The factory keeps a pointer to the locator, so the locator must outlive the call to createCubit.
// The scheduler is left null here.
JoinProjectScreen::Dependencies JoinProjectScreen::Dependencies::fromRegistry(ServiceLocator& locator) {
    Dependencies dependencies;
    ServiceLocator* registry = &locator;
    // A fresh holder for each screen: the registry makes it by its factory.
    dependencies.createCubit = [registry] { return registry->get<JoinProjectCubit>(); };
    return dependencies;
}

JoinProjectScreen::JoinProjectScreen(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)) {
    setObjectName(QStringLiteral("JoinProjectScreen"));
    setAccessibleName(tovrin::tr(QStringLiteral("joinProject")));
    const BaseAppBar::BackBar bar = BaseAppBar::withBack(
        QStringLiteral("joinProjectBackButton"), tovrin::tr(QStringLiteral("joinProject")),
        QStringLiteral("joinProject"), [this] { Q_EMIT backRequested(); }, nullptr, this);
    m_backButton = bar.back;
    m_appBar = bar.bar;

    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("joinProjectBody"));
    m_bodyLayout = new QVBoxLayout(body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_appBar);
    layout->addWidget(body, 1);

    // Both an empty factory and a factory that returns null lead to the code entry below. The
    // action methods check m_cubit, so that view then does nothing on submit.
    if (m_dependencies.createCubit) {
        m_cubit = m_dependencies.createCubit();
    }
    if (m_cubit) {
        // Connected before the first build, and the body layout already exists by now, because
        // build adds the view to it.
        connect(m_cubit.get(), &CubitBase::stateChanged, this, &JoinProjectScreen::onStateChanged);
        build(m_cubit->state());
    } else {
        build(JoinProjectInitial{});
    }
}

JoinProjectScreen::~JoinProjectScreen() {
    if (m_cubit) {
        // Disconnected before closing, so that nothing emitted during close() reaches a screen
        // that is being destroyed. Tasks still running hold their own shared pointer, so the cubit
        // itself may live on after this.
        disconnect(m_cubit.get(), nullptr, this, nullptr);
        m_cubit->close();
    }
}

bool JoinProjectScreen::rebuildsFor(const JoinProjectState& shown, const JoinProjectState& next) {
    const auto* before = shown.as<JoinProjectSyncing>();
    const auto* after = next.as<JoinProjectSyncing>();
    // Unless both states are transfers, any difference between them calls for a build, and an
    // equal state calls for none.
    if (before == nullptr || after == nullptr) {
        return !(shown == next);
    }
    // Measured against what is on screen, so a transfer creeping forward in small steps still shows.
    // The tolerance keeps a step of exactly 0.05 (stored a hair below) a step.
    const double moved = std::abs(after->progress.progress() - before->progress.progress());
    // From a shown 0.10, a state at 0.14 is skipped, since it moved 0.04. The next at 0.15 is
    // still compared with 0.10, moved 0.05, and is built. A new table name alone does not count as
    // a step.
    return moved + 1e-9 >= kProgressRebuildStep;
}

void JoinProjectScreen::onStateChanged() {
    if (!m_cubit) {
        return;
    }
    // Held as a local copy, so that building and completing work on one and the same state.
    const JoinProjectState state = m_cubit->state();
    if (const auto* complete = state.as<JoinProjectQrComplete>()) {
        // Completion skips rebuildsFor. The finished view is put up first, then the toast and the
        // closing follow.
        build(state);
        this->complete(*complete);
        return;
    }
    if (rebuildsFor(m_shownState, state)) {
        build(state);
    }
}

void JoinProjectScreen::build(const JoinProjectState& state) {
    // Updates of a transfer view in place are counted too, not only new widgets.
    ++m_viewBuilds;
    // Must be worked out before m_shownState is overwritten on the next line, since it compares
    // the old state with the new one.
    const bool sameTransfer = m_shownState.is<JoinProjectSyncing>() && state.is<JoinProjectSyncing>();
    m_shownState = state;
    // One transfer view follows the next in place, so its bar goes on from where it stands.
    if (sameTransfer && m_progressView) {
        const DbSyncProgress& progress = state.as<JoinProjectSyncing>()->progress;
        m_progressView->setProgress(progress.progress(), progress.table, progress.totalChunks);
        return;
    }
    // Keyboard users stay in the content when one view follows another.
    const bool viewHadFocus = m_view && m_view->isAncestorOf(QApplication::focusWidget());
    // Hiding a view takes the focus away from it, so whether it had the focus is asked before this
    // point.
    if (m_view) {
        // Never deleted at once: the old view may be the sender of what led here (a cell, a button).
        m_view->hide();
        m_bodyLayout->removeWidget(m_view);
        m_view->deleteLater();
    }
    // Cleared before viewFor, which sets it again for a transfer state. The other way round, the
    // pointer to the new view would be lost.
    m_progressView.clear();
    m_view = viewFor(state);
    m_bodyLayout->addWidget(m_view, 1);
    // The code entry takes the focus even if the old view did not have it. Other views get it only
    // when the user was already inside the content and they have a focus proxy.
    if (auto* input = m_view->findChild<InviteCodeInputComponent*>()) {
        input->focusFirstCell();
    } else if (viewHadFocus && m_view->focusProxy() != nullptr) {
        m_view->setFocus(Qt::OtherFocusReason);
    }
}

// Returns a widget without a parent; build adds it to the body layout, which gives it one. For a
// transfer state it also sets m_progressView, so it is more than a plain lookup and is meant to be
// called from build.
QWidget* JoinProjectScreen::viewFor(const JoinProjectState& state) {
    const auto loading = [](const QString& text) -> QWidget* { return new JoinProjectLoadingWidget(text); };
    if (state.is<JoinProjectInitial>()) {
        return new JoinProjectInputWidget([this](const QString& code) { submitCode(code); });
    }
    if (state.is<JoinProjectValidating>()) {
        return loading(tovrin::tr(QStringLiteral("validatingCode")));
    }
    if (state.is<JoinProjectSearching>()) {
        return loading(tovrin::tr(QStringLiteral("searchingForHost")));
    }
    if (const auto* found = state.as<JoinProjectFound>()) {
        return new JoinProjectFoundWidget(
            found->inviteCode.projectName, [this] { confirmJoin(); }, [this] { cancel(); });
    }
    if (state.is<JoinProjectConnecting>()) {
        return loading(tovrin::tr(QStringLiteral("connectingToHost")));
    }
    if (state.is<JoinProjectWaitingApproval>()) {
        return loading(tovrin::tr(QStringLiteral("waitingForApproval")));
    }
    if (state.is<JoinProjectQrValidating>()) {
        return loading(tovrin::tr(QStringLiteral("validatingQrStatus")));
    }
    if (state.is<JoinProjectScanning>()) {
        return loading(tovrin::tr(QStringLiteral("scanningQrCode")));
    }
    if (state.is<JoinProjectTransferPaused>()) {
        return loading(tovrin::tr(QStringLiteral("transferPausedOwnerBackground")));
    }
    if (const auto* reconnecting = state.as<JoinProjectReconnecting>()) {
        return new JoinProjectLoadingWidget(
            tovrin::tr(QStringLiteral("transferReconnecting"),
                       {{QStringLiteral("attempt"), QString::number(reconnecting->attempt)},
                        {QStringLiteral("maxAttempts"), QString::number(reconnecting->maxAttempts)}}));
    }
    if (const auto* syncing = state.as<JoinProjectSyncing>()) {
        auto* column = new QWidget();
        column->setObjectName(QStringLiteral("joinProjectSyncingView"));
        auto* columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(24, 24, 24, 24);
        columnLayout->setSpacing(0);
        columnLayout->addStretch(1);
        columnLayout->addWidget(new TransferKeepOpenWarningWidget(column));
        columnLayout->addSpacing(16);
        const DbSyncProgress& progress = syncing->progress;
        // Remembered apart from the column around it, so that build can feed the next transfer
        // state to the same bar.
        m_progressView = new JoinProjectSyncProgressWidget(progress.progress(), progress.table, progress.totalChunks,
                                                           m_dependencies.scheduler, column);
        columnLayout->addWidget(m_progressView);
        columnLayout->addStretch(2);
        return column;
    }
    if (const auto* error = state.as<JoinProjectError>()) {
        // The one error view that offers the settings action.
        return errorView(error->message, error->errorCode, true);
    }
    if (const auto* rejected = state.as<JoinProjectRejected>()) {
        // The message is optional in this state; without one, a general text stands in.
        return errorView(rejected->message.value_or(tovrin::tr(QStringLiteral("unableToConnectManualMessage"))),
                         JoinProjectErrorCode::connectionFailed, false);
    }
    if (state.is<JoinProjectInvalidQr>()) {
        return errorView(tovrin::tr(QStringLiteral("invalidQrCodeMessage")), JoinProjectErrorCode::invalidQr, false);
    }
    if (state.is<JoinProjectOwnerDisconnected>()) {
        return errorView(tovrin::tr(QStringLiteral("projectOwnerDisconnected")), JoinProjectErrorCode::connectionFailed,
                         false);
    }
    // Completion, and the scan screen's states: nothing here.
    auto* empty = new QWidget();
    empty->setObjectName(QStringLiteral("joinProjectEmptyView"));
    return empty;
}

// Every error view gets cancel() as its main action. The settings callback stays an empty function
// unless `withSettings` is set.
QWidget* JoinProjectScreen::errorView(const QString& message, JoinProjectErrorCode code, bool withSettings) {
    std::function<void()> settings;
    if (withSettings) {
        settings = [this] { openSettings(); };
    }
    return new JoinProjectErrorWidget(
        message, code, [this] { cancel(); }, std::move(settings));
}

void JoinProjectScreen::complete(const JoinProjectQrComplete& state) {
    if (m_completed) {
        return;
    }
    // Set before the toast, so that a second completion state neither shows another toast nor
    // queues another close.
    m_completed = true;
    AppToast::show(
        this,
        tovrin::tr(QStringLiteral("syncCompletedFromProject"), {{QStringLiteral("deviceName"), state.ownerDeviceName}}),
        tovrin::tr(QStringLiteral("syncComplete")), ToastType::success);
    // Closed on the next turn: the holder is still emitting this state.
    const QVariant result = QVariant::fromValue(state);
    // The lambda holds a copy of the result, because the `state` reference is no longer valid when
    // it runs. With `this` as the context, Qt drops the call if the screen is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, result] { closeWith(result); }, Qt::QueuedConnection);
}

void JoinProjectScreen::closeWith(const QVariant& result) {
    if (AppRouter* router = AppRouter::of(this); router != nullptr && router->navigator() != nullptr) {
        AppNavigator* navigator = router->navigator();
        // A router alone is not enough: the screen must be one of the navigator's own pages.
        // Otherwise control falls through to the closed signal, and the host has to take the
        // screen off.
        if (navigator->matchOf(this) != nullptr) {
            // pop() takes off the top page, so it is used only when that page is this screen. With
            // another page above, this one is removed by itself and the result goes along.
            if (navigator->topPage() == this) {
                router->pop(result);
            } else {
                navigator->remove(this, result);
            }
            return;
        }
    }
    Q_EMIT closed(result);
}

void JoinProjectScreen::submitCode(const QString& code) {
    if (m_cubit) {
        // Started and not awaited, since a view's callback cannot wait. The cubit is passed as a
        // shared pointer, and the outcome comes back through onStateChanged.
        detach(joinScreenSubmit(m_cubit, code), QStringLiteral("JoinProjectScreen.submitCode"));
    }
}

void JoinProjectScreen::confirmJoin() {
    if (m_cubit) {
        detach(joinScreenConfirm(m_cubit), QStringLiteral("JoinProjectScreen.confirmJoin"));
    }
}

// Serves both the found view and the error views. It changes nothing on screen itself; a new view
// appears only if the cubit emits another state.
void JoinProjectScreen::cancel() {
    if (m_cubit) {
        m_cubit->cancel();
    }
}

void JoinProjectScreen::openSettings() {
    if (m_cubit) {
        detach(joinScreenOpenSettings(m_cubit), QStringLiteral("JoinProjectScreen.openSettings"));
    }
}

void JoinProjectScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is looked up at each paint, so a changed token shows with the next repaint.
    painter.fillRect(rect(), widgetColorTokens(this).surface);
}

} // namespace tovrin
