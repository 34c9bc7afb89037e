#pragma once

#include <QAbstractButton>

namespace tovrin {

// The base of the project screen's own tappable items (crumbs, list rows, header icons): a button
// without a look of its own that shows hover and pressed shading and a focus ring when reached with
// the keyboard. Enter and Return press it like Space does. Subclasses paint their content over
// paintBackground().
class GraphPressable : public QAbstractButton {
    Q_OBJECT
public:
    explicit GraphPressable(QWidget* parent = nullptr);

    // Whether it has the focus and shows its ring: the keyboard brought the focus.
    bool showsKeyboardFocus() const { return hasFocus() && m_keyboardFocus; }

protected:
    // Hover and press shading in `shape`, then the focus ring around it.
    void paintInteraction(QPainter& painter, const QPainterPath& shape) const;

    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_keyboardFocus = false;
    bool m_hovered = false;
};

} // namespace tovrin
