/*
 * Lays out a fixed-height bar by hand instead of through a Qt layout: the constructor builds the
 * two icon buttons and the title, then relayout() places them, and resizeEvent() runs it again
 * whenever the size changes. Presses do no work here; each button just emits a signal for the
 * owner to connect to. The background is painted here too, with the surface colour looked up at
 * each paint.
 */
#include "features/changelog_sync/presentation/widgets/sync_details_app_bar_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/changelog_sync/presentation/widgets/sync_details_ids.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace tovrin {

namespace {
constexpr int kSyncDetailsBarInset = 8;
constexpr int kSyncDetailsBarTitleGap = 8;
} // namespace

SyncDetailsAppBarWidget::SyncDetailsAppBarWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QLatin1String(SyncDetailsIds::kAppBar));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    const AppColorTokens& tokens = widgetColorTokens(parent);

    m_close = new SvgIconButton(
        kIconSize, QLatin1String(kCloseIcon), [this] { Q_EMIT closeRequested(); }, tokens.textPrimary, 6, this);
    m_close->setObjectName(QLatin1String(SyncDetailsIds::kClose));
    m_close->setAccessibleName(tovrin::tr(QStringLiteral("close")));
    m_close->setToolTip(m_close->accessibleName());

    m_manageDevices = new SvgIconButton(
        kIconSize, QLatin1String(kManageDevicesIcon), [this] { Q_EMIT manageDevicesRequested(); }, tokens.textPrimary,
        6, this);
    m_manageDevices->setObjectName(QLatin1String(SyncDetailsIds::kManageDevices));
    m_manageDevices->setAccessibleName(tovrin::tr(QStringLiteral("manageSyncedDevices")));
    m_manageDevices->setToolTip(m_manageDevices->accessibleName());

    m_title = new QLabel(tovrin::tr(QStringLiteral("syncDetailsTitle")), this);
    m_title->setObjectName(QLatin1String(SyncDetailsIds::kAppBarTitle));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(Font().s16().w600().toFont(font()));
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_title->setPalette(palette);
    setAccessibleName(m_title->text());

    setTabOrder(m_close, m_manageDevices);
    // Needs all three children in place, since relayout() reads both buttons and positions the
    // title.
    relayout();
}

// The height is the same constant that setFixedHeight() uses, so a parent layout gets one answer
// from both; the width stays Qt's default.
QSize SyncDetailsAppBarWidget::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), kHeight);
}

void SyncDetailsAppBarWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void SyncDetailsAppBarWidget::relayout() {
    const QSize close = m_close->sizeHint();
    const QSize manage = m_manageDevices->sizeHint();
    m_close->setGeometry(kSyncDetailsBarInset, (height() - close.height()) / 2, close.width(), close.height());
    m_manageDevices->setGeometry(width() - kSyncDetailsBarInset - manage.width(), (height() - manage.height()) / 2,
                                 manage.width(), manage.height());
    // Equal room on both sides keeps the title centred on the bar.
    const int side = kSyncDetailsBarInset + std::max(close.width(), manage.width()) + kSyncDetailsBarTitleGap;
    // With buttons 40 wide on a bar of 360, side is 8 + 40 + 8 = 56 and the title gets 360 - 112 =
    // 248 pixels. On a bar narrower than 2 * side the width stops at 0 instead of going negative.
    m_title->setGeometry(side, 0, std::max(0, width() - 2 * side), height());
}

void SyncDetailsAppBarWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), widgetColorTokens(this).surface);
}

} // namespace tovrin
