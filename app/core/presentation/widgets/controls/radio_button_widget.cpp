#include "core/presentation/widgets/controls/radio_button_widget.h"

#include "core/presentation/widgets/widget_color_tokens.h"

#include <QPainter>

namespace tovrin {

namespace {
constexpr qreal kDot = 8;
} // namespace

RadioButtonWidget::RadioButtonWidget(bool selected, int diameter, QWidget* parent)
    : QWidget(parent), m_selected(selected), m_diameter(std::max(0, diameter)) {
    setObjectName(QStringLiteral("radioButton"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(m_diameter, m_diameter);
}

void RadioButtonWidget::setSelected(bool selected) {
    if (m_selected != selected) {
        m_selected = selected;
        update();
    }
}

QSize RadioButtonWidget::sizeHint() const {
    return QSize(m_diameter, m_diameter);
}

void RadioButtonWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppColorTokens& tokens = widgetColorTokens(this);
    const QRectF circle = QRectF(0, 0, m_diameter, m_diameter).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(m_selected ? tokens.primary : tokens.controlInactive, 1));
    painter.setBrush(m_selected ? tokens.primaryLight : tokens.surface);
    painter.drawEllipse(circle);
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens.primary);
        painter.drawEllipse(circle.center(), kDot / 2, kDot / 2);
    }
}

} // namespace tovrin
