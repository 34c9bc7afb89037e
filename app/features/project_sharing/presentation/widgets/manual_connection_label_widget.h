#pragma once

#include <QLabel>

namespace tovrin {

// The label above a manual connection field: its text in medium weight at body size.
class ManualConnectionLabelWidget final : public QLabel {
public:
    explicit ManualConnectionLabelWidget(const QString& label, QWidget* parent = nullptr);
};

} // namespace tovrin
