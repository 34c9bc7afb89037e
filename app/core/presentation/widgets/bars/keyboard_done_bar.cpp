/*
 * Stacks a form above a bar that fades in while an on-screen keyboard takes up space. Changes
 * reported by the input method go through setKeyboardInset(), which turns a height into shown or
 * hidden and starts the fade. The bar is hidden for real only when a fade-out has ended, and the
 * layout then gives its room back to the form. The button clears the form's focus and asks the
 * input method to hide.
 */
#include "core/presentation/widgets/bars/keyboard_done_bar.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovrin {

namespace {

constexpr int kBarHeight = 44;

// The bar itself: subtle fill with a thin line on top.
class DoneBar final : public QWidget {
public:
    explicit DoneBar(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("keyboardDoneBar"));
        setFixedHeight(kBarHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColorTokens& tokens = widgetColorTokens(this);
        QPainter painter(this);
        painter.fillRect(rect(), tokens.surfaceSubtle);
        painter.fillRect(QRect(0, 0, width(), 1), tokens.borderLight);
    }
};

} // namespace

// The effect needs the bar and the animation needs the effect, so these members must stay declared
// in this order in the class.
KeyboardDoneBar::KeyboardDoneBar(QWidget* form, QWidget* parent)
    : QWidget(parent), m_form(form), m_bar(new DoneBar(this)), m_doneButton(new QPushButton(QStringLiteral("Done"))),
      m_opacity(new QGraphicsOpacityEffect(m_bar)), m_fade(new QPropertyAnimation(m_opacity, "opacity", this)) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    m_doneButton->setObjectName(QStringLiteral("keyboardDoneButton"));
    m_doneButton->setFlat(true);
    m_doneButton->setCursor(Qt::PointingHandCursor);
    m_doneButton->setFocusPolicy(Qt::NoFocus); // pressing it must not take the focus it is about to clear
    m_doneButton->setFont(Font().w600().s16().toFont(font()));
    m_doneButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                               "padding: 0 16px; }")
                                    .arg(tokens.primary.name()));
    connect(m_doneButton, &QPushButton::clicked, this, [this] { done(); });

    auto* barLayout = new QHBoxLayout(m_bar);
    // The top margin of 1 keeps the button off the line painted there, leaving it 43 of the 44
    // pixels.
    barLayout->setContentsMargins(0, 1, 0, 0);
    barLayout->addStretch(1);
    barLayout->addWidget(m_doneButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_form != nullptr) {
        layout->addWidget(m_form, 1);
    }
    layout->addWidget(m_bar);

    m_opacity->setOpacity(0);
    m_bar->setGraphicsEffect(m_opacity);
    m_bar->hide();
    m_fade->setDuration(150);
    // Runs at the end of a fade-in as well, hence the test. A fade stopped midway does not emit
    // finished, so a bar called back in time is not hidden.
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        if (!m_barShown) {
            m_bar->hide();
        }
    });

    QInputMethod* inputMethod = QGuiApplication::inputMethod();
    if (inputMethod != nullptr) {
        const auto follow = [this, inputMethod] {
            // A hidden keyboard counts as height 0 whatever rectangle is reported; a visible one
            // of 291.6 pixels gives 292.
            setKeyboardInset(inputMethod->isVisible() ? qRound(inputMethod->keyboardRectangle().height()) : 0);
        };
        connect(inputMethod, &QInputMethod::visibleChanged, this, follow);
        connect(inputMethod, &QInputMethod::keyboardRectangleChanged, this, follow);
        // Picks up a keyboard that is already open, for which no change signal would come.
        follow();
    }
}

void KeyboardDoneBar::setKeyboardInset(int keyboardHeight) {
    const bool show = keyboardHeight > 0;
    // Only the step between zero and above zero matters: going from 300 to 340 pixels does not
    // restart the fade.
    if (show == m_barShown) {
        return;
    }
    m_barShown = show;
    m_fade->stop();
    // Starts from the present opacity, so a fade turned round at 0.4 goes on from 0.4 without a
    // jump.
    m_fade->setStartValue(m_opacity->opacity());
    m_fade->setEndValue(show ? 1.0 : 0.0);
    if (show) {
        // Shown before the fade starts, as a hidden bar would not be painted; on the way out,
        // hiding waits for the end.
        m_bar->show();
    }
    m_fade->start();
}

void KeyboardDoneBar::done() {
    QWidget* focused = QApplication::focusWidget();
    // Focus outside the form is left alone; without a form, whichever widget has it loses it.
    // isAncestorOf() does not count the form itself, so that case is tested separately.
    if (focused != nullptr && (m_form == nullptr || m_form->isAncestorOf(focused) || focused == m_form)) {
        focused->clearFocus();
    }
    if (QGuiApplication::inputMethod() != nullptr) {
        QGuiApplication::inputMethod()->hide();
    }
}

} // namespace tovrin
