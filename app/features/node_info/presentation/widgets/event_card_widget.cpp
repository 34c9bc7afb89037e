/*
 * Builds one card of the events list and keeps its attachment line and thumbnail in step with a
 * summary cubit. The outer widget fills in services it was not given, starts the summary load and
 * puts the body behind a detector for the context menu. The body lays out the event's own data
 * once, then rebuilds just the summary part on each state change. Mouse, keyboard and assistive
 * actions meet in open() and openMenu(), which hand over to the callbacks in EventCardActions. The
 * cubit is shared by both widgets, and the outer one closes it.
 */
#include "features/node_info/presentation/widgets/event_card_widget.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/util/dropdown_opener.h"
#include "core/presentation/widgets/gestures/context_menu_gesture_detector.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/images/file_image_cache.h"
#include "core/presentation/widgets/images/optimized_file_image.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/time_format.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/event_card_summary_cubit.h"
#include "features/node_info/presentation/state/events_cubit.h"
#include "features/node_info/presentation/widgets/event_expandable_description_widget.h"
#include "features/node_info/presentation/widgets/node_info_elided_text.h"

#include <QAccessibleActionInterface>
#include <QCursor>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin {

namespace {

constexpr int kEventTagSpacing = 4;

// The tags of a card, laid out in rows that wrap at the card's width, 4 apart both ways.
class EventCardTagWrap final : public QWidget {
public:
    // The height-for-width flag makes the card's column ask heightForWidth(), so the strip gets a
    // taller place when its tags wrap into more rows.
    explicit EventCardTagWrap(QWidget* parent = nullptr) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Takes the tag over as a child. setParent() hides a widget, hence the show(), and
    // updateGeometry() makes the column measure again with the new tag included.
    void addTag(QWidget* tag) {
        tag->setParent(this);
        m_items.append(tag);
        tag->show();
        updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(width, false); }
    // The height is measured at 300 or more even while the strip is narrower: at a width of 120
    // the hint is 120 wide with the height of rows wrapped at 300. The real height comes from
    // heightForWidth().
    QSize sizeHint() const override { return {width() > 0 ? width() : 300, heightForWidth(std::max(width(), 300))}; }
    // A minimum width of 0 lets the card shrink below its longest tag. The minimum height follows
    // the rows at the current width, measured at 1 or more.
    QSize minimumSizeHint() const override { return {0, heightForWidth(std::max(width(), 1))}; }

protected:
    void resizeEvent(QResizeEvent*) override { arrange(width(), true); }

private:
    // Measures and places with the same walk, so the reported height and the drawn rows agree.
    // With tags 40, 50 and 30 wide, all 20 high, and a width of 100: the first sits at x 0, the
    // second at 44 (it ends at 94), the third would end at 128 and wraps to y 24, and the result
    // is 44. With `place` false no tag is moved.
    int arrange(int width, bool place) const {
        int x = 0;
        int y = 0;
        int rowHeight = 0;
        for (QWidget* item : m_items) {
            const QSize size = item->sizeHint();
            // The x > 0 test keeps a tag wider than the whole strip on the row it starts. Without
            // it such a tag would first leave an empty row behind.
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += rowHeight + kEventTagSpacing;
                rowHeight = 0;
            }
            // A tag wider than the strip is squeezed to the strip's width. The walk still advances
            // by its full hint, so the next tag starts a new row.
            if (place) {
                item->setGeometry(x, y, std::min(size.width(), std::max(width, 1)), size.height());
            }
            x += size.width() + kEventTagSpacing;
            rowHeight = std::max(rowHeight, size.height());
        }
        // y is the top of the last row, so its height is still to be added; there is no spacing
        // after it. No tags means no height.
        return m_items.isEmpty() ? 0 : y + rowHeight;
    }

    QList<QWidget*> m_items;
};

