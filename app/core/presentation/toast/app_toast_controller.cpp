/*
 * Keeps at most one current toast and decides when it goes. show() drops a quick repeat, finds a
 * host widget, removes the toast in view, then creates the new card and starts its display timer.
 * The timer and the card's own request both end in dismissCurrent(), which lets go of the card
 * before its exit starts. Both ways of ending a toast cancel the timer first, or it would later
 * cut short the toast that follows.
 */
#include "core/presentation/toast/app_toast_controller.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QApplication>
#include <QWidget>

namespace tovrin {

AppToastController::AppToastController(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<const WallClock> wallClock)
    : m_scheduler(std::move(scheduler)), m_wallClock(std::move(wallClock)) {}

AppToastController::~AppToastController() {
    removeImmediately();
}

QString AppToastController::signature(ToastType type, const QString& title, const QString& message) {
    return toastTypeName(type) + QLatin1Char('|') + title + QLatin1Char('|') + message;
}

void AppToastController::show(QWidget* context, const QString& message, const QString& title, ToastType type,
                              QWidget* overlay) {
    const QString key = signature(type, title, message);
    const qint64 now = m_wallClock->nowMilliseconds();
    // A clock set back is no reason to swallow toasts: only a repeat within the last second is dropped.
    const qint64 sinceLast = now - m_lastShownAtMs;
    // With the 1000 ms window, a repeat after 999 ms is dropped and one after 1000 ms is shown. A
    // dropped repeat leaves the stored time alone, so steady repeats can't stretch the window.
    if (m_lastSignature == key && sinceLast >= 0 && sinceLast < kDuplicateWindow.count()) {
        return;
    }

    QWidget* host = overlay != nullptr   ? overlay
                    : context != nullptr ? context->window()
                                         : QApplication::activeWindow();
    if (host == nullptr) {
        AppLogger::tag(QStringLiteral("AppToast"))
            ->w(QStringLiteral("No window to show a toast in"), Json{{"type", toastTypeName(type).toStdString()}});
        return;
    }

    // Stored only once a host is found: a call that had no window must not make the next try look
    // like a duplicate.
    m_lastSignature = key;
    m_lastShownAtMs = now;
    removeImmediately();

    auto* toast = new AnimatedToast(title, message, type, m_scheduler, host);
    m_current = toast;
    QObject::connect(toast, &AnimatedToast::dismissRequested, toast, [this, toast] { dismiss(toast); });
    m_dismissTimer = m_scheduler->singleShot(kDisplayDuration, [this] { dismissCurrent(); });
}

void AppToastController::dismiss(AnimatedToast* toast) {
    // A leaving card's taps must not take the toast that replaced it.
    if (toast == m_current) {
        dismissCurrent();
    }
}

void AppToastController::dismissCurrent() {
    m_dismissTimer.cancel();
    // Also null when the card was destroyed from elsewhere, because a QPointer follows the
    // object's life.
    if (m_current == nullptr) {
        return;
    }
    AnimatedToast* toast = m_current;
    // From here on a new toast appears beside this one instead of removing it.
    m_current = nullptr;
    toast->startDismiss();
}

void AppToastController::removeImmediately() {
    m_dismissTimer.cancel();
    if (AnimatedToast* toast = m_current) {
        // Cleared before the removal, so code that runs during it already finds no current toast.
        m_current = nullptr;
        toast->removeNow();
    }
}

} // namespace tovrin
