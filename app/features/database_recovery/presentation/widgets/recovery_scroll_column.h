#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace tovrin {

// The scrollable content of a recovery screen: one column, centred and at most kMaxWidth wide, so the
// controls keep a readable width on a large window.
class RecoveryScrollColumn final : public QScrollArea {
    Q_OBJECT
public:
    explicit RecoveryScrollColumn(QWidget* parent = nullptr);

    QWidget* column() const { return m_column; }
    QVBoxLayout* columnLayout() const { return m_layout; }

    static constexpr int kMaxWidth = 640;
    static constexpr int kMargin = 24;

private:
    QWidget* m_column;
    QVBoxLayout* m_layout;
};

} // namespace tovrin
