/*
 * Opens a modal panel over a window and fills it according to the states of a share holder. The
 * constructor draws the current state, subscribes to the holder and then starts sharing; from
 * there each state goes through onState, which moves the countdown and asks rebuildsOn whether
 * build should look at the content. The content pointer and its kind change together in build, and
 * the rest of the class relies on that. A separate listener on the same holder shows toasts and
 * asks for the close, and the destructor closes the holder.
 */
#include "features/project_sharing/presentation/widgets/share_qr_dialog_component.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/presentation/adaptive/form_factor.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/overlay_route.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "features/project_sharing/presentation/state/share_project_cubit.h"
#include "features/project_sharing/presentation/widgets/share_qr_content_component.h"
#include "features/project_sharing/presentation/widgets/share_qr_countdown_section_component.h"
#include "features/project_sharing/presentation/widgets/share_qr_loading_content_component.h"

#include <QDialog>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin {

namespace {

// The time the countdown shows for a state: that of the offer on screen, zero once the dialog is on its
// way out.
DateTime::Duration shareDialogTimeRemaining(const ShareProjectState& state) {
    // Both the ready state and a joiner request carry a time, so the countdown keeps running while
    // a request is waiting.
    if (const auto* ready = state.as<ShareProjectReady>()) {
        return ready->timeRemaining;
    }
    if (const auto* requested = state.as<ShareProjectJoinRequested>()) {
        return requested->timeRemaining;
    }
    return DateTime::Duration(0);
}

// The same offer and warnings: only the countdown moved, which the countdown draws by itself.
bool shareDialogSameReadyContent(const ShareProjectReady& shown, const ShareProjectReady& next) {
    // Giving the copy the shown time lets one comparison cover the other compared fields. Two
    // states that differ only in 845 s against 844 s come out equal, while a changed warning does
    // not.
    ShareProjectReady moved = next;
    moved.timeRemaining = shown.timeRemaining;
    return moved == shown;
}

// Keeps the holder alive until the start has run; emissions after the dialog closed it are dropped.
QCoro::Task<void> shareDialogStart(std::shared_ptr<ShareProjectCubit> cubit, QString ownerDeviceId,
                                   QString ownerDeviceName, QString userId, QString projectId, QString projectName) {
    // The arguments are taken by value and so live in the coroutine frame, which lets the start
    // finish even if the dialog that passed them is gone.
    auto starting = cubit->startSharing(ownerDeviceId, ownerDeviceName, userId, projectId, projectName);
    co_await std::move(starting);
}

} // namespace

