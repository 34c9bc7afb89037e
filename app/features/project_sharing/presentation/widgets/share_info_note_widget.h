#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace tovrin {

// A short information line: an information icon and the text in small secondary type. The text carries
// the given identifier as its object name.
class ShareInfoNoteWidget final : public QWidget {
    Q_OBJECT
public:
    ShareInfoNoteWidget(const QString& text, const QString& semanticsIdentifier, QWidget* parent = nullptr);

    QLabel* textLabel() const { return m_text; }

private:
    QLabel* m_text = nullptr;
};

} // namespace tovrin
