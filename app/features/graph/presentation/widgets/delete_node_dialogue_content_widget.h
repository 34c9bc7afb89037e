#pragma once

#include <QWidget>

class QLabel;

namespace tovrin {

// The body of the delete confirmation: the title over the warning that everything below goes too.
class DeleteNodeDialogueContentWidget final : public QWidget {
    Q_OBJECT
public:
    explicit DeleteNodeDialogueContentWidget(QWidget* parent = nullptr);

    QLabel* title() const { return m_title; }
    QLabel* text() const { return m_text; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
};

} // namespace tovrin
