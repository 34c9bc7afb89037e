/*
 * Places a close button and a title by hand, without a layout, inside a bar of fixed height. The
 * constructor creates both children and then calls relayout(), which resizeEvent() runs again for
 * each new size. The full name stays in m_parameterName, because the label holds only the text
 * that fits. The bar closes nothing itself: a press on the button is passed on as closeRequested.
 */
#include "features/node_info/presentation/widgets/performance_timeline_app_bar_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/widgets/performance_timeline_ids.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace tovrin {

namespace {
constexpr int kTimelineBarSideInset = 8;
constexpr int kTimelineBarTitleGap = 8;
} // namespace

PerformanceTimelineAppBarWidget::PerformanceTimelineAppBarWidget(const QString& parameterName, QWidget* parent)
    : QWidget(parent), m_parameterName(parameterName) {
    setObjectName(QLatin1String(PerformanceTimelineIds::kAppBar));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    const AppColorTokens& tokens = widgetColorTokens(parent);

    m_closeButton = new SvgIconButton(
        kCloseIconSize, QStringLiteral("assets/icons/x.svg"), [this] { Q_EMIT closeRequested(); }, tokens.textPrimary,
        6, this);
    m_closeButton->setObjectName(QLatin1String(PerformanceTimelineIds::kClose));
    m_closeButton->setAccessibleName(tovrin::tr(QStringLiteral("close")));
    m_closeButton->setToolTip(tovrin::tr(QStringLiteral("close")));

    m_title = new QLabel(this);
    m_title->setObjectName(QLatin1String(PerformanceTimelineIds::kTitle));
    // Keeps a name that contains markup characters from being rendered as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(Font().s16().w600().toFont(font()));
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_title->setPalette(palette);
    // The label may show a shortened name, so the tooltip and the accessible name carry it in
    // full.
    m_title->setToolTip(parameterName);
    setAccessibleName(parameterName);
    relayout();
}

QSize PerformanceTimelineAppBarWidget::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), kHeight);
}

void PerformanceTimelineAppBarWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void PerformanceTimelineAppBarWidget::relayout() {
    const QSize button = m_closeButton->sizeHint();
    m_closeButton->setGeometry(kTimelineBarSideInset, (height() - button.height()) / 2, button.width(),
                               button.height());
    // As much room on the right as the button takes on the left keeps the name centred on the bar.
    const int side = kTimelineBarSideInset + button.width() + kTimelineBarTitleGap;
    // With a button 40 wide, side is 8 + 40 + 8 = 56, and a bar 400 wide leaves 288 for the name.
    // A bar narrower than twice the side would give a negative width, hence the floor of 0.
    const int width = std::max(0, this->width() - 2 * side);
    m_title->setGeometry(side, 0, width, height());
    // Cuts the stored name afresh each time, so a bar that widens gets back the letters it lost.
    m_title->setText(m_title->fontMetrics().elidedText(m_parameterName, Qt::ElideRight, width));
}

void PerformanceTimelineAppBarWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), widgetColorTokens(this).surface);
}

} // namespace tovrin
