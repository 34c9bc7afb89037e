/*
 * Turns Qt's application state signal, window minimising and the quit signal into lifecycle states
 * for the registered listeners. Each source ends in notify(), which runs the listeners inside the
 * reporting call. Window changes take a detour: the event filter queues one checkMinimised(),
 * which looks at all top-level windows and reports only a switch from the last result. Entries are
 * shared with their subscriptions: cancelling just marks an entry, and the next addListener()
 * sweeps it out.
 */
#include "core/infrastructure/lifecycle/qt_app_lifecycle_events.h"

#include "core/util/uncaught_error.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

namespace tovrin {

struct QtAppLifecycleEvents::Entry final : Cancellable {
    Listener listener;
    bool active = true;

    void cancel() override { active = false; }
    bool isActive() const override { return active; }
};

QtAppLifecycleEvents::QtAppLifecycleEvents(QCoreApplication* source, QObject* parent) : QObject(parent) {
    if (source == nullptr) {
        source = QCoreApplication::instance();
    }
    // Without an application object nothing is connected; listeners can still be added and hear
    // direct notify() calls.
    if (source == nullptr) {
        return;
    }
    // Only a GUI application has states and windows.
    if (auto* gui = qobject_cast<QGuiApplication*>(source)) {
        m_tracksState =
            static_cast<bool>(connect(gui, &QGuiApplication::applicationStateChanged, this,
                                      &QtAppLifecycleEvents::onApplicationStateChanged, Qt::DirectConnection));
        // Window state changes reach the application's filter for every window.
        gui->installEventFilter(this);
    }
    // Direct, so listeners run before the event loop stops.
    connect(source, &QCoreApplication::aboutToQuit, this, &QtAppLifecycleEvents::onAboutToQuit, Qt::DirectConnection);
}

QtAppLifecycleEvents::~QtAppLifecycleEvents() = default;

Subscription QtAppLifecycleEvents::addListener(Listener listener) {
    std::erase_if(m_listeners, [](const auto& entry) { return !entry->active; });
    auto entry = std::make_shared<Entry>();
    entry->listener = std::move(listener);
    m_listeners.push_back(entry);
    return Subscription(entry);
}

void QtAppLifecycleEvents::notify(AppLifecycleState state) {
    // A snapshot: listeners added meanwhile wait for the next change, cancelled ones are skipped.
    const auto listeners = m_listeners;
    for (const auto& entry : listeners) {
        // Checked per entry, not when the snapshot is taken: an earlier listener may have
        // cancelled this one during the same change.
        if (entry->active && entry->listener) {
            runGuarded(QStringLiteral("app lifecycle listener"), [&] { entry->listener(state); });
        }
    }
}

std::optional<AppLifecycleState> QtAppLifecycleEvents::fromQtState(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    // A value outside the four known states maps to nothing, and the caller then stays silent.
    return std::nullopt;
}

void QtAppLifecycleEvents::onApplicationStateChanged(Qt::ApplicationState state) {
    if (const auto mapped = fromQtState(state)) {
        notify(*mapped);
    }
}

bool QtAppLifecycleEvents::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && !m_checkQueued) {
        // Looked at once the change is complete, and once for a burst of changes.
        m_checkQueued = true;
        QMetaObject::invokeMethod(this, &QtAppLifecycleEvents::checkMinimised, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void QtAppLifecycleEvents::checkMinimised() {
    // Cleared first, so a window change caused by a listener below can queue a fresh check.
    m_checkQueued = false;
    bool anyShown = false;
    bool allMinimised = true;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // Windows neither visible nor minimised have no say; otherwise a hidden helper window
        // would keep the application from counting as minimised.
        if (!window->isVisible() && !(window->windowStates() & Qt::WindowMinimized)) {
            continue;
        }
        anyShown = true;
        if (!(window->windowStates() & Qt::WindowMinimized)) {
            allMinimised = false;
        }
    }
    // With two shown windows, minimising one changes nothing, minimising both gives hidden then
    // paused, and restoring either gives resumed. With no shown window the result is false.
    const bool minimised = anyShown && allMinimised;
    if (minimised == m_minimised) {
        return;
    }
    m_minimised = minimised;
    if (minimised) {
        notify(AppLifecycleState::hidden);
        notify(AppLifecycleState::paused);
    } else {
        notify(AppLifecycleState::resumed);
    }
}

// Does not consult m_minimised: quitting while minimised sends detached straight after paused,
// with no resumed between.
void QtAppLifecycleEvents::onAboutToQuit() {
    notify(AppLifecycleState::detached);
}

} // namespace tovrin
