#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>

#include <optional>

class QLineEdit;

namespace tovrin {

// Tells, as the rename prompts of nodes and templates do, that a text has passed its limit: the field
// keeps everything typed or pasted (nothing is cut without a word), the limit's message ("Must be no
// more than 50 characters") shows in this label and is read with the field, and the form refuses the
// text when it is submitted. Hidden while the text is within the limit.
class LengthLimitNotice final : public QLabel {
    Q_OBJECT
public:
    LengthLimitNotice(QLineEdit* field, int maxLength, QWidget* parent = nullptr);

    // The message for a text at a limit; none while it is within it.
    static std::optional<QString> messageFor(const QString& text, int maxLength);

    bool isOver() const { return !text().isEmpty(); }

Q_SIGNALS:
    void overChanged(bool over);

private:
    void refresh();

    QPointer<QLineEdit> m_field;
    int m_maxLength;
};

} // namespace tovrin
