/*
 * Builds the row under the title bar from a wrapping name label and a custom-painted button. The
 * button measures and paints itself from the same constants and the same font helper, so its size
 * hint and its drawing have to change together. A click is passed on as chooseDateRequested; the
 * row holds no calendar state of its own.
 */
#include "features/node_info/presentation/widgets/performance_timeline_sub_header_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/widgets/performance_timeline_ids.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tovrin {

namespace {
constexpr int kChooseDateIconSize = 20;
constexpr int kChooseDateGap = 6;
constexpr int kChooseDatePadding = 8;

// Shared by sizeHint() and paintEvent(): measuring with another font than the one drawn would cut
// the text or leave a gap.
QFont chooseDateFont(const QFont& base) {
    return Font().s14().w600().toFont(base);
}
} // namespace

PerformanceChooseDateButton::PerformanceChooseDateButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QLatin1String(PerformanceTimelineIds::kChooseDate));
    setText(tovrin::tr(QStringLiteral("chooseDate")));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PerformanceChooseDateButton::sizeHint() const {
    const QFontMetrics metrics(chooseDateFont(font()));
    // With a text 80 wide and 17 high this gives 8 + 20 + 6 + 80 + 8 = 122 by max(20, 17) + 16 =
    // 36. The fixed size policy makes the hint the real size in a layout.
    return QSize(2 * kChooseDatePadding + kChooseDateIconSize + kChooseDateGap + metrics.horizontalAdvance(text()),
                 std::max(kChooseDateIconSize, metrics.height()) + 2 * kChooseDatePadding);
}

void PerformanceChooseDateButton::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus gets the same tint as the pointer, and a press doubles its opacity.
    if (isDown() || hasFocus() || underMouse()) {
        QColor hover = tokens.accent;
        hover.setAlphaF(isDown() ? 0.16 : 0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(hover);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QRectF icon(kChooseDatePadding, (height() - kChooseDateIconSize) / 2.0, kChooseDateIconSize,
                      kChooseDateIconSize);
    SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/calendar.svg"), icon, tokens.accent);
    painter.setFont(chooseDateFont(font()));
    painter.setPen(tokens.accent);
    // QRectF::right() is the exact edge, here 8 + 20 = 28, so the text starts at 34. In a button
    // 122 wide that leaves 88: the 80 of the text and the right padding.
    const QRectF label(icon.right() + kChooseDateGap, 0, width() - icon.right() - kChooseDateGap, height());
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, text());
}

PerformanceTimelineSubHeaderWidget::PerformanceTimelineSubHeaderWidget(const QString& parameterName, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QLatin1String(PerformanceTimelineIds::kSubHeader));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    m_name = new QLabel(parameterName, this);
    m_name->setObjectName(QLatin1String(PerformanceTimelineIds::kSubHeaderName));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(Font().s24().w700().toFont(font()));
    m_name->setWordWrap(true);
    // An explicit minimum replaces the label's own minimum hint, so a long word in the name cannot
    // force the row wider.
    m_name->setMinimumWidth(1);
    QPalette palette = m_name->palette();
    palette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_name->setPalette(palette);
    m_chooseDate = new PerformanceChooseDateButton(this);
    connect(m_chooseDate, &QAbstractButton::clicked, this, &PerformanceTimelineSubHeaderWidget::chooseDateRequested);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(12);
    // The name takes all the spare width, while the button stays at its hint.
    row->addWidget(m_name, 1);
    row->addWidget(m_chooseDate, 0, Qt::AlignVCenter);
}

} // namespace tovrin
