/*
 * Opens a dialog panel over a window and turns its closing into a code that can be awaited.
 * openDialog() picks the window, puts the given widgets into a frame and shows it in a route,
 * which gets a callback to dialogGeometry() for the panel's place. result() then waits for the
 * first of three events: the dialog finishes, it is destroyed, or the application quits. It needs
 * a live dialog, so callers check for the null that openDialog() returns when there is no window.
 */
#include "core/presentation/util/dialog_opener.h"

#include "core/presentation/adaptive/form_factor.h"
#include "core/presentation/util/overlay_route.h"
#include "core/presentation/widgets/dialogs/dialog_base.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/completer.h"

#include <QApplication>

namespace tovrin {

namespace {

std::function<QWidget*()>& rootWindowProvider() {
    static std::function<QWidget*()> provider;
    return provider;
}

} // namespace

void DialogOpener::setRootWindowProvider(std::function<QWidget*()> provider) {
    rootWindowProvider() = std::move(provider);
}

QWidget* DialogOpener::resolveDialogContext(QWidget* context) {
    // The provider's window wins over the context's own. An unset provider, or one that returns
    // null, falls through to the next choice.
    if (rootWindowProvider()) {
        if (QWidget* root = rootWindowProvider()()) {
            return root;
        }
    }
    if (context != nullptr) {
        return context->window();
    }
    return QApplication::activeWindow();
}

QRect DialogOpener::dialogGeometry(const QSize& windowSize, const std::function<int(int)>& heightForWidth) {
    const QMargins insets = AppOverlaySizes::dialogInsetPaddingForWidth(windowSize.width());
    const QRect available = QRect(QPoint(0, 0), windowSize).marginsRemoved(insets);
    // The minimum width may eat into the side insets but never exceeds the window. Say the minimum
    // is 280, the window 300 wide and the insets 40 a side: 220 is available, the width becomes
    // 280 and the panel starts at x = 10.
    const int width = std::max({available.width(), std::min(kMinDialogWidth, windowSize.width()), 0});
    const int wanted = heightForWidth ? heightForWidth(width) : 0;
    // The height, unlike the width, always respects the insets. In a window 500 high with 24 above
    // and below, a panel that wants 600 gets 452.
    const int height = std::clamp(wanted, 0, std::max(0, available.height()));
    return QRect((windowSize.width() - width) / 2, (windowSize.height() - height) / 2, width, height);
}

QDialog* DialogOpener::openDialog(QWidget* context, QWidget* confirm, QWidget* cancel, QWidget* content) {
    QWidget* window = resolveDialogContext(context);
    if (window == nullptr) {
        AppLogger::tag(QStringLiteral("DialogOpener"))->w(QStringLiteral("No window to open a dialog over"));
        // The call takes over the three widgets, and here no frame exists to receive them. Callers
        // must not touch them after a null result; deleting a null one does nothing.
        for (QWidget* view : {confirm, cancel, content}) {
            delete view;
        }
        return nullptr;
    }
    auto* frame = new DialogBase(confirm, cancel, content);
    const auto place = [](const QSize& overlaySize, const QWidget& panel) {
        return dialogGeometry(overlaySize, [&panel](int width) {
            // A panel whose height doesn't depend on its width is measured by its size hint.
            return panel.hasHeightForWidth() ? panel.heightForWidth(width) : panel.sizeHint().height();
        });
    };
    QColor barrier = widgetColorTokens(window).textPrimary;
    barrier.setAlphaF(kBarrierOpacity);
    auto* route = new OverlayRoute(window, frame, place, barrier, DialogBase::kCornerRadius, kElevation);
    route->setObjectName(QStringLiteral("appDialog"));
    route->setAccessibleName(content != nullptr ? content->accessibleName() : QString());
    route->setAccessibleDescription(content != nullptr ? content->accessibleDescription() : QString());
    // The keyboard starts on the buttons, on the choice that changes nothing: Enter or Space right
    // after the question appears never confirms it.
    route->setInitialFocus(cancel != nullptr ? cancel : confirm);
    route->show();
    return route;
}

QCoro::Task<int> DialogOpener::result(QDialog* dialog) {
    // Each handler holds a copy of the completer, and the copies share one state, so the first
    // event settles the answer. An accepted dialog finishes with 1, and its later destruction
    // finds the completer done and doesn't replace that with 0.
    Completer<int> answered;
    QObject::connect(dialog, &QDialog::finished, [answered](int code) mutable {
        if (!answered.isCompleted()) {
            answered.complete(code);
        }
    });
    // Covers a dialog deleted without finishing, for instance along with its parent; the waiting
    // coroutine would otherwise never resume.
    QObject::connect(dialog, &QObject::destroyed, [answered]() mutable {
        if (!answered.isCompleted()) {
            answered.complete(QDialog::Rejected);
        }
    });
    if (QCoreApplication* application = QCoreApplication::instance()) {
        // A question still open when the application quits goes unanswered: whoever waits for it ends
        // while the quit still lets its work settle, instead of waiting for ever.
        QObject::connect(application, &QCoreApplication::aboutToQuit, dialog, [answered]() mutable {
            if (!answered.isCompleted()) {
                answered.complete(QDialog::Rejected);
            }
        });
    }
    // From here on only the future is used, not the dialog pointer, because the dialog may be gone
    // when the coroutine resumes.
    auto answer = answered.future();
    co_return co_await std::move(answer);
}

} // namespace tovrin
