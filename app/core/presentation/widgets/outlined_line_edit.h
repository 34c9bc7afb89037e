#pragma once

#include <QColor>
#include <QLineEdit>

namespace tovrin {

// A 48-high single-line field of the sheets, outlined with rounded corners: its own outline colour
// while valid, the error colour while a message shows.
class OutlinedLineEdit final : public QLineEdit {
public:
    struct Outline {
        // Picks the outline from the widget's tokens: in error or not.
        QColor (*color)(const QWidget* widget, bool inError);
        // The outline of a field in error is drawn two wide while the field has the focus.
        bool thickerWhenFocusedInError = false;
    };

    OutlinedLineEdit(Outline outline, QWidget* parent);

    void setInError(bool inError);
    bool isInError() const { return m_inError; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Outline m_outline;
    bool m_inError = false;
};

} // namespace tovrin
