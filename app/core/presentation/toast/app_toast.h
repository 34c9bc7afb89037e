#pragma once

#include "core/presentation/toast/app_toast_controller.h"
#include "core/presentation/toast/toast_type.h"

#include <QString>

#include <memory>

class QWidget;

namespace tovrin {

// The application's channel for short notices: AppToast::show(this, tr("copiedToClipboard"), title,
// ToastType::success). One process-wide controller keeps the current toast (see AppToastController).
class AppToast {
public:
    AppToast() = delete;

    // Shows a toast over the window of context, or in overlay when given (listeners outside any
    // screen pass the main window). Returns at once.
    static void show(QWidget* context, const QString& message, const QString& title, ToastType type,
                     QWidget* overlay = nullptr);

    // The process-wide controller, made on first use from the registered Scheduler and WallClock (Qt's
    // timers and the system clock when none are registered).
    static AppToastController& controller();
    // Replaces the controller (tests); null makes a default one again on next use.
    static void setController(std::shared_ptr<AppToastController> controller);
};

} // namespace tovrin