// The context is used only to find the window, before the coroutine suspends, so the caller's
// widget need not outlive the dialog.
QCoro::Task<void> ShareQrDialogComponent::show(QWidget* context, QString ownerDeviceId, QString ownerDeviceName,
                                               QString userId, QString projectId, QString projectName) {
    const auto log = AppLogger::tag(QStringLiteral("ShareQrDialog"));
    QWidget* window = DialogOpener::resolveDialogContext(context);
    if (window == nullptr) {
        log->w(QStringLiteral("No window to open the share dialog over"));
        co_return;
    }
    ServiceLocator& registry = sl();
    if (!registry.isRegistered<ShareProjectCubit>()) {
        log->e(QStringLiteral("The share holder is not registered — cannot open the share dialog"));
        co_return;
    }
    // Desktop services are optional: without them the dialog still opens and hands a null pointer
    // on to its content.
    std::shared_ptr<DesktopServices> desktop =
        registry.isRegistered<DesktopServices>() ? registry.get<DesktopServices>() : nullptr;
    auto* dialog = new ShareQrDialogComponent(registry.get<ShareProjectCubit>(), std::move(desktop), ownerDeviceId,
                                              ownerDeviceName, userId, projectId, projectName);
    // The panel takes the width inside the insets, but at most 450 and at least the minimum dialog
    // width, or the whole overlay if that is narrower. In an overlay 1000 wide with at least 450
    // free inside the insets it is 450 wide and starts at x = 275. The height follows from the
    // chosen width and is cut to the free height, whose floor of zero keeps the clamp's bounds in
    // order when the insets exceed the window.
    const auto place = [](const QSize& overlaySize, const QWidget& panel) {
        const QMargins insets = AppOverlaySizes::dialogInsetPaddingForWidth(overlaySize.width());
        const QRect available = QRect(QPoint(0, 0), overlaySize).marginsRemoved(insets);
        const int width = std::clamp(available.width(), std::min(DialogOpener::kMinDialogWidth, overlaySize.width()),
                                     static_cast<int>(kMaxWidth));
        const int height = std::clamp(panel.heightForWidth(width), 0, std::max(0, available.height()));
        return QRect((overlaySize.width() - width) / 2, (overlaySize.height() - height) / 2, width, height);
    };
    QColor barrier = widgetColorTokens(window).textPrimary;
    barrier.setAlphaF(DialogOpener::kBarrierOpacity);
    auto* route = new OverlayRoute(window, dialog, place, barrier, kCornerRadius, DialogOpener::kElevation);
    route->setObjectName(QStringLiteral("shareQrDialogRoute"));
    route->setAccessibleName(projectName);
    // Sharing goes on behind the dialog: only its own close button (or Escape) takes it away.
    route->setBarrierDismissible(false);
    route->show();
    auto closing = DialogOpener::result(route);
    co_await std::move(closing);
}

ShareQrDialogComponent::ShareQrDialogComponent(std::shared_ptr<ShareProjectCubit> cubit,
                                               std::shared_ptr<DesktopServices> desktop, QString ownerDeviceId,
                                               QString ownerDeviceName, QString userId, QString projectId,
                                               QString projectName, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)), m_desktop(std::move(desktop)),
      m_ownerDeviceId(std::move(ownerDeviceId)), m_ownerDeviceName(std::move(ownerDeviceName)),
      m_userId(std::move(userId)), m_projectId(std::move(projectId)), m_projectName(std::move(projectName)),
      m_listener(
          [this](const ShareProjectStateListener::Toast& toast) {
              AppToast::show(this, toast.message, toast.title, toast.isError ? ToastType::error : ToastType::success);
          },
          [this] { closeAfterFrame(); }) {
    setObjectName(QStringLiteral("shareQrDialog"));
    setAccessibleName(m_projectName);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_column->setSpacing(0);

    // The state is stored, both listeners are attached and the first content is built before
    // sharing starts, so that states emitted during the start find the dialog ready for them.
    m_previous = m_cubit->state();
    m_listener.listenTo(*m_cubit);
    m_subscription = m_cubit->stream().listen([this](const ShareProjectState& state) { onState(state); });
    build(m_previous);
    detach(shareDialogStart(m_cubit, m_ownerDeviceId, m_ownerDeviceName, m_userId, m_projectId, m_projectName),
           QStringLiteral("ShareProjectCubit::startSharing"));
}

ShareQrDialogComponent::~ShareQrDialogComponent() {
    // The subscribed lambda holds a pointer to this dialog, so it is cut off before closing the
    // holder could emit anything.
    m_subscription.cancel();
    // Closes the holder, not the sharing: the owner session keeps the offer until its own expiry.
    if (!m_cubit->isClosed()) {
        m_cubit->close();
    }
}

// The kind tells which class the content pointer has, and that alone makes the static cast valid.
ShareQrContentComponent* ShareQrDialogComponent::readyContent() const {
    return m_contentKind == Content::ready ? static_cast<ShareQrContentComponent*>(m_content) : nullptr;
}