// Returns a button without a parent; EventCardTagWrap::addTag() gives it one. Both styles have a
// 1px border and 1px vertical padding, so marked and plain tags are equally high and a row does
// not jump when the highlight changes.
QPushButton* eventCardTagButton(const QString& tag, bool highlighted, const AppColorTokens& tokens) {
    auto* button = new QPushButton(QStringLiteral("#") + tag);
    button->setObjectName(QStringLiteral("eventTag_") + tag);
    button->setAccessibleName(QStringLiteral("#") + tag);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // A click does not take the focus: the list is rebuilt under the chip, and a focus handed on to
    // another card would scroll the list to it.
    button->setFocusPolicy(Qt::TabFocus);
    button->setProperty("highlighted", highlighted);
    // The highlight ground is the accent colour made mostly transparent. It goes into the style
    // sheet as HexArgb, since the plain colour name would drop the alpha and fill the tag solidly.
    QColor ground = tokens.accent;
    ground.setAlphaF(0.12);
    button->setStyleSheet(
        highlighted
            ? QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %1; border-radius: 6px; "
                             "padding: 1px 6px; }")
                  .arg(tokens.accent.name(), ground.name(QColor::HexArgb))
            : QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid transparent; "
                             "padding: 1px 0; }")
                  .arg(tokens.accent.name()));
    return button;
}

} // namespace

