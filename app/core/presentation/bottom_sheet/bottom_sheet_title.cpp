#include "core/presentation/bottom_sheet/bottom_sheet_title.h"

#include "core/presentation/bottom_sheet/asset_icon.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "core/util/translations.h"

#include <QFontMetrics>
#include <QPainter>

namespace tovrin {

namespace {

constexpr int kIconSize = 24;
constexpr int kIconPadding = 8;
constexpr int kButtonSize = kIconSize + 2 * kIconPadding;
const QString kCloseIcon = QStringLiteral("assets/icons/x.svg");

CTextStyle titleStyle() {
    return Font().w500().s18();
}

// The x icon with 8 of padding around it; a faint disc shows hover and press.
class SheetCloseButton final : public QAbstractButton {
public:
    explicit SheetCloseButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("bottomSheetCloseButton"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(kButtonSize, kButtonSize);
        setAccessibleName(tovrin::tr(QStringLiteral("close")));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse() || hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(AppColorTokens::of(this).surfaceSubtle);
            painter.drawEllipse(QRectF(rect()));
        }
        AssetIcon::paint(painter, QRectF(kIconPadding, kIconPadding, kIconSize, kIconSize), kCloseIcon);
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }
};

} // namespace

BottomSheetTitle::BottomSheetTitle(const QString& title, QWidget* parent) : QWidget(parent), m_title(title) {
    setObjectName(QStringLiteral("bottomSheetTitle"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(titleStyle().toFont(font()));
    m_closeButton = new SheetCloseButton(this);
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] {
        if (BottomSheet* sheet = BottomSheet::of(this)) {
            sheet->dismiss();
        }
        Q_EMIT closeRequested();
    });
}

QSize BottomSheetTitle::sizeHint() const {
    const int textWidth = QFontMetrics(font()).horizontalAdvance(m_title);
    return {textWidth + 2 * (kButtonSize + 8), kHeight};
}

QSize BottomSheetTitle::minimumSizeHint() const {
    return {2 * (kButtonSize + 8), kHeight};
}

QRect BottomSheetTitle::titleRect() const {
    // The title keeps as much room on the left as the button takes on the right, so it stays centred.
    const int side = kButtonSize + 8;
    return QRect(side, 0, std::max(0, width() - 2 * side), height());
}

QString BottomSheetTitle::displayedTitle() const {
    return QFontMetrics(font()).elidedText(m_title, Qt::ElideRight, titleRect().width());
}

void BottomSheetTitle::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_closeButton->move(width() - kButtonSize, (height() - kButtonSize) / 2);
}

void BottomSheetTitle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(AppColorTokens::of(this).textPrimary);
    painter.drawText(titleRect(), Qt::AlignCenter | Qt::TextSingleLine, displayedTitle());
}

} // namespace tovrin
