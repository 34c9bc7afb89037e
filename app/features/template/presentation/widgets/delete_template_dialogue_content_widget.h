#pragma once

#include <QWidget>

class QLabel;

namespace tovrin {

// The text of the delete confirmation: the title above the centred question naming the template.
class DeleteTemplateDialogueContentWidget final : public QWidget {
    Q_OBJECT
public:
    explicit DeleteTemplateDialogueContentWidget(const QString& templateName, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* textLabel() const { return m_text; }

private:
    QLabel* m_title;
    QLabel* m_text;
};

} // namespace tovrin