// Title, date, tags and description are built here once and not updated later. A null summary is
// allowed and gives a card without attachment line and thumbnail. hasMenu() is already used below,
// which works because the cut flag and the actions are set in the initializer list.
EventCardBodyWidget::EventCardBodyWidget(Event event, std::shared_ptr<EventCardSummaryCubit> summary, bool isCut,
                                         EventCardActions actions, QStringList highlightedTags,
                                         std::shared_ptr<FileImageCache> cache, QWidget* parent)
    : QFrame(parent), m_event(std::move(event)), m_summary(std::move(summary)), m_isCut(isCut),
      m_actions(std::move(actions)), m_highlightedTags(std::move(highlightedTags)), m_cache(std::move(cache)) {
    setObjectName(QStringLiteral("eventCardBody"));
    const QString createdAt = formatDateTime(TimeFormatContext::fromSystemLocale(), m_event.createdAt(), true);
    // Title and time: two events of one title still read apart.
    setAccessibleName(m_event.title() + QStringLiteral(", ") + createdAt);
    setAccessibleDescription(tovrin::tr(QStringLiteral("eventCard.hint")));
    setCursor(Qt::PointingHandCursor);
    // A stop for the keyboard (Enter opens, the menu key or Shift+F10 opens the options); a click opens
    // the details without taking the focus.
    setFocusPolicy(Qt::TabFocus);
    // Assistive technology gets the same two ways in as the keyboard. The menu action is left out
    // when there is no menu, so a screen reader does not offer something that would do nothing.
    QList<AccessibleSemantics::Action> assistive{{QAccessibleActionInterface::pressAction(), [this] { open(); }}};
    if (hasMenu()) {
        assistive.append({QAccessibleActionInterface::showMenuAction(), [this] { openMenuHere(); }});
    }
    AccessibleSemantics::set(this, QAccessible::ListItem, assistive);
    const AppColorTokens& tokens = widgetColorTokens(this);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    // At most two lines, the rest cut with an ellipsis.
    m_title = new NodeInfoElidedText(m_event.title(), 2, this);
    m_title->setObjectName(QStringLiteral("eventCardTitle"));
    m_title->setHorizontalAlignment(Qt::AlignLeft);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setColor(tokens.textPrimary);
    header->addWidget(m_title, 1, Qt::AlignTop);
    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("eventCardMenuButton"));
    // Named after its card, time included, like the card itself.
    m_menuButton->setAccessibleName(
        tovrin::tr(QStringLiteral("eventCard.options"), {{QStringLiteral("title"), accessibleName()}}));
    m_menuButton->setToolTip(m_menuButton->accessibleName());
    m_menuButton->setAutoRaise(true);
    m_menuButton->setIcon(QIcon(SvgIconRenderer::pixmap(QStringLiteral("assets/icons/dots-vertical.svg"), 20,
                                                        tokens.textSecondary, devicePixelRatioF())));
    m_menuButton->setIconSize(QSize(20, 20));
    m_menuButton->setFixedSize(24, 24);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // A card without a menu has the button too, just hidden, so openMenuHere() can read its height
    // without a null test.
    m_menuButton->setVisible(hasMenu());
    connect(m_menuButton, &QToolButton::clicked, this, [this] { openMenu(QCursor::pos()); });
    header->addWidget(m_menuButton, 0, Qt::AlignTop);
    m_column->addLayout(header);

    m_column->addSpacing(4);
    m_date = new QLabel(createdAt, this);
    m_date->setObjectName(QStringLiteral("eventCardDate"));
    m_date->setAccessibleName(m_date->text());
    m_date->setStyleSheet(QStringLiteral("color: %1;").arg(tokens.textSecondary.name()));
    m_column->addWidget(m_date);

    if (!m_event.tags().isEmpty()) {
        m_column->addSpacing(4);
        auto* wrap = new EventCardTagWrap(this);
        wrap->setObjectName(QStringLiteral("eventCardTags"));
        // The card's tags are a list of their own: cards that share a tag do not offer two alike controls
        // in the events list.
        wrap->setAccessibleName(tovrin::tr(QStringLiteral("tags")));
        AccessibleSemantics::set(wrap, QAccessible::List);
        // A tag is highlighted on an exact, case-sensitive match with an entry of the highlighted
        // list.
        for (const QString& tag : m_event.tags()) {
            QPushButton* button = eventCardTagButton(tag, m_highlightedTags.contains(tag), tokens);
            button->setAccessibleDescription(tovrin::tr(QStringLiteral("eventCard.tagHint")));
            AccessibleSemantics::set(button, QAccessible::ListItem,
                                     {{QAccessibleActionInterface::pressAction(), [button] { button->click(); }}});
            // The tag is captured as a copy because the handler runs long after the loop's
            // reference is gone. An unset onTagTap makes the click do nothing.
            connect(button, &QPushButton::clicked, this, [this, tag] {
                if (m_actions.onTagTap) {
                    m_actions.onTagTap(tag);
                }
            });
            wrap->addTag(button);
            m_tags.append(button);
        }
        m_column->addWidget(wrap);
    }

    if (!m_event.description().isEmpty()) {
        m_column->addSpacing(16);
        m_description = new EventExpandableDescriptionWidget(m_event.description(), nullptr, this);
        m_column->addWidget(m_description);
    }

    // With the body as context the connection ends together with it, which matters because the
    // cubit is shared and may live longer.
    if (m_summary) {
        connect(m_summary.get(), &CubitBase::stateChanged, this, [this] { renderSummary(); });
    }
    // Draws the state the cubit already has, since a load that finished before the connection
    // sends no further signal for it. It has to come last: renderSummary() appends to the column,
    // and that puts the file line and the thumbnail below the description.
    renderSummary();
}

// One of the two actions is enough for a menu, but a cut card has none even when both are set.
bool EventCardBodyWidget::hasMenu() const {
    return !m_isCut && (m_actions.onEdit || m_actions.onDelete);
}

// Empty in three cases: no summary cubit, a summary that is not loaded, or a loaded one without a
// thumbnail.
QString EventCardBodyWidget::thumbnailPath() const {
    const auto* loaded = m_summary ? m_summary->state().as<EventCardSummaryLoaded>() : nullptr;
    return loaded != nullptr && loaded->thumbnailPath ? *loaded->thumbnailPath : QString();
}

