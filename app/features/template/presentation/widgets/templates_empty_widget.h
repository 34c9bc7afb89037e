#pragma once

#include <QScrollArea>

namespace tovrin {

// The templates list without templates: a round badge and two centred lines, scrollable in a small
// window.
class TemplatesEmptyWidget final : public QScrollArea {
    Q_OBJECT
public:
    explicit TemplatesEmptyWidget(QWidget* parent = nullptr);
};

} // namespace tovrin