bool ShareQrDialogComponent::rebuildsOn(const ShareProjectState& previous, const ShareProjectState& next) {
    if (next == previous) {
        return false;
    }
    // These states leave the present content standing: a joiner request after a ready state keeps
    // the QR code visible. The way back from a request to ready does pass, and build then compares
    // the offer with the one on screen and keeps it if only the time differs.
    return !(next.is<ShareProjectJoinRequested>() || next.is<ShareProjectSyncing>() ||
             next.is<ShareProjectComplete>() || next.is<ShareProjectError>() ||
             next.is<ShareProjectJoinerDisconnected>());
}

void ShareQrDialogComponent::onState(const ShareProjectState& next) {
    const ShareProjectState previous = m_previous;
    m_previous = next;
    // On a plain tick build returns early, so this is what moves the countdown. A state that
    // carries no time sets it to zero.
    if (ShareQrContentComponent* ready = readyContent()) {
        ready->countdown()->setTimeRemaining(shareDialogTimeRemaining(next));
    }
    if (rebuildsOn(previous, next)) {
        build(next);
    }
}

void ShareQrDialogComponent::build(const ShareProjectState& state) {
    // A state that is neither initial, generating nor ready ends up as empty, which removes the
    // content and leaves only the padding.
    Content kind = Content::empty;
    if (state.is<ShareProjectInitial>() || state.is<ShareProjectGenerating>()) {
        kind = Content::loading;
    } else if (state.is<ShareProjectReady>()) {
        kind = Content::ready;
    }
    const auto* ready = state.as<ShareProjectReady>();
    // A tick changes only the time, which the countdown already shows; the spinner simply stays.
    if (kind == m_contentKind && m_content != nullptr &&
        (kind == Content::loading ||
         (ready != nullptr && shareDialogSameReadyContent(readyContent()->state(), *ready)))) {
        return;
    }
    if (kind == Content::empty && m_contentKind == Content::empty) {
        return;
    }
    // The old content is hidden at once because it lives on until the event loop deletes it. The
    // delay also matters when the state change was set off from inside that content, for example
    // by its warning action.
    if (m_content != nullptr) {
        m_column->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
    }
    m_contentKind = kind;
    ++m_rebuilds;
    if (kind == Content::loading) {
        m_content = new ShareQrLoadingContentComponent(this);
    } else if (kind == Content::ready) {
        // The action holds the holder weakly, so the content does not prolong its life, and a
        // click after the holder is gone does nothing.
        const std::weak_ptr<ShareProjectCubit> holder = m_cubit;
        m_content = new ShareQrContentComponent(
            *ready,
            [holder] {
                if (auto cubit = holder.lock()) {
                    detach(cubit->resolveLocalBlock(), QStringLiteral("ShareProjectCubit::resolveLocalBlock"));
                }
            },
            m_desktop, this);
    }
    if (m_content != nullptr) {
        m_column->addWidget(m_content);
        m_content->show();
    }
    // The panel's height depends on its content, so the parent has to be told that the size may
    // have changed.
    updateGeometry();
}

// The dialog is the context object of the queued call, so Qt drops the call if the dialog is
// destroyed first.
void ShareQrDialogComponent::closeAfterFrame() {
    // After the state that asked for it has been drawn, and only while the dialog is still shown.
    QMetaObject::invokeMethod(
        this, [this] { RouteCloser::closeCurrentRoute(this); }, Qt::QueuedConnection);
}

// The content is measured at the width left between the paddings. At 450 that is 450 - 48 = 402,
// and content 300 high there gives a panel of 348.
int ShareQrDialogComponent::heightForWidth(int width) const {
    const int inner = std::max(0, width - 2 * kPadding);
    int content = 0;
    if (m_content != nullptr) {
        content = m_content->hasHeightForWidth() ? m_content->heightForWidth(inner) : m_content->sizeHint().height();
    }
    return content + 2 * kPadding;
}

QSize ShareQrDialogComponent::sizeHint() const {
    return {kMaxWidth, heightForWidth(kMaxWidth)};
}

void ShareQrDialogComponent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, widgetColorTokens(this).surface);
}

} // namespace tovrin
