#include "core/presentation/bottom_sheet/bottom_sheet_title.h"

#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/theme/app_color_tokens.h"

#include <QFontMetrics>
#include <QPainter>

namespace tovrin {

namespace {

// Between the title and the x button.
constexpr int kGap = 8;

CTextStyle titleStyle() {
    return Font().w500().s18();
}

} // namespace

BottomSheetTitle::BottomSheetTitle(const QString& title, QWidget* parent) : QWidget(parent), m_title(title) {
    setObjectName(QStringLiteral("bottomSheetTitle"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(titleStyle().toFont(font()));
    m_closeButton = new CrossButton(this);
    m_closeButton->setObjectName(QStringLiteral("bottomSheetCloseButton"));
    // The x closes the sheet, never a dialog the sheet happens to lie over, so the title takes the tap
    // over from the button's own dialog closing.
    m_closeButton->setOnTap([this] {
        if (BottomSheet* sheet = BottomSheet::of(this)) {
            sheet->dismiss();
        }
        Q_EMIT closeRequested();
    });
}

QSize BottomSheetTitle::sizeHint() const {
    const int textWidth = QFontMetrics(font()).horizontalAdvance(m_title);
    return {textWidth + 2 * (m_closeButton->width() + kGap), kHeight};
}

QSize BottomSheetTitle::minimumSizeHint() const {
    return {2 * (m_closeButton->width() + kGap), kHeight};
}

QRect BottomSheetTitle::titleRect() const {
    // The title keeps as much room on the left as the button takes on the right, so it stays centred.
    const int side = m_closeButton->width() + kGap;
    return QRect(side, 0, std::max(0, width() - 2 * side), height());
}

QString BottomSheetTitle::displayedTitle() const {
    return QFontMetrics(font()).elidedText(m_title, Qt::ElideRight, titleRect().width());
}

void BottomSheetTitle::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_closeButton->move(width() - m_closeButton->width(), (height() - m_closeButton->height()) / 2);
}

void BottomSheetTitle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(AppColorTokens::of(this).textPrimary);
    painter.drawText(titleRect(), Qt::AlignCenter | Qt::TextSingleLine, displayedTitle());
}

} // namespace tovrin
