/*
 * Paints the records of a LogHistoryListModel as rounded cards and turns clicks on them into
 * signals. sizeHint supplies the row heights: fixed for a collapsed card, measured by
 * expandedHeight and stored in the model for an expanded one. paint stacks the same blocks with
 * the same gaps, so a change of spacing belongs in both, or text runs out of the card or leaves a
 * hole. editorEvent finds the copy button through the cardRect and copyButtonRect that paint uses,
 * which keeps the click area on the drawn icon.
 */
#include "features/diagnostic_logs/presentation/widgets/diagnostic_log_card_delegate.h"

#include "features/diagnostic_logs/presentation/state/log_viewer_helpers.h"
#include "features/diagnostic_logs/presentation/widgets/log_history_list_model.h"

#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace tovrin {

namespace {

constexpr int kCardMarginX = 12;
// Applied above and below each card, so two neighbouring cards stand 6 pixels apart.
constexpr int kCardMarginY = 3;
constexpr int kCardPadding = 10;
constexpr int kBorderWidth = 3;
constexpr int kCopySize = 24;
// Height of the card alone; sizeHint adds the vertical margins, which makes a collapsed row 40 + 2
// * 3 = 46 pixels.
constexpr int kCollapsedHeight = 40;
// Width set aside for the keys of the data rows. Both the measuring and the drawing of the values
// subtract it, so it has to stay one shared constant.
constexpr int kKeyColumn = 100;

// Works on its own copy, so the theme colour passed in stays as it was. Alpha runs from 0 to 255:
// 26 is about a tenth, 128 about half.
QColor cardAlpha(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

QFont cardMono(const QFont& base) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pointSizeF() is -1 when the base font was set in pixels, hence the fixed 9 points. Otherwise
    // the size follows the base: 10 points become 9.
    mono.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.9 : 9);
    return mono;
}

