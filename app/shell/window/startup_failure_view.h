#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace tovrin {

// What the window shows when start-up failed before any screen: the error and every line of it
// whole and selectable, the data folder and the log folder, and "Quit" / "Try again" (which starts the
// program again).
class StartupFailureView final : public QWidget {
    Q_OBJECT
public:
    // Tries again; false, with the reason, when it cannot.
    using Retry = std::function<bool(QString* error)>;

    // Without `retry` the program restarts itself with the same arguments.
    explicit StartupFailureView(const QString& error, Retry retry = {}, QWidget* parent = nullptr);

private:
    Retry m_retry;
    QLabel* m_retryError = nullptr;
};

} // namespace tovrin
