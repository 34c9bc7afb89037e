/*
 * Paints a rounded amber notice with a warning icon and a wrapping text beside it. The constructor
 * builds the children once, and paintEvent draws the panel behind them, so the layout margins keep
 * the content clear of the border.
 */
#include "features/project_sharing/presentation/widgets/transfer_keep_open_warning_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/util/translations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace tovrin {

namespace {
// Amber, as warnings are elsewhere in the application.
const QColor kKeepOpenWarningInk = QColor::fromRgb(0xB5, 0x47, 0x08);
const QColor kKeepOpenWarningFill = QColor::fromRgb(0xFF, 0xF6, 0xE5);
const QColor kKeepOpenWarningEdge = QColor::fromRgb(0xFE, 0xDF, 0x89);
} // namespace

TransferKeepOpenWarningWidget::TransferKeepOpenWarningWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TransferKeepOpenWarningWidget"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    auto* icon = new CIcon(20, QStringLiteral("assets/icons/alert-triangle.svg"), kKeepOpenWarningInk, this);
    icon->setObjectName(QStringLiteral("transferKeepOpenIcon"));
    m_text = new QLabel(tovrin::tr(QStringLiteral("doNotCloseApp")), this);
    m_text->setObjectName(QStringLiteral("doNotCloseApp"));
    m_text->setWordWrap(true);
    // The weight and size are applied on top of the widget's own font; the colour goes through
    // WindowText, the palette role a QLabel draws its text with.
    m_text->setFont(Font().w600().s13().toFont(font()));
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, kKeepOpenWarningInk);
    m_text->setPalette(palette);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(m_text, 1);
    setAccessibleName(m_text->text());
}

void TransferKeepOpenWarningWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1-pixel pen inside the widget: at width 300 the edge runs
    // from 0.5 to 299.5, so the stroke covers whole pixels and is not clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(path, kKeepOpenWarningFill);
    painter.setPen(QPen(kKeepOpenWarningEdge, 1));
    painter.drawPath(path);
}

} // namespace tovrin
