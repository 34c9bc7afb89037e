/*
 * Draws the details page of one event and runs its actions: viewing photos, opening, sharing and
 * deleting attachments, editing and deleting the event. The events, attachments and header cubits
 * all lead to render(), which compares their states with the last drawn ones and rebuilds the
 * scrolled content when something differs. The build methods read those stored snapshots, so
 * render() sets them first. Actions are coroutines, mostly started detached; the page may be
 * destroyed while one waits, so they hold a QPointer to it and their own shares of what they need
 * afterwards. For a cut node, editing and deleting are refused.
 */
#include "features/node_info/presentation/widgets/event_details_body.h"

#include "core/infrastructure/desktop/desktop_services.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/image_viewer/image_viewer.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/dropdown_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/util/save_photo_to_disk.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/delete_button.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/dialogs/confirmation_dialog_content.h"
#include "core/presentation/widgets/gestures/context_menu_gesture_detector.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/image_picker/presentation/state/image_picker_cubit.h"
#include "features/node_info/presentation/state/event_details_attachments_cubit.h"
#include "features/node_info/presentation/state/event_details_display.h"
#include "features/node_info/presentation/state/event_details_header_cubit.h"
#include "features/node_info/presentation/state/event_file_open_guard.h"
#include "features/node_info/presentation/state/events_cubit.h"
#include "features/node_info/presentation/state/events_filter.h"
#include "features/node_info/presentation/widgets/event_attachment_opener.h"
#include "features/node_info/presentation/widgets/event_file_actions_sheet.h"
#include "features/node_info/presentation/widgets/event_form_navigation.h"
#include "features/node_info/presentation/widgets/event_photos_carousel.h"
#include "features/node_info/presentation/widgets/event_tags_wrap.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace tovrin {

