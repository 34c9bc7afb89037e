#pragma once

#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/toast_type.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QWidget;

namespace tovrin {

// Keeps the one current toast of the process: a new toast replaces it at once, the same toast asked
// for again within a second is dropped, and the current toast dismisses itself after 3450 ms.
class AppToastController {
public:
    static constexpr std::chrono::milliseconds kDisplayDuration{3450};
    static constexpr std::chrono::milliseconds kDuplicateWindow{1000};

    AppToastController(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<const WallClock> wallClock);
    ~AppToastController();
    AppToastController(const AppToastController&) = delete;
    AppToastController& operator=(const AppToastController&) = delete;

    // Shows a toast in `overlay` when given, else over the window of `context`. Texts are shown as
    // given (callers translate them).
    void show(QWidget* context, const QString& message, const QString& title, ToastType type,
              QWidget* overlay = nullptr);

    // The toast in view that is not leaving, or null.
    AnimatedToast* current() const { return m_current; }
    // Starts the exit of the current toast; a toast already leaving is left alone.
    void dismissCurrent();
    // Removes the current toast without animation.
    void removeImmediately();

    // "type|title|message": what makes two toasts the same.
    static QString signature(ToastType type, const QString& title, const QString& message);

private:
    void dismiss(AnimatedToast* toast);

    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<const WallClock> m_wallClock;
    QPointer<AnimatedToast> m_current;
    Timer m_dismissTimer;
    std::optional<QString> m_lastSignature;
    qint64 m_lastShownAtMs = 0;
};

} // namespace tovrin
