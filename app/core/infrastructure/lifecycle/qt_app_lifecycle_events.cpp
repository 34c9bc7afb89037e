#include "core/infrastructure/lifecycle/qt_app_lifecycle_events.h"

#include "core/util/uncaught_error.h"

#include <QCoreApplication>
#include <QMetaMethod>

#include <algorithm>

namespace tovrin {

struct QtAppLifecycleEvents::Entry final : Cancellable {
    Listener listener;
    bool active = true;

    void cancel() override { active = false; }
    bool isActive() const override { return active; }
};

namespace {

QMetaMethod findMethod(const QMetaObject* meta, const char* signature, bool signal) {
    const int index = signal ? meta->indexOfSignal(signature) : meta->indexOfSlot(signature);
    return index >= 0 ? meta->method(index) : QMetaMethod();
}

} // namespace

QtAppLifecycleEvents::QtAppLifecycleEvents(QObject* source, QObject* parent) : QObject(parent) {
    if (source == nullptr) {
        source = QCoreApplication::instance();
    }
    if (source == nullptr) {
        return;
    }
    const QMetaObject* sourceMeta = source->metaObject();
    const QMetaObject* ownMeta = metaObject();

    // Only a GUI application has this signal; the core must not depend on one.
    const QMetaMethod stateSignal = findMethod(sourceMeta, "applicationStateChanged(Qt::ApplicationState)", true);
    if (stateSignal.isValid()) {
        m_tracksState = static_cast<bool>(connect(
            source, stateSignal, this, findMethod(ownMeta, "onApplicationStateChanged(Qt::ApplicationState)", false),
            Qt::DirectConnection));
    }
    // Direct, so listeners run before the event loop stops.
    const QMetaMethod quitSignal = findMethod(sourceMeta, "aboutToQuit()", true);
    if (quitSignal.isValid()) {
        connect(source, quitSignal, this, findMethod(ownMeta, "onAboutToQuit()", false), Qt::DirectConnection);
    }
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
    return std::nullopt;
}

void QtAppLifecycleEvents::onApplicationStateChanged(Qt::ApplicationState state) {
    if (const auto mapped = fromQtState(state)) {
        notify(*mapped);
    }
}

void QtAppLifecycleEvents::onAboutToQuit() {
    notify(AppLifecycleState::detached);
}

} // namespace tovrin