// Throws the old summary widgets away and builds new ones from the current state. The members are
// QPointers, so they turn null on deletion and the next call may delete them again without harm.
// m_fileCount is a child of the file line and goes with it. The deletion is immediate, which takes
// the old widgets out of the column before new ones are appended.
void EventCardBodyWidget::renderSummary() {
    delete m_fileLine.data();
    delete m_thumbnailSpacer.data();
    delete m_thumbnail.data();
    const auto* loaded = m_summary ? m_summary->state().as<EventCardSummaryLoaded>() : nullptr;
    // In any state but the loaded one the card stays without file line and thumbnail, also when it
    // showed them before.
    if (loaded == nullptr) {
        return;
    }
    const AppColorTokens& tokens = widgetColorTokens(this);
    if (loaded->attachmentCount > 0) {
        auto* line = new QWidget(this);
        line->setObjectName(QStringLiteral("eventCardFileLine"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 4, 0, 0);
        row->setSpacing(4);
        row->addWidget(new CIcon(16, QStringLiteral("assets/icons/ic_link.svg"), tokens.textSecondary, line));
        // The translation key follows the number: 1 takes "fileCountOne", 3 takes
        // "fileCountOther".
        const QString key =
            loaded->attachmentCount == 1 ? QStringLiteral("fileCountOne") : QStringLiteral("fileCountOther");
        auto* count =
            new QLabel(tovrin::tr(key, {{QStringLiteral("count"), QString::number(loaded->attachmentCount)}}), line);
        count->setObjectName(QStringLiteral("eventCardFileCount"));
        count->setAccessibleName(count->text());
        count->setStyleSheet(QStringLiteral("color: %1;").arg(tokens.textSecondary.name()));
        row->addWidget(count);
        row->addStretch(1);
        m_fileLine = line;
        m_fileCount = count;
        m_column->addWidget(line);
    }
    // The gap of 24 is a widget and not layout spacing, so it can be deleted with the thumbnail.
    // Spacing items would stay in the column and add up with each redraw.
    if (loaded->thumbnailPath) {
        auto* spacer = new QWidget(this);
        spacer->setFixedHeight(24);
        m_thumbnailSpacer = spacer;
        m_column->addWidget(spacer);
        OptimizedFileImage::Options options;
        options.fit = ImageFit::cover;
        options.cornerRadius = kCornerRadius;
        options.cache = m_cache;
        auto* image = new OptimizedFileImage(*loaded->thumbnailPath, std::move(options), this);
        image->setObjectName(QStringLiteral("eventCardThumbnail"));
        image->setAccessibleName(m_event.title());
        image->setFixedHeight(kThumbnailHeight);
        image->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_thumbnail = image;
        m_column->addWidget(image);
    }
}

// Reached from the options button, the gesture detector and openMenuHere(). The detector calls it
// on cards without a menu as well, so the test at the top is needed. Entries appear just for the
// actions that are set.
void EventCardBodyWidget::openMenu(QPoint globalPosition) {
    if (!hasMenu()) {
        return;
    }
    QList<DropdownMenuEntry> entries;
    if (m_actions.onEdit) {
        entries.append(
            {tovrin::tr(QStringLiteral("edit")), QStringLiteral("assets/icons/edit-01.svg"), m_actions.onEdit});
    }
    if (m_actions.onDelete) {
        entries.append(
            {tovrin::tr(QStringLiteral("delete")), QStringLiteral("assets/icons/delete.svg"), m_actions.onDelete});
    }
    m_menu = showDropdownMenu(this, globalPosition, entries);
    if (m_menu) {
        m_menu->setObjectName(QStringLiteral("eventCardMenu"));
    }
}

void EventCardBodyWidget::open() {
    if (m_actions.onTap) {
        m_actions.onTap();
    }
}

// Places the menu at the right padding edge, below the options button. On a card 400 wide with the
// 24 high button this is x 384, y 40, turned into screen coordinates.
void EventCardBodyWidget::openMenuHere() {
    openMenu(mapToGlobal(QPoint(width() - kPadding, kPadding + m_menuButton->height())));
}

void EventCardBodyWidget::keyPressEvent(QKeyEvent* event) {
    // Only the card's own keys, not those a tag or the options button passes on.
    if (!hasFocus()) {
        QFrame::keyPressEvent(event);
        return;
    }
    const bool menuKey =
        event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers().testFlag(Qt::ShiftModifier));
    // Without a menu the key is not taken here but falls through to the base class, so a parent
    // widget can still use it.
    if (menuKey && hasMenu()) {
        event->accept();
        openMenuHere();
        return;
    }
    // Combinations such as Ctrl+Enter are left to others. The keypad modifier has to be let in
    // because the Enter key of the number pad carries it.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            event->accept();
            open();
            return;
        }
    }
    QFrame::keyPressEvent(event);
}

