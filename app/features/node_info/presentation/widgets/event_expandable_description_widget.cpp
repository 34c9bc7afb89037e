/*
 * Paints a description that can be folded to a few lines, with the cubit holding whether it is
 * expanded. Everything rests on shownFor, which turns the state and a width into the exact text,
 * the position of its link and whether a tap counts. Sizing, painting and mouse handling each call
 * it afresh, so they agree as long as width, font and state are the same. A tap or an
 * accessibility press goes through toggle to the cubit, whose state change then makes the widget
 * measure and paint itself again.
 */
#include "features/node_info/presentation/widgets/event_expandable_description_widget.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/event_expandable_description_cubit.h"

#include <QAccessibleActionInterface>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

QFont descriptionBodyFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont descriptionSmallFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

// One laid-out text: the body style, with the tail from linkStart on in the small style.
struct DescriptionLayout {
    std::unique_ptr<QTextLayout> layout;
    int lines = 0;
    qreal height = 0;
};

// Breaks the text into lines of the given width and adds up their heights. A linkStart outside the
// text, such as -1, leaves the whole text in the body font. The small font has to be set here and
// not just at painting, because it changes where the lines break.
DescriptionLayout layOutDescription(const QString& text, int linkStart, const QFont& base, qreal width) {
    DescriptionLayout laid;
    laid.layout = std::make_unique<QTextLayout>(text, descriptionBodyFont(base));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laid.layout->setTextOption(option);
    if (linkStart >= 0 && linkStart < text.size()) {
        QTextLayout::FormatRange link;
        link.start = linkStart;
        link.length = static_cast<int>(text.size()) - linkStart;
        link.format.setFont(descriptionSmallFont(base));
        laid.layout->setFormats({link});
    }
    laid.layout->beginLayout();
    qreal y = 0;
    while (true) {
        QTextLine line = laid.layout->createLine();
        if (!line.isValid()) {
            break;
        }
        // At least one pixel wide, also for a widget that has no width yet.
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++laid.lines;
    }
    laid.layout->endLayout();
    laid.height = y;
    return laid;
}

// The height of the first lines of a layout.
qreal heightOfLines(const QTextLayout& layout, int lines) {
    qreal height = 0;
    for (int i = 0; i < std::min(lines, layout.lineCount()); ++i) {
        height += layout.lineAt(i).height();
    }
    return height;
}

// A text layout does not break at a newline of its own: its line separator keeps the writer's lines.
QString withLineSeparators(QString text) {
    // The pair goes first so that it counts as one break: "a\r\nb" ends up with one separator,
    // while replacing the single characters first would give two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
    return text;
}

} // namespace

EventExpandableDescriptionWidget::EventExpandableDescriptionWidget(
    QString description, std::shared_ptr<EventExpandableDescriptionCubit> cubit, QWidget* parent)
    : QWidget(parent), m_original(description), m_description(withLineSeparators(description)),
      m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("eventDescription"));
    setAccessibleName(description);
    // Assistive technology shows more or less of it as a tap does.
    AccessibleSemantics::set(this, QAccessible::StaticText,
                             {{QAccessibleActionInterface::pressAction(), [this] { toggle(); }}});
    if (!m_cubit) {
        m_cubit = sl().isRegistered<EventExpandableDescriptionCubit>()
                      ? sl().get<EventExpandableDescriptionCubit>()
                      : std::make_shared<EventExpandableDescriptionCubit>();
    }
    // Lets a parent layout ask heightForWidth, as the number of lines depends on the width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] {
        updateGeometry();
        update();
    });
}

EventExpandableDescriptionWidget::~EventExpandableDescriptionWidget() {
    m_cubit->close();
}

