#pragma once

#include "core/infrastructure/lifecycle/app_lifecycle_events.h"

#include <QObject>

class QCoreApplication;

#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

// The application's lifecycle as Qt reports it: the GUI application's state changes, the quit signal
// as detached, and, since desktop window systems do not report minimising as an application state,
// every shown window minimised as hidden then paused (and one restored as resumed). Under a plain
// QCoreApplication (no windows, no states) only detached is reported.
class QtAppLifecycleEvents final : public QObject, public AppLifecycleEvents {
    Q_OBJECT

public:
    // Listens to source, the application object unless told otherwise.
    explicit QtAppLifecycleEvents(QCoreApplication* source = nullptr, QObject* parent = nullptr);
    ~QtAppLifecycleEvents() override;

    [[nodiscard]] Subscription addListener(Listener listener) override;

    // Tells every listener, synchronously and in the order they were added. A listener that throws is
    // reported as an uncaught error and the others still run.
    void notify(AppLifecycleState state);

    // Whether the source has a state-change signal we are connected to.
    bool tracksApplicationState() const { return m_tracksState; }

    static std::optional<AppLifecycleState> fromQtState(Qt::ApplicationState state);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void onApplicationStateChanged(Qt::ApplicationState state);
    void onAboutToQuit();
    void checkMinimised();

private:
    struct Entry;
    std::vector<std::shared_ptr<Entry>> m_listeners;
    bool m_tracksState = false;
    bool m_minimised = false;
    bool m_checkQueued = false;
};

} // namespace tovrin