namespace {

std::shared_ptr<TaggedLogger> detailsLog() {
    return AppLogger::tag(QStringLiteral("EventDetails"));
}

// Plain text format shows names and translations as typed, even when they contain something that
// looks like markup. The colour goes through the palette, so no style sheet is needed.
QLabel* detailsLabel(const QString& text, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// One file of the event: a bordered box with a generic file icon over the file's name, on up to two
// lines, cut in the middle so that its end (the extension) stays.
class EventFileTile final : public QAbstractButton {
public:
    EventFileTile(const QString& fileName, QWidget* parent) : QAbstractButton(parent) {
        setText(fileName);
        setFixedSize(EventDetailsBody::kFileTileWidth, EventDetailsBody::kFileTileHeight);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    // The name as drawn, line by line, at a width.
    static QStringList nameLines(const QString& name, const QFontMetrics& metrics, int width) {
        // A name that fits is one line. Otherwise the first line takes as many characters as fit
        // and the second gets the rest. At 10px a character and a width of 80,
        // "measurement-report.pdf" gives "measurem" and then "ent-report.pdf", which at 140 is cut
        // in the middle.
        if (metrics.horizontalAdvance(name) <= width) {
            return {name};
        }
        // Starting at 1 puts at least one character on the first line, however narrow the width
        // is.
        int fits = 1;
        while (fits < name.size() && metrics.horizontalAdvance(name.left(fits + 1)) <= width) {
            ++fits;
        }
        return {name.left(fits), metrics.elidedText(name.mid(fits), Qt::ElideMiddle, width)};
    }

protected:
    // Draws the whole tile, since QAbstractButton has no look of its own. Pressed and focused
    // states are read here: a subtle ground while held down, a 2px primary border with the focus.
    void paintEvent(QPaintEvent*) override {
        const AppColorTokens& colors = widgetColorTokens(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        shape.addRoundedRect(box, EventDetailsBody::kFileTileRadius, EventDetailsBody::kFileTileRadius);
        painter.fillPath(shape, isDown() ? colors.surfaceSubtle : colors.surface);
        painter.setPen(QPen(hasFocus() ? colors.primary : colors.border, hasFocus() ? 2 : 1));
        painter.drawPath(shape);
        constexpr int kIcon = 24;
        // Centred across the tile and ending at y 34, which leaves 6 pixels before the first text
        // line at 40.
        SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/ic_attachment.svg"),
                               QRectF((width() - kIcon) / 2.0, 10, kIcon, kIcon), colors.textSecondary);
        painter.setPen(colors.textPrimary);
        QFont small = font();
        small.setPixelSize(11);
        painter.setFont(small);
        // The metrics come from the same 11px font the painter uses. Measured with the widget's
        // own font, the lines would break at other places than they are drawn.
        const QFontMetrics metrics(small);
        // Leaves 4 pixels free on each side, matching the x of 4 in the text rectangle.
        const int textWidth = width() - 8;
        int y = 40;
        for (const QString& line : nameLines(text(), metrics, textWidth)) {
            painter.drawText(QRect(4, y, textWidth, metrics.height()), Qt::AlignHCenter | Qt::AlignVCenter, line);
            y += metrics.height();
        }
    }
};

} // namespace

// Builds the fixed parts once, the app bar and the scroll area, then connects the cubits and lets
// render() fill the scroll area. Each cubit may be null; its part then falls back to the route's
// event or to a default state.
EventDetailsBody::EventDetailsBody(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)) {
    setObjectName(QStringLiteral("eventDetailsBody"));
    // These colours are read once, for the app bar. The content below reads them anew with each
    // rebuild.
    const AppColorTokens& colors = widgetColorTokens(parent != nullptr ? parent : this);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("eventDetailsAppBar"));
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, colors.surface);
    bar->setPalette(barPalette);
    bar->setFixedHeight(48);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 8, 0);
    barRow->setSpacing(8);
    // The page does not close itself: it emits closeRequested, as deleteEvent() does, and leaves
    // the closing to whoever listens.
    m_backButton = new SvgIconButton(
        24, QStringLiteral("assets/icons/chevron-left.svg"), [this] { Q_EMIT closeRequested(); }, colors.textPrimary, 6,
        bar);
    m_backButton->setObjectName(QStringLiteral("eventDetailsBack"));
    m_backButton->setAccessibleName(tovrin::tr(QStringLiteral("back")));
    m_backButton->setToolTip(tovrin::tr(QStringLiteral("back")));
    barRow->addWidget(m_backButton);
    auto* title = detailsLabel(tovrin::tr(QStringLiteral("eventDetails")), colors.textPrimary, bar);
    title->setObjectName(QStringLiteral("eventDetailsTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    barRow->addWidget(title, 1);
    // A cut node gets neither button nor detector, so the menu has no way in. showOptionsMenu()
    // and the actions test the flag again for themselves.
    if (!m_dependencies.route.isCut) {
        // The lambda reads m_optionsButton when it is clicked, by which time the member is
        // assigned. The menu opens from the middle of the button.
        m_optionsButton = new SvgIconButton(
            kOptionsIconSize, QStringLiteral("assets/icons/dots-vertical.svg"),
            [this] {
                showOptionsMenu(
                    m_optionsButton->mapToGlobal(QPoint(m_optionsButton->width() / 2, m_optionsButton->height() / 2)));
            },
            colors.textPrimary, 6, bar);
        m_optionsButton->setObjectName(QStringLiteral("eventDetailsOptions"));
        m_optionsButton->setAccessibleName(tovrin::tr(QStringLiteral("eventDetails.options")));
        m_optionsButton->setToolTip(m_optionsButton->accessibleName());
        // A secondary tap opens the same menu where it was made.
        auto* detector = new ContextMenuGestureDetector(
            [this](const TapDownDetails& details) { showOptionsMenu(details.globalPosition); }, m_optionsButton, bar);
        barRow->addWidget(detector);
    }
    m_column->addWidget(bar);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("eventDetailsScroll"));
    m_scrollArea->setAccessibleName(tovrin::tr(QStringLiteral("eventDetails")));
    AccessibleSemantics::set(m_scrollArea, QAccessible::Pane);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so long text wraps. With the horizontal bar
    // off there would be no visible way to reach anything wider.
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_column->addWidget(m_scrollArea, 1);

    // Several cubits may announce a change for one user action. Each signal simply calls render(),
    // which returns early when nothing shown has changed.
    if (m_dependencies.route.eventsCubit) {
        connect(m_dependencies.route.eventsCubit.get(), &CubitBase::stateChanged, this, [this] { render(); });
    }
    if (m_dependencies.attachments) {
        connect(m_dependencies.attachments.get(), &CubitBase::stateChanged, this, [this] { render(); });
    }
    if (m_dependencies.header) {
        // Connected before load() starts, so a state set while load() is running is drawn too.
        connect(m_dependencies.header.get(), &CubitBase::stateChanged, this, [this] { render(); });
        // The creator is looked up once, for the event shown when the header is first built.
        detach(m_dependencies.header->load(displayedEvent().userId()), QStringLiteral("EventDetails.creator"));
    }
    // The first drawing. It needs the scroll area made above and does not wait for a cubit to
    // signal.
    render();
}

