#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QPushButton;

namespace tovrin {

// A form with, under it, a "Done" bar that shows only while an on-screen keyboard is up. Pressing
// "Done" takes the focus out of the form, which closes the keyboard. Desktops have no on-screen
// keyboard, so there the bar stays hidden.
class KeyboardDoneBar final : public QWidget {
    Q_OBJECT
public:
    explicit KeyboardDoneBar(QWidget* form, QWidget* parent = nullptr);

    QWidget* form() const { return m_form; }
    QWidget* doneBar() const { return m_bar; }
    QPushButton* doneButton() const { return m_doneButton; }
    bool isBarShown() const { return m_barShown; }
    // The bar's cross-fade (tests jump to its end).
    QPropertyAnimation* fadeAnimation() const { return m_fade; }

    // Shows the bar while the keyboard covers keyboardHeight > 0 pixels (the input method's reports
    // drive it; tests and platforms without those call it directly).
    void setKeyboardInset(int keyboardHeight);

private:
    void done();

    QWidget* m_form;
    QWidget* m_bar;
    QPushButton* m_doneButton;
    QGraphicsOpacityEffect* m_opacity;
    QPropertyAnimation* m_fade;
    bool m_barShown = false;
};

} // namespace tovrin
