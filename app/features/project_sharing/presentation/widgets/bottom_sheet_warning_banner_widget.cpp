/*
 * Puts an icon and a wrapping text in a row and paints a rounded, tinted background behind them.
 */
#include "features/project_sharing/presentation/widgets/bottom_sheet_warning_banner_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/widgets/local_block_warning_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace tovrin {

BottomSheetWarningBannerWidget::BottomSheetWarningBannerWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("connectionDetailsWarningBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    // Aligned to the top so that the icon stays beside the first line when the text wraps; the
    // text takes the remaining width.
    row->addWidget(
        new CIcon(18, QStringLiteral("assets/icons/alert-triangle.svg"), LocalBlockWarningWidget::kWarningColor, this),
        0, Qt::AlignTop);
    auto* text = new QLabel(tovrin::tr(QStringLiteral("connectionDetailsWarning")), this);
    text->setObjectName(QStringLiteral("connectionDetailsWarningText"));
    text->setWordWrap(true);
    text->setFont(Font().w400().s13().toFont(text->font()));
    row->addWidget(text, 1);
    // The text is repeated on the banner itself, so assistive tools can read it from there.
    setAccessibleName(text->text());
}

// Qt paints the children after this, so the tint lies under the icon and text. At 10 percent
// opacity the sheet shows through, and the corners outside the 8 pixel radius stay unpainted.
void BottomSheetWarningBannerWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = LocalBlockWarningWidget::kWarningColor;
    fill.setAlphaF(0.10);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, fill);
}

} // namespace tovrin