// Closes the header cubit but leaves the attachments and events cubits alone: a deletion still
// under way holds a share of one of them and finishes after the page is gone.
EventDetailsBody::~EventDetailsBody() {
    if (m_dependencies.header) {
        m_dependencies.header->close();
    }
}

// Asks the events cubit's current state first, so an edit made elsewhere shows up here. The event
// the route was opened with is handed along, and is the answer when there is no cubit.
Event EventDetailsBody::displayedEvent() const {
    if (!m_dependencies.route.eventsCubit) {
        return m_dependencies.route.event;
    }
    return displayEvent(m_dependencies.route.eventsCubit->state(), m_dependencies.route.event);
}

// The chips belong to the current content and die with it, so the list holds QPointers and those
// already null are left out.
QList<QLabel*> EventDetailsBody::tagChips() const {
    QList<QLabel*> chips;
    for (const QPointer<QLabel>& chip : m_tagChips) {
        if (chip) {
            chips << chip.data();
        }
    }
    return chips;
}

QList<QWidget*> EventDetailsBody::fileTiles() const {
    QList<QWidget*> tiles;
    for (const QPointer<QWidget>& tile : m_fileTiles) {
        if (tile) {
            tiles << tile.data();
        }
    }
    return tiles;
}

// Takes one snapshot of each source and rebuilds only if one differs from what is on screen. A
// rebuild replaces the widgets, and with them a text selection, the keyboard focus and the
// carousel's place, so needless ones would disturb the user.
void EventDetailsBody::render() {
    const Event event = displayedEvent();
    const EventDetailsAttachmentsState attachments =
        m_dependencies.attachments ? m_dependencies.attachments->state() : EventDetailsAttachmentsState();
    const EventDetailsHeaderState header =
        m_dependencies.header ? m_dependencies.header->state() : EventDetailsHeaderState();
    // The m_content test makes the first call build in any case, when there is nothing yet to
    // compare with.
    if (m_content && m_renderedEvent == event && m_renderedAttachments == attachments && m_renderedHeader == header) {
        return;
    }
    // Must be stored before buildContent(), which dereferences all three through itself and its
    // helpers.
    m_renderedEvent = event;
    m_renderedAttachments = attachments;
    m_renderedHeader = header;
    // New content would start at the top, so the old position is put back after the swap. The
    // scroll bar limits the value to its range if the new page is shorter.
    const int scrolled = m_scrollArea->verticalScrollBar()->value();
    buildContent();
    m_scrollArea->verticalScrollBar()->setValue(scrolled);
}

