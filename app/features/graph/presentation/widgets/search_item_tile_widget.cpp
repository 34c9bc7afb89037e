/*
 * Lays out, paints and activates one row of search results. The constructor takes the subtitle and
 * icon from a short-lived presentation object and keeps them; sizes, icon position and text area
 * are then computed from the icon's size, the two fonts and the paddings. The icon is a child
 * widget moved by hand, while both lines of text are painted directly. A mouse click and the
 * accessible press action both end in the clicked signal, whose handler runs the callback.
 */
#include "features/graph/presentation/widgets/search_item_tile_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/util/uncaught_error.h"
#include "features/graph/presentation/widgets/search_item_presentation.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tovrin {

namespace {

constexpr QRgb kSearchTileTitleColor = 0xFF0B1031;
constexpr QRgb kSearchTileSubtitleColor = 0xFF4B5565;

} // namespace

SearchItemTileWidget::SearchItemTileWidget(SearchItem item, std::function<void(const SearchItem&)> onTap,
                                           QWidget* parent)
    : GraphPressable(parent), m_item(std::move(item)), m_onTap(std::move(onTap)) {
    // Built from the member, since the parameter has already been moved from.
    const SearchItemPresentation presentation = SearchItemPresentation::fromEntity(m_item);
    m_subtitle = presentation.subtitle();
    m_titleFont = Font().w500().s14().toFont(font());
    m_subtitleFont = Font().w400().s12().toFont(font());
    m_icon = presentation.buildIcon(this);
    // Lets a press on the icon land on the row beneath it.
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(m_item.matchedText + QStringLiteral(", ") + m_subtitle);
    // An item of the panel's list that goes to its hit on "press" (Enter, Space, a click).
    AccessibleSemantics::set(this, QAccessible::ListItem, {{QAccessibleActionInterface::pressAction(), [this] {
                                                                // Queued, so the click, which may end in this row's
                                                                // destruction, runs from the event loop after the
                                                                // accessibility call has returned.
                                                                QMetaObject::invokeMethod(this, &QAbstractButton::click,
                                                                                          Qt::QueuedConnection);
                                                            }}});
    setToolTip(m_item.matchedText + QLatin1Char('\n') + m_subtitle);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!m_onTap) {
            return;
        }
        // The action may take the panel down with this row: keep what it needs on the stack.
        const auto callback = m_onTap;
        const SearchItem tapped = m_item;
        runGuarded(QStringLiteral("search hit tap"), [&callback, &tapped] { callback(tapped); });
    });
}

QSize SearchItemTileWidget::sizeHint() const {
    const int lines = QFontMetrics(m_titleFont).height() + kLineGap + QFontMetrics(m_subtitleFont).height();
    // The tallest of three wins: text lines of 36 in all need 36 + 16 = 52 and a 24 px icon needs
    // 40, so the minimum of 56 applies; with larger fonts and lines of 50 the row grows to 66.
    const int height = std::max({kMinHeight, lines + 2 * kVerticalPadding, m_icon->height() + 2 * kVerticalPadding});
    return {240, height};
}

QSize SearchItemTileWidget::minimumSizeHint() const {
    // Has no room for text: 32 + 24 + 16 = 72 with a 24 px icon. Both lines are elided when the
    // row is narrow.
    return {kHorizontalPadding * 2 + m_icon->width() + kIconGap, sizeHint().height()};
}

QRect SearchItemTileWidget::textArea() const {
    // With a 24 px icon the text starts at 16 + 24 + 16 = 56, and a row 300 wide leaves it 300 -
    // 56 - 16 = 228. The clamps keep a very small row from giving a negative size.
    const int left = kHorizontalPadding + m_icon->width() + kIconGap;
    return QRect(left, kVerticalPadding, std::max(0, width() - left - kHorizontalPadding),
                 std::max(0, height() - 2 * kVerticalPadding));
}

void SearchItemTileWidget::resizeEvent(QResizeEvent* event) {
    GraphPressable::resizeEvent(event);
    // No layout manages the icon, so it is centred again whenever the height may have changed: y
    // is 16 for a 24 px icon in a row of 56.
    m_icon->move(kHorizontalPadding, (height() - m_icon->height()) / 2);
}

void SearchItemTileWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    paintInteraction(painter, shape);

    const QRect area = textArea();
    const QFontMetrics titleMetrics(m_titleFont);
    const QFontMetrics subtitleMetrics(m_subtitleFont);
    const int block = titleMetrics.height() + kLineGap + subtitleMetrics.height();
    // Centres the two lines as one block: in a row of 56 the area is 40 high from 8, so a block of
    // 36 starts at 10.
    const int top = area.top() + (area.height() - block) / 2;
    painter.setFont(m_titleFont);
    painter.setPen(QColor::fromRgba(kSearchTileTitleColor));
    // simplified() turns line breaks and runs of spaces into single spaces, so the match fits one
    // line; the tooltip and accessible name keep the text as it was.
    painter.drawText(QRect(area.left(), top, area.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(m_item.matchedText.simplified(), Qt::ElideRight, area.width()));
    painter.setFont(m_subtitleFont);
    painter.setPen(QColor::fromRgba(kSearchTileSubtitleColor));
    // Elided in the middle, so a long path keeps both its first names and the ones nearest the
    // hit.
    painter.drawText(QRect(area.left(), top + titleMetrics.height() + kLineGap, area.width(), subtitleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     subtitleMetrics.elidedText(m_subtitle, Qt::ElideMiddle, area.width()));
}

} // namespace tovrin
