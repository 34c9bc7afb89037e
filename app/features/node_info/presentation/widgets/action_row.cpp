/*
 * Draws a clickable row made of a tinted icon and a one-line label, and runs the stored action on
 * a click. The label lives in the button's own text and font, so the size hint and the painting
 * measure the same thing. Colours are looked up at each paint unless the row was given its own.
 */
#include "features/node_info/presentation/widgets/action_row.h"

#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/uncaught_error.h"

#include <QPainter>

#include <algorithm>

namespace tovrin {

ActionRow::ActionRow(QString iconAsset, QString label, std::function<void()> onTap, std::optional<QColor> color,
                     QWidget* parent)
    : QAbstractButton(parent), m_iconAsset(std::move(iconAsset)), m_color(std::move(color)), m_onTap(std::move(onTap)) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont labelFont = font();
    labelFont.setPixelSize(kLabelPointSize);
    setFont(labelFont);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap) {
            // Runs a copy, so the function outlives the row if the action destroys it.
            const std::function<void()> action = m_onTap;
            runGuarded(QStringLiteral("ActionRow.tap"), [&] { action(); });
        }
    });
}

QSize ActionRow::sizeHint() const {
    const int labelWidth = fontMetrics().horizontalAdvance(text());
    // The taller of icon and text decides: with text up to 20 high the row is 20 + 2 × 14 = 48.
    const int height = std::max(kIconSize, fontMetrics().height()) + 2 * kVerticalPadding;
    return QSize(kIconSize + kGap + labelWidth, height);
}

void ActionRow::paintEvent(QPaintEvent*) {
    const AppColorTokens& colors = widgetColorTokens(this);
    const QColor color = m_color.value_or(colors.textPrimary);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || hasFocus()) {
        painter.fillRect(rect(), colors.surfaceSubtle);
    }
    const QRectF icon(0, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    SvgIconRenderer::paint(painter, m_iconAsset, icon, color);
    painter.setPen(color);
    painter.setFont(font());
    // The label starts at 20 + 12 = 32 and takes the remaining width; max keeps that from going
    // negative in a narrower row.
    const QRect label(kIconSize + kGap, 0, std::max(0, width() - kIconSize - kGap), height());
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, label.width()));
}

} // namespace tovrin
