#pragma once

#include <QWidget>

namespace tovrin {

// What the window shows when start-up failed before any screen: the error, selectable, and where the
// log is, so the user can report it.
class StartupFailureView final : public QWidget {
    Q_OBJECT
public:
    explicit StartupFailureView(const QString& error, QWidget* parent = nullptr);
};

} // namespace tovrin