// Expanded text gets its link without any measuring. Otherwise the whole text is laid out first:
// if it fits, it is shown bare and a tap does nothing; if not, a cut is estimated from the
// geometry and then shortened until the real layout fits.
EventExpandableDescriptionWidget::Shown EventExpandableDescriptionWidget::shownFor(int width) const {
    const QFont base = font();
    if (m_cubit->state().isExpanded()) {
        const QString link = tovrin::tr(QStringLiteral("showLess"));
        // The link starts after the added blank: for a description of 10 characters the blank is
        // at index 10 and the link at 11.
        return Shown{m_description + QLatin1Char(' ') + link, static_cast<int>(m_description.size()) + 1, true};
    }
    const qreal available = std::max(width, 1);
    const DescriptionLayout whole = layOutDescription(m_description, -1, base, available);
    if (whole.lines <= kMaxCollapsedLines) {
        return Shown{m_description, -1, false};
    }
    // The link keeps its leading blank in the text; measured without it, as it ends a line.
    const QString label = QLatin1Char(' ') + tovrin::tr(QStringLiteral("showMore"));
    // Room to keep free for the dots and the link, each measured in the font it is drawn in.
    const qreal tailWidth = QFontMetricsF(descriptionBodyFont(base)).horizontalAdvance(QStringLiteral("... ")) +
                            QFontMetricsF(descriptionSmallFont(base)).horizontalAdvance(label.trimmed());
    // The character under the point where the tail would start on the last line.
    const qreal twoLineHeight = heightOfLines(*whole.layout, kMaxCollapsedLines);
    int cut = 0;
    for (int i = 0; i < kMaxCollapsedLines; ++i) {
        const QTextLine line = whole.layout->lineAt(i);
        // Finds the line that holds the point one pixel above the bottom of the collapsed height:
        // with two lines of 20 pixels that is y = 39, which lies between 20 and 40, so the second
        // line is used.
        if (twoLineHeight - 1 >= line.y() && twoLineHeight - 1 < line.y() + line.height()) {
            cut = line.xToCursor(available - tailWidth);
        }
    }
    cut = std::clamp(cut, 0, static_cast<int>(m_description.size()));
    // Drops the blanks before the dots: "Meet at " becomes "Meet at...", which has 10 characters,
    // so linkStart is 10, where the label begins with its leading blank.
    const auto withTail = [&](int characters) {
        const QString kept = m_description.left(characters);
        int end = static_cast<int>(kept.size());
        while (end > 0 && kept.at(end - 1).isSpace()) {
            --end;
        }
        const QString head = kept.left(end) + QStringLiteral("...");
        return Shown{head + label, static_cast<int>(head.size()), true};
    };
    // The estimate can be too generous, because word wrapping may push the link onto a third line.
    // Each pass gives up one more character and lays the result out again.
    while (cut > 0) {
        const Shown candidate = withTail(cut);
        if (layOutDescription(candidate.text, candidate.linkStart, base, available).lines <= kMaxCollapsedLines) {
            return candidate;
        }
        --cut;
    }
    // No part of the description fits beside the tail, so the dots and the link stand alone, even
    // if they need more than two lines; heightForWidth and paintEvent cap the lines in that case.
    return withTail(0);
}

int EventExpandableDescriptionWidget::heightForWidth(int width) const {
    const Shown now = shownFor(width);
    const DescriptionLayout laid = layOutDescription(now.text, now.linkStart, font(), std::max(width, 1));
    const int lines = m_cubit->state().isExpanded() ? laid.lines : std::min(laid.lines, kMaxCollapsedLines);
    // Rounded up, so that a fractional line height does not cost the last line its bottom edge.
    return static_cast<int>(std::ceil(heightOfLines(*laid.layout, lines)));
}

QSize EventExpandableDescriptionWidget::sizeHint() const {
    const int width = this->width() > 0 ? this->width() : 300;
    return {width, heightForWidth(width)};
}

QSize EventExpandableDescriptionWidget::minimumSizeHint() const {
    return {0, heightForWidth(std::max(width(), 1))};
}

void EventExpandableDescriptionWidget::paintEvent(QPaintEvent*) {
    const Shown now = shown();
    const DescriptionLayout laid = layOutDescription(now.text, now.linkStart, font(), std::max(width(), 1));
    QPainter painter(this);
    const AppColorTokens& tokens = widgetColorTokens(this);
    painter.setPen(tokens.textPrimary);
    const int lines = m_cubit->state().isExpanded() ? laid.lines : std::min(laid.lines, kMaxCollapsedLines);
    // The accent colour is added at painting only, as it does not affect the layout; the font
    // repeats the one the lines were measured with.
    QList<QTextLayout::FormatRange> selections;
    if (now.linkStart >= 0) {
        QTextLayout::FormatRange link;
        link.start = now.linkStart;
        link.length = static_cast<int>(now.text.size()) - now.linkStart;
        link.format.setForeground(tokens.accent);
        link.format.setFont(descriptionSmallFont(font()));
        selections.append(link);
    }
    // Only the lines shown are drawn: a collapsed text that needs more is cut after its second line.
    painter.setClipRect(QRectF(0, 0, width(), heightOfLines(*laid.layout, lines)));
    laid.layout->draw(&painter, QPointF(0, 0), selections);
}

void EventExpandableDescriptionWidget::mousePressEvent(QMouseEvent* event) {
    // A tappable description takes the tap for itself; otherwise the card gets it.
    if (event->button() == Qt::LeftButton && shown().tappable) {
        event->accept();
        return;
    }
    event->ignore();
}

void EventExpandableDescriptionWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the widget cancels the tap.
    if (event->button() != Qt::LeftButton || !shown().tappable || !rect().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    event->accept();
    toggle();
}

void EventExpandableDescriptionWidget::toggle() {
    // Tested again here because the accessibility action calls this directly, without passing
    // through the mouse handlers.
    if (!shown().tappable) {
        return;
    }
    if (m_cubit->state().isExpanded()) {
        m_cubit->collapse();
    } else {
        m_cubit->expand();
    }
}

} // namespace tovrin
