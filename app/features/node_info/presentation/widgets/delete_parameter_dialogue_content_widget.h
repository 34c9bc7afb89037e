#pragma once

#include <QWidget>

class QLabel;

namespace tovrin {

// The text of a parameter's delete confirmation: the title above the centred question.
class DeleteParameterDialogueContentWidget final : public QWidget {
    Q_OBJECT
public:
    explicit DeleteParameterDialogueContentWidget(QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* textLabel() const { return m_text; }

private:
    QLabel* m_title;
    QLabel* m_text;
};

} // namespace tovrin