// Builds a complete new content widget beside the one on screen and swaps them at the end. Members
// that point to parts of the old content are replaced or cleared on the way, because that content
// is about to be deleted.
void EventDetailsBody::buildContent() {
    const AppColorTokens& colors = widgetColorTokens(this);
    const Event event = *m_renderedEvent;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("eventDetailsContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(0);

    column->addWidget(buildHeader(content));

    if (!event.description().isEmpty()) {
        column->addSpacing(32);
        // A long unbroken word (a URL, a serial) wraps inside the window instead of widening the page.
        m_descriptionLabel = new SelectableWrappedText(event.description(), content);
        m_descriptionLabel->setObjectName(QStringLiteral("eventDetailsDescription"));
        m_descriptionLabel->setTextStyle(colors.textPrimary, kDescriptionPixelSize, QFont::Normal);
        column->addWidget(m_descriptionLabel);
    } else {
        m_descriptionLabel = nullptr;
    }

    // Null in any state but the loaded one; the carousel, the count line and the file strip are
    // then left out.
    const EventDetailsAttachmentsLoaded* loaded = m_renderedAttachments->as<EventDetailsAttachmentsLoaded>();
    m_carousel = nullptr;
    if (loaded != nullptr && !loaded->photos.isEmpty()) {
        column->addSpacing(24);
        // The carousel's callback holds a guarded pointer, so a call after the page is destroyed
        // does nothing.
        const QPointer<EventDetailsBody> self(this);
        m_carousel = new EventPhotosCarousel(
            loaded->photos, m_dependencies.storage, m_dependencies.route.isCut,
            [self](int index) {
                if (!self.isNull()) {
                    self->openPhotoViewer(index);
                }
            },
            content, m_dependencies.scheduler, m_dependencies.cache);
        column->addWidget(m_carousel);
    }

    m_tagChips.clear();
    if (!event.tags().isEmpty()) {
        column->addSpacing(16);
        column->addWidget(buildTags(event, content));
    }

    m_fileCountLabel = nullptr;
    m_fileTiles.clear();
    // The count covers photos and files together: 2 photos and 1 file read as 3 with
    // "fileCountOther", a single photo as 1 with "fileCountOne". A loaded event without
    // attachments gets no count line.
    if (loaded != nullptr && (!loaded->photos.isEmpty() || !loaded->files.isEmpty())) {
        column->addSpacing(16);
        const qsizetype count = loaded->photos.size() + loaded->files.size();
        auto* countRow = new QHBoxLayout;
        countRow->setContentsMargins(0, 0, 0, 0);
        countRow->setSpacing(6);
        countRow->addWidget(new CIcon(16, QStringLiteral("assets/icons/ic_link.svg"), colors.textSecondary, content));
        m_fileCountLabel =
            detailsLabel(tovrin::tr(count == 1 ? QStringLiteral("fileCountOne") : QStringLiteral("fileCountOther"),
                                    {{QStringLiteral("count"), QString::number(count)}}),
                         colors.textSecondary, content);
        m_fileCountLabel->setObjectName(QStringLiteral("eventDetailsFileCount"));
        countRow->addWidget(m_fileCountLabel, 1);
        column->addLayout(countRow);
        // An event with photos alone has the count line but no strip, since the photos are in the
        // carousel.
        if (!loaded->files.isEmpty()) {
            column->addSpacing(12);
            column->addWidget(buildFiles(loaded->files, content));
        }
    }
    // Takes up the spare height, so a short page stays at the top instead of spreading over the
    // viewport.
    column->addStretch(1);

    // The old content is taken out first because setWidget() deletes the widget it replaces at
    // once. render() can run while a widget of that content is still handling a click, so the old
    // one is deleted later, from the event loop.
    QWidget* previous = m_scrollArea->takeWidget();
    m_scrollArea->setWidget(content);
    m_content = content;
    if (previous != nullptr) {
        previous->hide();
        previous->deleteLater();
    }
}

// Reads the snapshots stored by render(), not the cubits, so the header matches the rest of the
// same build.
QWidget* EventDetailsBody::buildHeader(QWidget* parent) {
    const AppColorTokens& colors = widgetColorTokens(this);
    const Event& event = *m_renderedEvent;
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("eventDetailsHeader"));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_titleLabel = new SelectableWrappedText(event.title(), header);
    m_titleLabel->setObjectName(QStringLiteral("eventDetailsEventTitle"));
    m_titleLabel->setTextStyle(colors.textPrimary, kTitlePixelSize, QFont::Bold);
    column->addWidget(m_titleLabel);
    column->addSpacing(8);
    m_createdAtLabel =
        detailsLabel(formatDateTime(m_dependencies.timeFormat, event.createdAt(), true), colors.textSecondary, header);
    m_createdAtLabel->setObjectName(QStringLiteral("eventDetailsCreatedAt"));
    column->addWidget(m_createdAtLabel);
    // There is no creator line until the lookup is resolved. A lookup that resolved without a name
    // still shows the line, with the "unknownDevice" text in its place.
    m_creatorLabel = nullptr;
    if (const auto* resolved = m_renderedHeader->as<EventDetailsHeaderResolved>()) {
        column->addSpacing(4);
        const QString name = resolved->creatorName.value_or(tovrin::tr(QStringLiteral("unknownDevice")));
        m_creatorLabel = detailsLabel(tovrin::tr(QStringLiteral("createdBy")) + QLatin1Char(' ') + name,
                                      colors.textSecondary, header);
        m_creatorLabel->setObjectName(QStringLiteral("eventDetailsCreator"));
        column->addWidget(m_creatorLabel);
    }
    return header;
}

