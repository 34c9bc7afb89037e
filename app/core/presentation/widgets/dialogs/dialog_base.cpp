/*
 * Stacks up to three given widgets in a padded column, which takes them as its children, and
 * paints a rounded surface behind them.
 */
#include "core/presentation/widgets/dialogs/dialog_base.h"

#include "core/presentation/widgets/widget_color_tokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tovrin {

namespace {
constexpr int kContentGap = 24;
constexpr int kButtonGap = 12;
} // namespace

DialogBase::DialogBase(QWidget* confirm, QWidget* cancel, QWidget* content, QWidget* parent)
    : QWidget(parent), m_confirm(confirm), m_cancel(cancel), m_content(content) {
    setObjectName(QStringLiteral("dialogBase"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(0);
    bool first = true;
    for (QWidget* part : {m_content, m_confirm, m_cancel}) {
        if (part == nullptr) {
            continue;
        }
        if (!first) {
            // Buttons sit closer to each other than to the content. With all three parts the gaps
            // are 24 and then 12; without a confirming button the cancelling one takes the 24
            // after the content; without content the two buttons are 12 apart.
            layout->addSpacing(part == m_confirm || m_confirm == nullptr ? kContentGap : kButtonGap);
        }
        layout->addWidget(part);
        first = false;
    }
}

void DialogBase::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(box, widgetColorTokens(this).surface);
}

} // namespace tovrin