// The border drawn in paintEvent() depends on hasFocus(), so gaining and losing the focus must
// both ask for a repaint.
void EventCardBodyWidget::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    update();
}

void EventCardBodyWidget::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    update();
}

// Remembers a left press for the release to judge; another button clears the mark. Accepting the
// event keeps the press from also reaching the widgets behind the card.
void EventCardBodyWidget::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

// A tap is a left press and a left release both on the card, so dragging off before letting go
// cancels it. The mark is cleared and the event accepted before open(), because that hands control
// to an outside handler.
void EventCardBodyWidget::mouseReleaseEvent(QMouseEvent* event) {
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (tapped) {
        open();
    }
}

// Draws ground and border itself. The half-pixel inset puts the centre of the 1px pen in the
// middle of a pixel, which keeps the straight edges sharp.
void EventCardBodyWidget::paintEvent(QPaintEvent*) {
    const AppColorTokens& tokens = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.fillPath(box, tokens.surface);
    // The keyboard's place shows as a wider border in the accent colour.
    painter.setPen(hasFocus() ? QPen(tokens.primary, 2) : QPen(tokens.border, 1));
    painter.drawPath(box);
}

// Missing services are taken from the locator if registered there. The id is read for the object
// name and the load before the event is moved into the body; after that move `event` must not be
// read here.
EventCardWidget::EventCardWidget(Event event, std::shared_ptr<EventsCubit> eventsCubit, bool isCut,
                                 EventCardActions actions, QStringList highlightedTags, QWidget* parent,
                                 std::shared_ptr<ImageStorageService> imageStorage,
                                 std::shared_ptr<FileImageCache> cache, std::shared_ptr<Scheduler> scheduler)
    : QWidget(parent) {
    setObjectName(QStringLiteral("eventCard_") + event.id());
    setAccessibleName(event.title());
    if (!imageStorage && sl().isRegistered<ImageStorageService>()) {
        imageStorage = sl().get<ImageStorageService>();
    }
    if (!cache && sl().isRegistered<FileImageCache>()) {
        cache = sl().get<FileImageCache>();
    }
    // The summary needs both the storage and the events cubit; lacking one, m_summary stays null
    // and the body shows no summary. The load is detached, so the constructor does not wait and
    // the result reaches the body through stateChanged.
    if (imageStorage && eventsCubit) {
        m_summary = std::make_shared<EventCardSummaryCubit>(eventsCubit, imageStorage);
        detach(m_summary->loadSummary(event.id()), QStringLiteral("EventCard.loadSummary"));
    }
    m_body = new EventCardBodyWidget(std::move(event), m_summary, isCut, std::move(actions), std::move(highlightedTags),
                                     std::move(cache), this);
    auto* detector = new ContextMenuGestureDetector(
        [body = m_body](const TapDownDetails& details) { body->openMenu(details.globalPosition); }, m_body, this,
        std::move(scheduler));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(detector);
}

// Closes the cubit explicitly, since dropping this share alone would not end it: the body holds
// another one and is destroyed later, by the QWidget destructor.
EventCardWidget::~EventCardWidget() {
    if (m_summary) {
        m_summary->close();
    }
}

} // namespace tovrin