QWidget* EventDetailsBody::buildTags(const Event& event, QWidget* parent) {
    const AppColorTokens& colors = widgetColorTokens(this);
    auto* wrap = new EventTagsWrap(kTagSpacing, parent);
    wrap->setObjectName(QStringLiteral("eventDetailsTags"));
    // The tags to mark are worked out from the query the page was opened with, so a tag that led
    // here from a search stands out.
    const QStringList highlighted =
        highlightedEventTags(event.tags(), m_dependencies.route.highlightQuery.value_or(QString()));
    for (int index = 0; index < event.tags().size(); ++index) {
        const QString& tag = event.tags().at(index);
        const bool marked = highlighted.contains(tag);
        auto* chip = new QLabel(QStringLiteral("#") + tag);
        chip->setTextFormat(Qt::PlainText);
        // Named by position and not by text, so the first chip is "eventTag_0" and two equal tags
        // still have different names.
        chip->setObjectName(QStringLiteral("eventTag_%1").arg(index));
        chip->setProperty("highlighted", marked);
        chip->setAccessibleName(chip->text());
        // The marked ground is the accent colour at alpha 36 of 255, about 14 percent. The colours
        // are written as HexArgb below to keep that alpha in the style sheet.
        const QColor background = marked ? QColor(colors.accent.red(), colors.accent.green(), colors.accent.blue(), 36)
                                         : colors.surfaceSubtle;
        const QColor border = marked ? colors.accent : colors.borderLight;
        chip->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 6px; "
                                           "padding: 2px 8px; color: %3; font-weight: %4; }")
                                .arg(background.name(QColor::HexArgb), border.name(QColor::HexArgb),
                                     colors.textPrimary.name(QColor::HexArgb),
                                     marked ? QStringLiteral("bold") : QStringLiteral("normal")));
        wrap->add(chip);
        m_tagChips.append(chip);
    }
    return wrap;
}

// Puts the tiles in one row that scrolls sideways when it is wider than the page. The strip's
// height is fixed to that of a tile.
QWidget* EventDetailsBody::buildFiles(const QList<EventAttachment>& files, QWidget* parent) {
    auto* strip = new QScrollArea(parent);
    strip->setObjectName(QStringLiteral("eventDetailsFiles"));
    strip->setAccessibleName(tovrin::tr(QStringLiteral("files")));
    // A named strip; the keyboard stops at its tiles (each scrolled into view), not at the strip.
    strip->setFocusPolicy(Qt::NoFocus);
    AccessibleSemantics::set(strip, QAccessible::Pane);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setFixedHeight(kFileTileHeight);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip->setWidgetResizable(true);
    auto* row = new QWidget(strip);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kFileTileSpacing);
    const QPointer<EventDetailsBody> self(this);
    for (int index = 0; index < files.size(); ++index) {
        // A copy, because the click handler below keeps it beyond this call, while `files` refers
        // to a state that a later render() replaces.
        const EventAttachment file = files.at(index);
        auto* tile = new EventFileTile(file.fileName(), row);
        tile->setObjectName(QStringLiteral("eventFileTile_%1").arg(index));
        tile->setAccessibleName(file.fileName());
        tile->setToolTip(file.fileName());
        connect(tile, &QAbstractButton::clicked, this, [self, file] {
            if (!self.isNull()) {
                detach(self->showFileActions(file), QStringLiteral("EventDetails.fileActions"));
            }
        });
        layout->addWidget(tile);
        m_fileTiles.append(tile);
    }
    // The row is stretched to the width of the strip; this keeps a few tiles at the left instead
    // of spreading them out.
    layout->addStretch(1);
    strip->setWidget(row);
    return strip;
}

// Reads the attachments cubit's present state, not the drawn snapshot. The index comes from a
// carousel that may be older than that state, so it is checked; null means that no viewer was
// opened.
ImageViewer* EventDetailsBody::openPhotoViewer(int index) {
    const EventDetailsAttachmentsLoaded* loaded =
        m_dependencies.attachments ? m_dependencies.attachments->state().as<EventDetailsAttachmentsLoaded>() : nullptr;
    if (loaded == nullptr || index < 0 || index >= loaded->photos.size()) {
        return nullptr;
    }
    // The viewer's own list: it drops a photo once its delete answered true, and the actions look the
    // photo up here by the index the viewer shows.
    auto shown = std::make_shared<QList<EventAttachment>>(loaded->photos);
    // Resolved in the order of `shown`, so an index from the viewer fits both lists.
    QStringList paths;
    for (const EventAttachment& photo : *shown) {
        paths << m_dependencies.storage->resolveStoredPath(photo.storedPath());
    }
    const QPointer<EventDetailsBody> self(this);
    ImageViewer::DeleteCallback onDelete;
    // On a cut node the callback stays empty, and the viewer receives no means to delete.
    if (!m_dependencies.route.isCut) {
        // The captures belong to the lambda object and not to the coroutine's frame, so they are
        // read before the wait and not after it. deletePhoto() takes the list by value and keeps
        // its own share.
        onDelete = [self, shown](QWidget* context, int photo) -> QCoro::Task<bool> {
            if (self.isNull()) {
                co_return false;
            }
            auto deleting = self->deletePhoto(context, shown, photo);
            co_return co_await std::move(deleting);
        };
    }
    auto onShare = [self, shown](int photo, const QString& fileName) {
        if (!self.isNull()) {
            self->sharePhoto(shown, photo, fileName);
        }
    };
    ImageViewer* viewer = ImageViewer::open(this, paths, index, std::move(onDelete), std::move(onShare));
    viewer->setPhotoTitle(displayedEvent().title());
    return viewer;
}

