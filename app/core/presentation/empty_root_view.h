#pragma once

#include <QWidget>

namespace tovrin {

// The body of the main window until the root view with its routes takes its place.
class EmptyRootView final : public QWidget {
    Q_OBJECT
public:
    explicit EmptyRootView(QWidget* parent = nullptr);
};

} // namespace tovrin
