#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace tovrin {

// The body of a confirmation dialog: a bold title above a centred explanation. The dialog around it is
// named and described by the two texts. Its parts are named <name>DialogContent, <name>Title and
// <name>Text.
class ConfirmationDialogContent : public QWidget {
    Q_OBJECT
public:
    ConfirmationDialogContent(const QString& name, const QString& title, const QString& text,
                              QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* textLabel() const { return m_text; }

private:
    QLabel* m_title;
    QLabel* m_text;
};

} // namespace tovrin