// Passes no cancel label, so the default of the shared dialog applies. Callers in this class ask
// destructive questions and leave confirmLabel empty, because such a dialog confirms with
// "yesDelete".
QCoro::Task<bool> EventDetailsBody::confirm(QWidget* context, QString name, QString title, QString text,
                                            QString confirmLabel, bool destructive) {
    auto asking = EventAttachmentOpener::confirm(context, std::move(name), std::move(title), std::move(text),
                                                 std::move(confirmLabel), destructive);
    co_return co_await std::move(asking);
}

// Answers true only when the attachment was removed, which is the viewer's sign to drop the photo.
// `context` is the widget the question is asked on; it and the page can go away independently, so
// each has its own guard.
QCoro::Task<bool> EventDetailsBody::deletePhoto(QWidget* context, std::shared_ptr<QList<EventAttachment>> shown,
                                                int index) {
    if (m_dependencies.route.isCut || index < 0 || index >= shown->size()) {
        co_return false;
    }
    const QPointer<EventDetailsBody> self(this);
    const QPointer<QWidget> contextGuard(context);
    // A share of its own, since m_dependencies must not be touched after a wait that the page did
    // not survive.
    const std::shared_ptr<EventDetailsAttachmentsCubit> attachments = m_dependencies.attachments;
    auto asking = confirm(context, QStringLiteral("deletePhoto"), tovrin::tr(QStringLiteral("deletePhoto")),
                          tovrin::tr(QStringLiteral("deletePhotoText")), QString(), true);
    const bool confirmed = co_await std::move(asking);
    // The index is checked a second time because the shared list may have become shorter while the
    // dialog was open.
    if (!confirmed || self.isNull() || index >= shown->size()) {
        co_return false;
    }
    const EventAttachment photo = shown->at(index);
    // The photo leaves the viewer and the success is told only once its row is really gone.
    auto removing = attachments->removeAttachment(photo);
    const bool removed = co_await std::move(removing);
    // Prefers the widget that asked, then the page. If both are gone the result is returned
    // without a toast.
    QWidget* toastContext = !contextGuard.isNull() ? contextGuard.data() : self.data();
    if (!removed) {
        if (toastContext != nullptr) {
            AppToast::show(toastContext, tovrin::tr(QStringLiteral("failedToDeletePhotoText")),
                           tovrin::tr(QStringLiteral("failedToDeletePhoto")), ToastType::error);
        }
        co_return false;
    }
    // Searches by id because positions may have shifted during the wait. With photos A, B, C and B
    // being removed at index 1, losing A meanwhile puts B at 0, and erasing index 1 would drop C.
    const auto at = std::find_if(shown->begin(), shown->end(),
                                 [&photo](const EventAttachment& item) { return item.id() == photo.id(); });
    if (at != shown->end()) {
        shown->erase(at);
    }
    if (toastContext != nullptr) {
        AppToast::show(toastContext, tovrin::tr(QStringLiteral("photoDeletedSuccessfullyText")),
                       tovrin::tr(QStringLiteral("photoDeletedSuccessfully")), ToastType::success);
    }
    co_return true;
}

// An index outside the list is ignored. shareFile() takes the attachment and the name by value, so
// the detached coroutine does not depend on the caller's references or on the list staying
// unchanged.
void EventDetailsBody::sharePhoto(const std::shared_ptr<QList<EventAttachment>>& shown, int index,
                                  const QString& fileName) {
    if (index < 0 || index >= shown->size()) {
        return;
    }
    detach(shareFile(shown->at(index), fileName), QStringLiteral("EventDetails.sharePhoto"));
}

