#include "core/presentation/routing/route_fallback_page.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tovrin {

RouteFallbackPage::RouteFallbackPage(const QString& text, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(text, this)) {
    setObjectName(QStringLiteral("routeFallbackPage"));
    m_label->setObjectName(QStringLiteral("routeFallbackText"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setFont(Font().w500().s16().toFont(font()));
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, widgetColorTokens(this).textPrimary);
    m_label->setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(m_label, 0, Qt::AlignCenter);
}

QString RouteFallbackPage::text() const {
    return m_label->text();
}

void RouteFallbackPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), widgetColorTokens(this).background);
}

} // namespace tovrin
