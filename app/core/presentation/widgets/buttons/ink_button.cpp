/*
 * Draws and runs a rounded push button with a label or a child widget, a ripple, and a loading
 * state that shows a spinner instead. Mouse and keyboard input ends in the clicked signal, whose
 * handler runs the stored callback through runGuarded(). While loading, presses are swallowed
 * before they reach the base class. Painting reads the current state each time, so the setters
 * store a value and ask for an update.
 */
#include "core/presentation/widgets/buttons/ink_button.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/ink_ripple.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/uncaught_error.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tovrin {

namespace {

constexpr qreal kInkButtonRadius = 10;
constexpr int kLineHeight = 24;
constexpr int kVerticalPadding = 12;
constexpr int kHorizontalPadding = 16;
// 24 + 2 * 12 = 48 pixels, the fixed height of the button.
constexpr int kInkButtonHeight = kLineHeight + 2 * kVerticalPadding;

QFont inkLabelFont(const QFont& base) {
    return Font().w700().s18().toFont(base);
}

} // namespace

InkButton::InkButton(const QString& label, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), m_label(label), m_onTap(std::move(onTap)),
      m_spinner(new CircularProgressIndicator(24, 2, std::nullopt, 4, this)), m_ripple(new InkRipple(this)) {
    setObjectName(QStringLiteral("inkButton"));
    setButtonText(label);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kInkButtonHeight);
    m_spinner->hide();
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Input is already blocked while loading, but a click() from code still gets here, so the
        // flag is tested again. An empty callback makes the tap do nothing.
        if (m_loading || !m_onTap) {
            return;
        }
        runGuarded(QStringLiteral("InkButton tap"), m_onTap);
    });
}

void InkButton::setLabel(const QString& label) {
    m_label = label;
    setButtonText(label);
    updateGeometry();
    update();
}

void InkButton::setButtonText(const QString& label) {
    // text() answers the label too, so a caller naming the button after text() names it rightly. The
    // label is shown as it is: an ampersand in it is no mnemonic.
    setText(label);
    // Must follow setText(), which sets a shortcut of its own from an ampersand in the text.
    setShortcut(QKeySequence());
    setAccessibleName(label);
}

void InkButton::setOnTap(std::function<void()> onTap) {
    m_onTap = std::move(onTap);
}

void InkButton::setFillColor(std::optional<QColor> color) {
    m_fill = std::move(color);
    update();
}

void InkButton::setContentColor(std::optional<QColor> color) {
    m_content = std::move(color);
    // The spinner holds its own copy of the colour, so it has to be told of each change.
    m_spinner->setColor(contentColor());
    update();
}

void InkButton::setBorder(std::optional<InkButtonBorder> border) {
    m_border = std::move(border);
    update();
}

// The button owns the child and deletes the previous one at once. The child lets mouse events
// through, so a click on it presses the button. Null brings the painted label back.
void InkButton::setChild(QWidget* child) {
    if (m_child == child) {
        return;
    }
    delete m_child;
    m_child = child;
    if (m_child != nullptr) {
        m_child->setParent(this);
        m_child->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_child->setVisible(!m_loading);
    }
    layoutContent();
    updateGeometry();
    update();
}

