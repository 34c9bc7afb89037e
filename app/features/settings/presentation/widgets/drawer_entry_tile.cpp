/*
 * Turns a caller's icon, a text and a callback into one clickable row. QAbstractButton supplies
 * the press and keyboard handling and emits clicked, which the constructor connects to the stored
 * callback. The enter, leave and focus handlers draw nothing themselves: they update state and ask
 * for a repaint, and paintEvent chooses the highlight and focus ring from the state it finds then.
 */
#include "features/settings/presentation/widgets/drawer_entry_tile.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/uncaught_error.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace tovrin {

DrawerEntryTile::DrawerEntryTile(QWidget* icon, const QString& label, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_label(new QLabel(label, this)), m_onTap(std::move(onTap)) {
    setAccessibleName(label);
    // The button's own text is not painted by paintEvent; the words on screen come from the child
    // label.
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    const AppColorTokens& tokens = widgetColorTokens(this);
    // Reparenting hands the icon to Qt's ownership, so it is deleted together with the tile.
    m_icon->setParent(this);
    // Without this, and the same flag on the label below, a press on a child would not land on the
    // button itself.
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_label->setFont(Font().w600().s14().toFont(font()));
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_label->setPalette(palette);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(12);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addWidget(m_label, 1, Qt::AlignVCenter);

    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a tile built without a callback just ignores
        // the tap.
        if (m_onTap) {
            runGuarded(QStringLiteral("Drawer entry tap"), m_onTap);
        }
    });
}

QString DrawerEntryTile::label() const {
    return m_label->text();
}

QSize DrawerEntryTile::sizeHint() const {
    // Mirrors the layout's margins, icon and spacing, so the numbers must change together: a label
    // 100 wide gives 16 + 20 + 12 + 100 + 16 = 164.
    return {16 + kIconSize + 12 + m_label->sizeHint().width() + 16, kHeight};
}

QSize DrawerEntryTile::minimumSizeHint() const {
    // Leaves out the label and its gap, giving 16 + 20 + 16 = 52, so a narrow drawer may squeeze
    // the text.
    return {16 + kIconSize + 16, kHeight};
}

void DrawerEntryTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppColorTokens& tokens = widgetColorTokens(this);
    // In a row 48 high the highlight is 44 high, which leaves 4 between the highlights of two
    // stacked rows.
    const QRectF area = QRectF(rect()).adjusted(8, 2, -8, -2);
    QPainterPath shape;
    shape.addRoundedRect(area, 10, 10);
    if (isDown() || underMouse()) {
        QColor fill = tokens.textPrimary;
        // A press wins over hovering, since the pointer is normally over the row in both cases.
        fill.setAlphaF(isDown() ? 0.10 : 0.05);
        painter.fillPath(shape, fill);
    }
    if (hasFocus() && m_keyboardFocus) {
        painter.setPen(QPen(tokens.primary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
}

void DrawerEntryTile::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    update();
}

void DrawerEntryTile::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

void DrawerEntryTile::focusInEvent(QFocusEvent* event) {
    // Focus gained by a click or by the window becoming active again leaves the flag false, so the
    // ring shows only after Tab or Shift+Tab.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
    update();
}

void DrawerEntryTile::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

} // namespace tovrin