// Shows the action sheet for one file. Each action holds its own copy of the attachment and a
// guarded pointer, and starts its work detached, so that work does not depend on the sheet or on
// this coroutine.
QCoro::Task<void> EventDetailsBody::showFileActions(EventAttachment attachment) {
    const QString path = m_dependencies.storage->resolveStoredPath(attachment.storedPath());
    const QPointer<EventDetailsBody> self(this);
    EventFileActionsSheet::Actions actions;
    actions.open = [self, attachment] {
        if (!self.isNull()) {
            detach(self->openFile(attachment), QStringLiteral("EventDetails.openFile"));
        }
    };
    actions.share = [self, attachment] {
        if (!self.isNull()) {
            detach(self->shareFile(attachment), QStringLiteral("EventDetails.shareFile"));
        }
    };
    // A node cut to the clipboard is read-only here as everywhere else.
    if (!m_dependencies.route.isCut) {
        actions.remove = [self, attachment] {
            if (!self.isNull()) {
                detach(self->deleteFile(attachment), QStringLiteral("EventDetails.deleteFile"));
            }
        };
    }
    auto showing = BottomSheetService::showCustomBottomSheet(
        this, new EventFileActionsSheet(path, attachment, std::move(actions)));
    co_await std::move(showing);
}

// Hands over the path as stored, not resolved: the opener does the storage check and asks before a
// program or script is run.
QCoro::Task<void> EventDetailsBody::openFile(EventAttachment attachment) {
    auto opening = EventAttachmentOpener::openFile(this, m_dependencies.storage, m_dependencies.desktop,
                                                   attachment.storedPath(), attachment.fileName(), detailsLog());
    co_await std::move(opening);
}

// Works in two ways. With a file name, as from the photo viewer, it saves a copy under that name;
// without one, as from the file sheet, it passes the file to the desktop's sharing.
QCoro::Task<void> EventDetailsBody::shareFile(EventAttachment attachment, QString fileName) {
    const std::shared_ptr<DesktopServices> desktop = m_dependencies.desktop;
    const QString path = m_dependencies.storage->resolveStoredPath(attachment.storedPath());
    // Comes before either way out, because the stored path is data and might resolve to a place
    // outside the storage folder. Such a file is logged and answered with an error toast, and goes
    // nowhere.
    if (!isAttachmentFileInsideStorage(*m_dependencies.storage, path)) {
        detailsLog()->w(QStringLiteral("File outside the storage folder not shared"),
                        Json{{"id", attachment.id()}, {"storedPath", attachment.storedPath()}});
        AppToast::show(this, tovrin::tr(QStringLiteral("fileNotAvailableText")),
                       tovrin::tr(QStringLiteral("fileNotAvailable")), ToastType::error);
        co_return;
    }
    // Without desktop services nothing happens and the user gets no message.
    if (!desktop) {
        co_return;
    }
    if (!fileName.isEmpty()) {
        // A photo from the viewer is offered under its readable name, not the stored one.
        auto saving = savePhotoToDisk(path, this, *desktop, fileName);
        co_await std::move(saving);
        co_return;
    }
    // After the wait neither branch touches the page: the handler uses the attachment, which lives
    // in the coroutine's frame, and a logger from a free function. A failure is therefore logged
    // without a guard.
    try {
        auto sharing = desktop->shareFiles({path}, QString());
        co_await std::move(sharing);
    } catch (const std::exception& error) {
        // The outcome of sharing is the desktop's business; it is only noted.
        detailsLog()->w(QStringLiteral("Sharing the file failed"),
                        Json{{"id", attachment.id()}, {"error", error.what()}});
    }
}

// Asks, removes, then tells the result. No tile is taken away here: tiles change when render()
// sees a new attachments state.
QCoro::Task<void> EventDetailsBody::deleteFile(EventAttachment attachment) {
    if (m_dependencies.route.isCut) {
        co_return;
    }
    const QPointer<EventDetailsBody> self(this);
    const std::shared_ptr<EventDetailsAttachmentsCubit> attachments = m_dependencies.attachments;
    auto asking = confirm(this, QStringLiteral("deleteFile"), tovrin::tr(QStringLiteral("deleteFile")),
                          tovrin::tr(QStringLiteral("deleteFileText")), QString(), true);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || self.isNull()) {
        co_return;
    }
    auto removing = attachments->removeAttachment(attachment);
    const bool removed = co_await std::move(removing);
    // The removal is finished by now whether or not the page still exists; just the toast needs
    // it. Unlike deletePhoto() there is no second widget to show it on.
    if (self.isNull()) {
        co_return;
    }
    if (removed) {
        AppToast::show(self, tovrin::tr(QStringLiteral("fileDeletedSuccessfullyText")),
                       tovrin::tr(QStringLiteral("fileDeletedSuccessfully")), ToastType::success);
    } else {
        AppToast::show(self, tovrin::tr(QStringLiteral("failedToDeleteFileText")),
                       tovrin::tr(QStringLiteral("failedToDeleteFile")), ToastType::error);
    }
}

