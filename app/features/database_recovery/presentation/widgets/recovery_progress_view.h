#pragma once

#include <QWidget>

class QLabel;

namespace tovrin {

// The recovery screens' view while an action runs: a centred progress indicator above its text.
class RecoveryProgressView final : public QWidget {
    Q_OBJECT
public:
    RecoveryProgressView(const QString& viewName, const QString& textName, QWidget* parent = nullptr);

    void setText(const QString& text);
    QLabel* label() const { return m_text; }

private:
    QLabel* m_text;
};

} // namespace tovrin
