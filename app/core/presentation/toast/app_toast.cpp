/*
 * Hands out one toast controller for the whole process through static functions. Showing a toast
 * goes through controller(), which fills the static slot behind instance() when it is empty and
 * then forwards the call. setController() writes to the same slot, and a Qt post routine empties
 * it at shutdown.
 */
#include "core/presentation/toast/app_toast.h"

#include "core/infrastructure/app/service_locator.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

namespace tovrin {

namespace {

std::shared_ptr<AppToastController>& instance() {
    static std::shared_ptr<AppToastController> controller;
    return controller;
}

// The controller holds widgets and timers: it goes before the application object does.
void releaseController() {
    instance().reset();
}

std::shared_ptr<Scheduler> defaultScheduler() {
    if (sl().isRegistered<Scheduler>()) {
        return sl().get<Scheduler>();
    }
    // A QPointer turns null once its scheduler is destroyed, so a later call makes a new one
    // instead of handing out a dead pointer.
    static QPointer<QtScheduler> scheduler;
    if (scheduler == nullptr) {
        scheduler = new QtScheduler(QCoreApplication::instance());
    }
    // The deleter does nothing because the shared pointer doesn't own the scheduler: the same
    // object is handed out again on the next call.
    return std::shared_ptr<Scheduler>(scheduler.data(), [](Scheduler*) {});
}

std::shared_ptr<const WallClock> defaultWallClock() {
    if (sl().isRegistered<WallClock>()) {
        return sl().get<WallClock>();
    }
    return std::make_shared<SystemWallClock>();
}

} // namespace

void AppToast::show(QWidget* context, const QString& message, const QString& title, ToastType type, QWidget* overlay) {
    controller().show(context, message, title, type, overlay);
}

AppToastController& AppToast::controller() {
    if (!instance()) {
        instance() = std::make_shared<AppToastController>(defaultScheduler(), defaultWallClock());
        // One registration is enough, since the routine resets whatever the slot holds when it
        // runs. Without an application object the flag stays false and a later creation tries
        // again.
        static bool cleanupRegistered = false;
        if (!cleanupRegistered && QCoreApplication::instance() != nullptr) {
            qAddPostRoutine(releaseController);
            cleanupRegistered = true;
        }
    }
    return *instance();
}

void AppToast::setController(std::shared_ptr<AppToastController> controller) {
    instance() = std::move(controller);
}

} // namespace tovrin