QCoro::Task<void> EventDetailsBody::deleteEvent() {
    if (m_dependencies.route.isCut) {
        co_return;
    }
    const QPointer<EventDetailsBody> self(this);
    const std::shared_ptr<EventsCubit> events = m_dependencies.route.eventsCubit;
    // Title and id come from this one snapshot, so the event deleted is the one the dialog names,
    // even if the displayed event changes while it is open.
    const Event event = displayedEvent();
    auto asking = confirm(this, QStringLiteral("deleteEvent"), tovrin::tr(QStringLiteral("deleteEvent")),
                          tovrin::tr(QStringLiteral("deleteEventText"), {{QStringLiteral("title"), event.title()}}),
                          QString(), true);
    const bool confirmed = co_await std::move(asking);
    // Three reasons to stop without a message: the user declined, the page is gone, or there is no
    // events cubit to delete with.
    if (!confirmed || self.isNull() || !events) {
        co_return;
    }
    auto deleting = events->deleteEventItem(event.id());
    const bool deleted = co_await std::move(deleting);
    if (self.isNull()) {
        co_return;
    }
    // The toast comes before closeRequested, because a listener may tear the page down on that
    // signal. After it nothing here touches the page. A failed deletion leaves the page open.
    if (deleted) {
        AppToast::show(self, tovrin::tr(QStringLiteral("eventDeletedSuccessfullyText")),
                       tovrin::tr(QStringLiteral("eventDeletedSuccessfully")), ToastType::success);
        Q_EMIT self->closeRequested();
    } else {
        AppToast::show(self, tovrin::tr(QStringLiteral("failedToDeleteEventText")),
                       tovrin::tr(QStringLiteral("failedToDeleteEvent")), ToastType::error);
    }
}

// Opens the form with the event as displayed now and waits for its answer. Changed texts and tags
// arrive through the events cubit's signal, so they need no step here.
QCoro::Task<void> EventDetailsBody::editEvent() {
    if (m_dependencies.route.isCut) {
        co_return;
    }
    const QPointer<EventDetailsBody> self(this);
    const Event event = displayedEvent();
    const std::shared_ptr<EventDetailsAttachmentsCubit> attachments = m_dependencies.attachments;
    auto pushing = EventFormNavigation::pushEventForm(
        this, m_dependencies.route.eventsCubit, m_dependencies.route.imagePickerCubit, m_dependencies.route.nodeId,
        false, m_dependencies.route.userId, event);
    const bool saved = co_await std::move(pushing);
    if (self.isNull() || !saved) {
        co_return;
    }
    // Attachments have a cubit of their own, so after a saved form they are loaded again. A form
    // left without saving skips this and keeps the page as it is.
    auto reloading = attachments->loadAttachments(event.id());
    co_await std::move(reloading);
}

// Shared by the options button and the secondary tap, which differ just in the point they pass.
// The entries guard the page because one may be chosen after it is gone, and they start their
// coroutines detached since a menu callback cannot wait.
void EventDetailsBody::showOptionsMenu(const QPoint& globalPosition) {
    if (m_dependencies.route.isCut) {
        return;
    }
    const QPointer<EventDetailsBody> self(this);
    showDropdownMenu(
        this, globalPosition,
        {DropdownMenuEntry{tovrin::tr(QStringLiteral("edit")), QStringLiteral("assets/icons/edit-01.svg"),
                           [self] {
                               if (!self.isNull()) {
                                   detach(self->editEvent(), QStringLiteral("EventDetails.edit"));
                               }
                           }},
         DropdownMenuEntry{tovrin::tr(QStringLiteral("delete")), QStringLiteral("assets/icons/delete.svg"), [self] {
                               if (!self.isNull()) {
                                   detach(self->deleteEvent(), QStringLiteral("EventDetails.delete"));
                               }
                           }}});
}

} // namespace tovrin