void InkButton::setLoading(bool loading) {
    if (m_loading == loading) {
        return;
    }
    m_loading = loading;
    if (m_loading) {
        // Ends a press that is still held down, so letting go after loading began does not count
        // as a click.
        setDown(false);
        m_ripple->release();
    }
    setCursor(m_loading ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Set again here because the default colour comes from the tokens and may differ from the last
    // one given.
    m_spinner->setColor(contentColor());
    m_spinner->setVisible(m_loading);
    if (m_child != nullptr) {
        m_child->setVisible(!m_loading);
    }
    layoutContent();
    update();
}

QColor InkButton::fillColor() const {
    return m_fill.value_or(widgetColorTokens(this).textPrimary);
}

QColor InkButton::contentColor() const {
    return m_content.value_or(widgetColorTokens(this).onPrimary);
}

QSize InkButton::sizeHint() const {
    // The child's width replaces the label's: a label of 100 pixels gives 100 + 2 * 16 = 132.
    int contentWidth = QFontMetrics(inkLabelFont(font())).horizontalAdvance(m_label);
    if (m_child != nullptr) {
        contentWidth = m_child->sizeHint().width();
    }
    return QSize(contentWidth + 2 * kHorizontalPadding, kInkButtonHeight);
}

QSize InkButton::minimumSizeHint() const {
    return QSize(2 * kHorizontalPadding + kLineHeight, kInkButtonHeight);
}

bool InkButton::hitButton(const QPoint& pos) const {
    return !m_loading && QAbstractButton::hitButton(pos);
}

void InkButton::mousePressEvent(QMouseEvent* event) {
    if (m_loading) {
        event->accept();
        return;
    }
    QAbstractButton::mousePressEvent(event);
    // The base class has decided by now whether the press counts; another mouse button, for
    // instance, starts no ripple.
    if (isDown()) {
        m_ripple->press(event->position());
    }
}

void InkButton::mouseReleaseEvent(QMouseEvent* event) {
    // Let go first, as the base call may emit clicked and run the tap.
    m_ripple->release();
    QAbstractButton::mouseReleaseEvent(event);
}

void InkButton::keyPressEvent(QKeyEvent* event) {
    // Space and Enter are taken here while loading; other keys, such as Tab, still reach the base
    // class.
    if (m_loading &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        return;
    }
    // Enter clicks on key press, while Space is left to the base class, which clicks on release.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void InkButton::focusInEvent(QFocusEvent* event) {
    // The old value is passed in so that a return from another window can restore it. After Tab
    // the ring is back when the window is active again; after a mouse click it stays away.
    m_keyboardFocus = showsFocusFor(event->reason(), m_keyboardFocus);
    QAbstractButton::focusInEvent(event);
}

void InkButton::focusOutEvent(QFocusEvent* event) {
    // Moving to another widget clears the mark; losing the window or opening a popup keeps it as
    // it was.
    m_keyboardFocus = keepsFocusMarkOnLeaving(event->reason()) && m_keyboardFocus;
    QAbstractButton::focusOutEvent(event);
}

bool InkButton::showsFocusFor(Qt::FocusReason reason, bool shownBefore) {
    switch (reason) {
    case Qt::MouseFocusReason:
        return false;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        // The window or a popup gave the focus back: it looks as it did before.
        return shownBefore;
    default:
        // Tab, a shortcut, or the program putting the focus here for the keyboard (a dialog's safe
        // choice): the user must see where it is.
        return true;
    }
}

bool InkButton::keepsFocusMarkOnLeaving(Qt::FocusReason reason) {
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

void InkButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    layoutContent();
}

void InkButton::layoutContent() {
    const QRect area = rect();
    m_spinner->move((area.width() - m_spinner->width()) / 2, (area.height() - m_spinner->height()) / 2);
    if (m_child != nullptr) {
        // Only the height of the hint is used; the child always gets the full inner width. In a
        // 200 by 48 button a child 24 high is placed at (16, 12) and is 168 wide.
        const QSize hint = m_child->sizeHint().boundedTo(area.size() - QSize(2 * kHorizontalPadding, 0));
        const QSize size(std::max(0, area.width() - 2 * kHorizontalPadding), std::max(hint.height(), 0));
        m_child->setGeometry(QRect(QPoint(kHorizontalPadding, (area.height() - size.height()) / 2), size));
    }
}

// Layers go from back to front: fill, hover tint, ripple, border, focus ring, label. The ring
// therefore stays visible over a border.
void InkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(box, kInkButtonRadius, kInkButtonRadius);
    painter.fillPath(shape, fillColor());

    const QColor content = contentColor();
    if (!m_loading && underMouse() && isEnabled()) {
        QColor hover = content;
        hover.setAlphaF(0.06);
        painter.fillPath(shape, hover);
    }
    QColor splash = content;
    splash.setAlphaF(0.18);
    m_ripple->paint(painter, shape, splash);

    if (m_border && m_border->width > 0) {
        // A pen paints to both sides of its line, so the outline moves in by half its width to
        // stay inside the button: a width of 2 gives an inset of 1 and a radius of 9.
        const qreal half = m_border->width / 2;
        painter.setPen(QPen(m_border->color, m_border->width));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(half, half, -half, -half), kInkButtonRadius - half,
                                kInkButtonRadius - half);
    }
    if (hasFocus() && m_keyboardFocus) {
        painter.setPen(QPen(widgetColorTokens(this).primary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), kInkButtonRadius - 1, kInkButtonRadius - 1);
    }

    // The spinner or the child widget paints itself, so the label is left out.
    if (m_loading || m_child != nullptr) {
        return;
    }
    painter.setFont(inkLabelFont(font()));
    painter.setPen(content);
    const QRect textArea = rect().adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
    // A label wider than the button less 32 pixels of padding ends in an ellipsis.
    const QString text = painter.fontMetrics().elidedText(m_label, Qt::ElideRight, textArea.width());
    painter.drawText(textArea, Qt::AlignCenter | Qt::TextSingleLine, text);
}

} // namespace tovrin