QFont cardSmall(const QFont& base, int pixels, int weight = QFont::Normal) {
    QFont font = base;
    // A pixel size replaces the point size of the base font, so these small texts keep their size
    // whatever the base size is.
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// The badge (dot and label) of a category; answers its width.
int paintCategoryBadge(QPainter* painter, const QPoint& topLeft, const QString& label, const QColor& color,
                       const QFont& base) {
    const QFont font = cardSmall(base, 11, QFont::DemiBold);
    const QFontMetrics metrics(font);
    // Left padding 8, dot 6, gap 4, the text, right padding 8. The text therefore starts at 18,
    // the offset used when it is drawn below; a label 50 pixels wide gives a badge of 76.
    const int width = 8 + 6 + 4 + metrics.horizontalAdvance(label) + 8;
    const QRect rect(topLeft, QSize(width, 20));
    painter->setPen(QPen(cardAlpha(color, 77), 1));
    painter->setBrush(cardAlpha(color, 26));
    painter->drawRoundedRect(rect.adjusted(0, 0, -1, -1), 6, 6);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawEllipse(QRect(rect.left() + 8, rect.center().y() - 3, 6, 6));
    painter->setPen(color);
    painter->setFont(font);
    painter->drawText(rect.adjusted(18, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
    return width;
}

// The SVG supplies only the shape; its own colours are replaced by the given one. If the file
// can't be loaded, no icon is drawn, but the button's area still reacts to clicks.
void paintCopyIcon(QPainter* painter, const QRect& rect, const QColor& color) {
    // Static, so the file is read and parsed on the first call and not at each repaint of each
    // card.
    static QSvgRenderer renderer(QStringLiteral("assets/icons/copy.svg"));
    if (!renderer.isValid()) {
        return;
    }
    // Twice the size of the target, so that the icon keeps its detail on dense screens. An 18
    // pixel rect gives a 36 pixel image; with 8 left free on each side the shape takes 20 of them,
    // which is 10 on the card.
    QImage image(rect.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter iconPainter(&image);
        renderer.render(&iconPainter, QRectF(8, 8, image.width() - 16, image.height() - 16));
        // SourceIn keeps the fill only where the icon has already left opaque pixels, which tints
        // it. The shape must be rendered before this, and the painter must end with its block
        // before the image is drawn.
        iconPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        iconPainter.fillRect(image.rect(), color);
    }
    painter->drawImage(rect, image);
}

struct CardDataLine {
    QString key;
    QString value;
};

// Used for measuring and for drawing, so both see the same rows in the same order. Data that is
// absent or isn't a JSON object, such as an array or a bare string, gives no rows, and the card
// then has no data block.
QList<CardDataLine> cardDataLines(const HistoryLogRecord& record) {
    QList<CardDataLine> lines;
    if (record.data && record.data->is_object()) {
        for (auto it = record.data->begin(); it != record.data->end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            lines.append({key, formatLogValue(key, it.value())});
        }
    }
    return lines;
}

} // namespace

DiagnosticLogCardDelegate::DiagnosticLogCardDelegate(LogHistoryViewTheme theme, QObject* parent)
    : QStyledItemDelegate(parent), m_theme(std::move(theme)) {}

// An item of 400 by 46 pixels gives a card of 376 by 40.
QRect DiagnosticLogCardDelegate::cardRect(const QRect& itemRect) const {
    return itemRect.adjusted(kCardMarginX, kCardMarginY, -kCardMarginX, -kCardMarginY);
}

// Static and free of painter state, so a click can be tested without drawing. An expanded card has
// the button in its header line, a collapsed one in its vertical middle. QRect::right() is the
// last pixel inside: for a card from x 12 to 387 the button starts at 387 - 10 - 24 + 4 = 357.
QRect DiagnosticLogCardDelegate::copyButtonRect(const QRect& card, bool expanded) {
    const int top = expanded ? card.top() + kCardPadding - 2 : card.center().y() - kCopySize / 2;
    return QRect(card.right() - kCardPadding - kCopySize + 4, top, kCopySize, kCopySize);
}

// Adds up the blocks in the order paint draws them: header, message, data rows, error, tag. Each
// text is measured with wrapping in a rect 100000 pixels high, which leaves the height practically
// unlimited, so the result is what the text needs.
int DiagnosticLogCardDelegate::expandedHeight(const HistoryLogRecord& record, int width, const QFont& base) const {
    // What remains for text after margins, coloured stripe and padding: a width of 400 gives 400 -
    // 24 - 3 - 20 = 353. The floor of 40 keeps the wrapping width positive while a view is still
    // very narrow.
    const int inner = std::max(width - 2 * kCardMarginX - kBorderWidth - 2 * kCardPadding, 40);
    // Top padding, the header line of 24 and the gap of 6 below it; paint moves y by the same
    // amounts.
    int height = kCardPadding + 24 + 6;
    QFont messageFont = base;
    messageFont.setWeight(QFont::DemiBold);
    height +=
        QFontMetrics(messageFont).boundingRect(QRect(0, 0, inner, 100000), Qt::TextWordWrap, record.message).height();
    const QList<CardDataLine> lines = cardDataLines(record);
    const QFontMetrics mono(cardMono(base));
    if (!lines.isEmpty()) {
        // The gap above the data block, then the block's own inner padding of 4 at the top and 4
        // at the bottom.
        height += 8 + 8;
        for (const CardDataLine& line : lines) {
            height += mono.boundingRect(QRect(0, 0, inner - kKeyColumn - 8, 100000), Qt::TextWrapAnywhere, line.value)
                          .height() +
                      2;
        }
    }
    if (record.error) {
        height +=
            8 + 8 + mono.boundingRect(QRect(0, 0, inner - 8, 100000), Qt::TextWrapAnywhere, *record.error).height();
    }
    if (record.tag && !record.tag->isEmpty()) {
        height += 6 + QFontMetrics(cardSmall(base, 11)).height() + kCardPadding;
    } else {
        height += 8 + kCardPadding / 2;
    }
    return height + 2 * kCardMarginY;
}

// Measuring wraps every text of a record, so the height of an expanded card is kept in the model
// under its row, width and font stamp, and is worked out again only when the model has none to
// offer.
QSize DiagnosticLogCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cast needs the list model itself: with a proxy model in between it gives null, and then
    // the row gets a plain height here and paint draws nothing.
    const auto* model = qobject_cast<const LogHistoryListModel*>(index.model());
    if (model == nullptr) {
        return QSize(option.rect.width(), kCollapsedHeight);
    }
    const int width = option.widget != nullptr ? option.widget->width() : option.rect.width();
    if (!model->isExpandedAt(index.row())) {
        return QSize(width, kCollapsedHeight + 2 * kCardMarginY);
    }
    // A changed font raises the stamp, so heights stored under the old one no longer match. The
    // members are mutable because sizeHint is const.
    if (option.font != m_measuredFont) {
        m_measuredFont = option.font;
        ++m_fontStamp;
    }
    int height = model->measuredHeightAt(index.row(), width, m_fontStamp);
    // A negative answer means that no usable height is stored.
    if (height < 0) {
        height = expandedHeight(model->recordAt(index.row()), width, option.font);
        model->setMeasuredHeightAt(index.row(), width, m_fontStamp, height);
    }
    return QSize(width, height);
}

void DiagnosticLogCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    const auto* model = qobject_cast<const LogHistoryListModel*>(index.model());
    if (model == nullptr) {
        return;
    }
    const HistoryLogRecord& record = model->recordAt(index.row());
    const bool expanded = model->isExpandedAt(index.row());
    const QColor category = m_theme.colorFor(record.key());
    const QColor text = m_theme.textColor;
    const QRect card = cardRect(option.rect);

    // Pen, brush, font and render hint all change below, and the view goes on using this painter.
    // Both ways out, the early return for collapsed cards included, must therefore reach
    // restore().
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(card), 8, 8);
    painter->fillPath(path, m_theme.cardColor);
    // The clip makes the square stripe follow the rounded corners on the left. It is lifted
    // straight after, so that the focus frame and the texts aren't cut.
    painter->setClipPath(path);
    painter->fillRect(QRect(card.left(), card.top(), kBorderWidth, card.height()), category);
    painter->setClipping(false);
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(cardAlpha(text, 128), 1.5, Qt::DashLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), 8, 8);
    }

    const int left = card.left() + kBorderWidth + kCardPadding;
    const int right = card.right() - kCardPadding;
    const QRect copyRect = copyButtonRect(card, expanded);
    paintCopyIcon(painter, copyRect.adjusted(3, 3, -3, -3), cardAlpha(text, 102));
    const QFont mono = cardMono(option.font);

    // A collapsed card is laid out from left to right: each part starts 8 pixels after the one
    // before, and the message gets what is left.
    if (!expanded) {
        const int badge =
            paintCategoryBadge(painter, QPoint(left, card.center().y() - 10), record.key(), category, option.font);
        int x = left + badge + 8;
        painter->setFont(mono);
        painter->setPen(cardAlpha(text, 128));
        const QString time = shortLogTime(record.time);
        const int timeWidth = QFontMetrics(mono).horizontalAdvance(time);
        painter->drawText(QRect(x, card.top(), timeWidth, card.height()), Qt::AlignVCenter, time);
        x += timeWidth + 8;
        painter->setFont(option.font);
        painter->setPen(text);
        // Ends 6 pixels before the copy button. On a narrow card the difference can fall below
        // zero, so it is held at 0.
        const QRect messageRect(x, card.top(), std::max(copyRect.left() - 6 - x, 0), card.height());
        // Line breaks become spaces, since the card has just one line. The replacement is made on
        // a copy; the record keeps its message.
        const QString message =
            QFontMetrics(option.font)
                .elidedText(QString(record.message).replace(u'\n', u' '), Qt::ElideRight, messageRect.width());
        painter->drawText(messageRect, Qt::AlignVCenter | Qt::AlignLeft, message);
        painter->restore();
        return;
    }

    int y = card.top() + kCardPadding;
    paintCategoryBadge(painter, QPoint(left, y + 2), record.key(), category, option.font);
    // Header, right to left: copy button, level badge, time with milliseconds.
    const QColor level = logLevelColor(record, m_theme);
    const QFont badgeFont = cardSmall(option.font, 10, QFont::Bold);
    const QString levelText = historyLevelName(record).toUpper();
    const int levelWidth = QFontMetrics(badgeFont).horizontalAdvance(levelText) + 12;
    // Placed from the copy button leftwards, because the widths of level and time vary with their
    // text. The badge is 20 high in a line of 24, hence the offset of 2.
    const QRect levelRect(copyRect.left() - 6 - levelWidth, y + 2, levelWidth, 20);
    painter->setPen(Qt::NoPen);
    painter->setBrush(cardAlpha(level, 26));
    painter->drawRoundedRect(levelRect, 5, 5);
    painter->setPen(level);
    painter->setFont(badgeFont);
    painter->drawText(levelRect, Qt::AlignCenter, levelText);
    painter->setFont(mono);
    painter->setPen(cardAlpha(text, 128));
    const QString time = record.formattedTime();
    const int timeWidth = QFontMetrics(mono).horizontalAdvance(time);
    painter->drawText(QRect(levelRect.left() - 8 - timeWidth, y + 2, timeWidth, 20), Qt::AlignVCenter, time);
    y += 24 + 6;

    const int inner = right - left;
    QFont messageFont = option.font;
    messageFont.setWeight(QFont::DemiBold);
    painter->setFont(messageFont);
    painter->setPen(text);
    const QRect messageBounds =
        QFontMetrics(messageFont).boundingRect(QRect(left, y, inner, 100000), Qt::TextWordWrap, record.message);
    painter->drawText(QRect(left, y, inner, messageBounds.height()), Qt::TextWordWrap, record.message);
    y += messageBounds.height();

    const QFontMetrics monoMetrics(mono);
    const QList<CardDataLine> lines = cardDataLines(record);
    if (!lines.isEmpty()) {
        y += 8;
        int blockHeight = 8;
        // A first pass only for the height: the background must be painted before the texts, and
        // its size depends on how far each value wraps.
        for (const CardDataLine& line : lines) {
            blockHeight +=
                monoMetrics.boundingRect(QRect(0, 0, inner - kKeyColumn - 8, 100000), Qt::TextWrapAnywhere, line.value)
                    .height() +
                2;
        }
        painter->setPen(Qt::NoPen);
        painter->setBrush(cardAlpha(m_theme.backgroundColor, 128));
        painter->drawRoundedRect(QRect(left, y, inner, blockHeight), 6, 6);
        int lineY = y + 4;
        for (const CardDataLine& line : lines) {
            const QRect valueRect = monoMetrics.boundingRect(
                QRect(left + kKeyColumn + 4, lineY, inner - kKeyColumn - 8, 100000), Qt::TextWrapAnywhere, line.value);
            painter->setFont(mono);
            painter->setPen(cardAlpha(text, 128));
            // The key is shortened to 92 pixels in a column of 96, which leaves a gap before the
            // value. It takes one line, while the value may wrap onto several.
            painter->drawText(QRect(left + 4, lineY, kKeyColumn - 4, monoMetrics.height()), Qt::AlignLeft,
                              monoMetrics.elidedText(line.key, Qt::ElideRight, kKeyColumn - 8));
            painter->setFont(isMonospaceKey(line.key) ? mono : option.font);
            painter->setPen(text);
            painter->drawText(QRect(left + kKeyColumn + 4, lineY, inner - kKeyColumn - 8, valueRect.height()),
                              Qt::TextWrapAnywhere, line.value);
            lineY += valueRect.height() + 2;
        }
        y += blockHeight;
    }
    if (record.error) {
        y += 8;
        const QColor error = m_theme.colorFor(QStringLiteral("error"));
        const int height =
            monoMetrics.boundingRect(QRect(0, 0, inner - 8, 100000), Qt::TextWrapAnywhere, *record.error).height() + 8;
        painter->setPen(Qt::NoPen);
        painter->setBrush(cardAlpha(error, 26));
        painter->drawRoundedRect(QRect(left, y, inner, height), 6, 6);
        painter->setFont(mono);
        painter->setPen(error);
        painter->drawText(QRect(left + 4, y + 4, inner - 8, height - 8), Qt::TextWrapAnywhere, *record.error);
        y += height;
    }
    // An empty tag counts as no tag; expandedHeight makes the same test to choose the bottom
    // spacing.
    if (record.tag && !record.tag->isEmpty()) {
        QFont tagFont = cardSmall(option.font, 11);
        tagFont.setItalic(true);
        painter->setFont(tagFont);
        painter->setPen(cardAlpha(text, 102));
        painter->drawText(QRect(left, y + 6, inner, QFontMetrics(tagFont).height()), Qt::AlignLeft, *record.tag);
    }
    painter->restore();
}

// Acts on the release of the left button. Returning true marks the event as handled; other event
// types go to the base class, and other buttons are left to the view. The position is tested
// against the item's whole rect, so a release in the margin around the card is a tap too.
bool DiagnosticLogCardDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                            const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    const bool expanded = index.data(LogHistoryListModel::ExpandedRole).toBool();
    if (copyButtonRect(cardRect(option.rect), expanded).contains(mouse->position().toPoint())) {
        Q_EMIT copyRequested(index);
    } else {
        Q_EMIT tapped(index);
    }
    return true;
}

} // namespace tovrin
