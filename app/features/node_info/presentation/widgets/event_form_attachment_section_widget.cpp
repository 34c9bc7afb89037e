/*
 * Draws the event form's attachment strips as rows of fixed-size tiles, with a count and size
 * line, and turns clicks and keys into callbacks. The form hands a section its lists and callbacks
 * as one Inputs value; rebuildItems makes a fresh row from it at construction and on setInputs, so
 * tiles are replaced, not updated. Thumbnails pass the attachment or its index back through those
 * callbacks, and the section does not change the lists itself. The hidden horizontal scroll bar
 * holds the scroll state that updateArrows reads. The limits line reads the cubit only in refresh,
 * so its owner calls that after a change.
 */
#include "features/node_info/presentation/widgets/event_form_attachment_section_widget.h"

#include "core/infrastructure/storage/image_storage_service.h"
#include "core/presentation/adaptive/form_factor.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/images/optimized_file_image.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/event_form_cubit.h"
#include "features/node_info/presentation/widgets/carousel_arrow_button.h"
#include "features/node_info/presentation/widgets/photo_tile.h"

#include <QAccessibleActionInterface>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrin {

namespace {

// Shared by the add tile's outline, the thumbnail's style sheet and, less one, the photo's own
// corners, so the shapes stay matched when it changes.
constexpr int kThumbnailRadius = 8;

// The add tile: a dashed 58 × 58 box with a plus; a tap adds.
class EventFormAddTile final : public QAbstractButton {
public:
    // The colours of the plus come from the parent's tokens once, here, while the outline looks
    // its colours up at each paint. An empty onTap leaves a tile that can be clicked and does
    // nothing.
    EventFormAddTile(std::function<void()> onTap, QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(EventFormAttachmentThumbnailWidget::kTileSize, EventFormAttachmentThumbnailWidget::kTileSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
            if (onTap) {
                onTap();
            }
        });
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(
            new CIcon(22, QStringLiteral("assets/icons/plus.svg"), widgetColorTokens(parent).primary, this), 0,
            Qt::AlignCenter);
    }

protected:
    // QAbstractButton draws nothing itself, so the whole look is made here, with the dashes in the
    // accent colour while the tile has the keyboard focus.
    void paintEvent(QPaintEvent*) override {
        const AppColorTokens& colors = widgetColorTokens(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(hasFocus() ? colors.primary : colors.border, 1, Qt::DashLine);
        painter.setPen(pen);
        painter.setBrush(colors.surfaceSubtle);
        // Inset by half a pixel because the pen is centred on the path: the 58 wide box is drawn
        // from 0.5 to 57.5, and the 1 pixel line then covers 0 to 58 without being cut at the
        // edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kThumbnailRadius, kThumbnailRadius);
    }
};

} // namespace

// Plain text is forced because file names pass through here: a name holding something like <b> is
// shown as typed instead of being read as markup. The colour goes into the WindowText role, the
// same role the limits line changes later, so recolouring replaces it cleanly.
QLabel* eventFormLabel(const QString& text, const QColor& color, int pixelSize, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// --- thumbnail

EventFormAttachmentThumbnailWidget::EventFormAttachmentThumbnailWidget(Inputs inputs, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)) {
    const AppColorTokens& colors = widgetColorTokens(parent != nullptr ? parent : this);
    // Half the badge hangs over the tile, so the widget is larger than the tile: 58 + 9 = 67 each
    // way. The tile sits at (0, 9) and the badge at (67 - 18, 0) = (49, 0), which puts the badge's
    // centre at (58, 9), exactly the tile's top right corner.
    const int overlap = kBadgeSize / 2;
    setFixedSize(kTileSize + overlap, kTileSize + overlap);
    setAccessibleName(m_inputs.name);
    setToolTip(m_inputs.name);
    setFocusPolicy(Qt::StrongFocus);
    // The press action goes through tap(), so assistive technology meets the same loading check as
    // the mouse and the keyboard.
    AccessibleSemantics::set(this, QAccessible::Button,
                             {{QAccessibleActionInterface::pressAction(), [this] { tap(); }}});

    m_tile = new QFrame(this);
    // styleTile selects the frame by this name, which keeps the border and background off the
    // widgets inside it. Changing one without the other loses the styling.
    m_tile->setObjectName(QStringLiteral("eventFormAttachmentTile"));
    m_tile->setGeometry(0, overlap, kTileSize, kTileSize);
    styleTile();
    m_tile->setCursor(m_inputs.isLoading ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // The tile is a plain frame without a click signal, so its mouse releases are caught in
    // eventFilter. The image, icon and name below are made transparent for the mouse so that a
    // release over them still reaches the frame.
    m_tile->installEventFilter(this);
    auto* content = new QVBoxLayout(m_tile);
    content->setContentsMargins(2, 2, 2, 2);
    content->setSpacing(2);
    if (m_inputs.isLoading) {
        auto* spinner = new CircularProgressIndicator(20, 2.0, colors.primary, 0, m_tile);
        spinner->setObjectName(QStringLiteral("eventFormAttachmentLoading"));
        content->addWidget(spinner, 0, Qt::AlignCenter);
    } else if (m_inputs.isPhoto) {
        OptimizedFileImage::Options options;
        // Decoded at the tile's size, never at full resolution.
        options.logicalWidth = static_cast<qreal>(kTileSize);
        options.fit = ImageFit::cover;
        // One less than the tile's radius, 7 for 8, because the photo lies inside the 1 pixel
        // border; the margins of 1 set below leave that border visible.
        options.cornerRadius = kThumbnailRadius - 1;
        options.cache = m_inputs.cache;
        options.errorBuilder = [](QWidget* owner, const FileImageError& error) -> QWidget* {
            return undrawablePhotoView(error.path, QStringLiteral("eventFormPhoto"), kThumbnailRadius, owner);
        };
        // Without a storage the path goes to the image unresolved, so it must then be usable as it
        // stands.
        const QString resolved = m_inputs.storage ? m_inputs.storage->resolveStoredPath(m_inputs.path) : m_inputs.path;
        auto* image = new OptimizedFileImage(resolved, std::move(options), m_tile);
        image->setObjectName(QStringLiteral("eventFormAttachmentImage"));
        content->setContentsMargins(1, 1, 1, 1);
        content->addWidget(image);
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        content->addStretch();
        auto* icon = new CIcon(20, QStringLiteral("assets/icons/ic_attachment.svg"), colors.textSecondary, m_tile);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        content->addWidget(icon, 0, Qt::AlignHCenter);
        // Only the label is cut; the full name stays reachable through the tooltip and the
        // accessible name set at the top.
        m_nameLabel = eventFormLabel(shortName(m_inputs.name), colors.textSecondary, 10, false, m_tile);
        m_nameLabel->setObjectName(QStringLiteral("eventFormAttachmentName"));
        m_nameLabel->setAlignment(Qt::AlignCenter);
        m_nameLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        content->addWidget(m_nameLabel);
        content->addStretch();
    }

    // A child of the whole widget and not of the tile: inside the tile its overhanging half would
    // be clipped. Its handler does not look at isLoading, so a copy still running can be dropped
    // from the form.
    auto* badge = new SvgIconButton(
        kBadgeSize - 2, QStringLiteral("assets/icons/x-circle.svg"),
        [this] {
            if (m_inputs.onRemove) {
                m_inputs.onRemove();
            }
        },
        colors.error, 1, this);
    badge->setObjectName(QStringLiteral("eventFormAttachmentRemove"));
    // The tile's Delete key removes it: one stop per attachment is enough.
    badge->setFocusPolicy(Qt::NoFocus);
    badge->setAccessibleName(
        tovrin::tr(QStringLiteral("eventForm.removeAttachment"), {{QStringLiteral("name"), m_inputs.name}}));
    badge->setToolTip(badge->accessibleName());
    badge->setFixedSize(kBadgeSize, kBadgeSize);
    badge->move(width() - kBadgeSize, 0);
    badge->raise();
    m_removeBadge = badge;
}

// Run again whenever the focus changes, and after m_tile exists. The focus is held by this outer
// widget, so hasFocus() is asked here and not on the tile. The placeholders are filled by number,
// not by place in the text: colour, radius, background, then the width for %4. HexArgb keeps the
// alpha of the colours, which the plain form would drop.
void EventFormAttachmentThumbnailWidget::styleTile() {
    const AppColorTokens& colors = widgetColorTokens(this);
    // The keyboard's place: a wider border in the accent colour.
    m_tile->setStyleSheet(QStringLiteral("#eventFormAttachmentTile { border: %4px solid %1; border-radius: %2px; "
                                         "background: %3; }")
                              .arg((hasFocus() ? colors.primary : colors.border).name(QColor::HexArgb))
                              .arg(kThumbnailRadius)
                              .arg(colors.surfaceSubtle.name(QColor::HexArgb))
                              .arg(hasFocus() ? 2 : 1));
}

// The common end of the mouse, keyboard and accessibility paths. While the copy is running the
// entry has nothing ready to open, so the tap is dropped here.
void EventFormAttachmentThumbnailWidget::tap() {
    if (!m_inputs.isLoading && m_inputs.onTap) {
        m_inputs.onTap();
    }
}

// Handled keys are accepted even when nothing runs, for example Enter on a loading tile, so that
// they do not travel on to a parent that might act on them. Other keys go to the base class, which
// lets them pass up.
void EventFormAttachmentThumbnailWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        event->accept();
        tap();
        return;
    }
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        event->accept();
        if (m_inputs.onRemove) {
            m_inputs.onRemove();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

// Qt has already moved the focus when this event and the focus-out event arrive, so styleTile
// reads the new state from hasFocus() in both.
void EventFormAttachmentThumbnailWidget::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    styleTile();
}

void EventFormAttachmentThumbnailWidget::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    styleTile();
}

// Exactly six characters stay whole: "ab.txt" is unchanged, while "report.pdf" becomes "report…",
// seven characters with the ellipsis.
QString EventFormAttachmentThumbnailWidget::shortName(const QString& name) {
    return name.size() > kNameLength ? name.left(kNameLength) + QStringLiteral("…") : name;
}

// Acts on release, not on press, and only if the pointer is still inside the tile, so a press can
// be cancelled by dragging off. The position is relative to the tile, as is rect(). A release that
// runs the tap is consumed; one on a loading tile or without a tap action continues as usual.
bool EventFormAttachmentThumbnailWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tile && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && m_tile->rect().contains(mouse->position().toPoint()) &&
            !m_inputs.isLoading && m_inputs.onTap) {
            tap();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- section

EventFormAttachmentSectionWidget::EventFormAttachmentSectionWidget(Inputs inputs, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)) {
    const AppColorTokens& colors = widgetColorTokens(parent != nullptr ? parent : this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(8);
    m_icon = new CIcon(20, m_inputs.iconAsset, colors.textPrimary, this);
    headerRow->addWidget(m_icon);
    m_header = eventFormLabel(m_inputs.title, colors.textPrimary, 14, true, this);
    m_header->setObjectName(QStringLiteral("eventFormSectionTitle"));
    headerRow->addWidget(m_header, 1);
    column->addLayout(headerRow);
    m_subtitle = eventFormLabel(m_inputs.subtitle, colors.textSecondary, 12, false, this);
    m_subtitle->setObjectName(QStringLiteral("eventFormSectionSubtitle"));
    m_subtitle->setWordWrap(true);
    column->addWidget(m_subtitle);

    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("eventFormSectionList"));
    // A named strip; the keyboard stops at its tiles (each scrolled into view), not at the strip.
    m_list->setFocusPolicy(Qt::NoFocus);
    AccessibleSemantics::set(m_list, QAccessible::Pane);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The items widget keeps the width rebuildItems gives it instead of being squeezed into the
    // viewport; that excess width is what makes the strip scroll. The bars are hidden above but
    // still keep the value and range.
    m_list->setWidgetResizable(false);
    m_list->setFixedHeight(kListHeight);
    m_list->viewport()->setAutoFillBackground(false);
    column->addWidget(m_list);
    // Both signals are needed: the value changes when the strip scrolls, but adding tiles or
    // resizing can change the range while the value stays put, and the right arrow depends on the
    // range.
    connect(m_list->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateArrows(); });
    connect(m_list->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { updateArrows(); });

    // The arrows are children of the section but in no layout, so that they can float over the
    // list; placeArrows positions them.
    m_leftArrow = new CarouselArrowButton(
        QStringLiteral("assets/icons/chevron-left.svg"), [this] { scrollBy(-1); }, this);
    m_leftArrow->setObjectName(QStringLiteral("eventFormSectionLeft"));
    m_leftArrow->setAccessibleName(tovrin::tr(QStringLiteral("scrollLeft")));
    m_rightArrow = new CarouselArrowButton(
        QStringLiteral("assets/icons/chevron-right.svg"), [this] { scrollBy(1); }, this);
    m_rightArrow->setObjectName(QStringLiteral("eventFormSectionRight"));
    m_rightArrow->setAccessibleName(tovrin::tr(QStringLiteral("scrollRight")));
    m_leftArrow->hide();
    m_rightArrow->hide();

    // Comes last because it writes to the header and the list and ends in updateArrows, which
    // needs both arrows to exist.
    rebuildItems();
}

// Replaces everything at once, so the caller passes complete lists and callbacks and not just what
// changed.
void EventFormAttachmentSectionWidget::setInputs(Inputs inputs) {
    m_inputs = std::move(inputs);
    m_header->setText(m_inputs.title);
    m_subtitle->setText(m_inputs.subtitle);
    m_icon->setAssetPath(m_inputs.iconAsset);
    rebuildItems();
}

QList<EventFormAttachmentThumbnailWidget*> EventFormAttachmentSectionWidget::thumbnails() const {
    QList<EventFormAttachmentThumbnailWidget*> shown;
    for (const QPointer<EventFormAttachmentThumbnailWidget>& thumbnail : m_thumbnails) {
        if (thumbnail) {
            shown.append(thumbnail);
        }
    }
    return shown;
}

void EventFormAttachmentSectionWidget::rebuildItems() {
    // Read before the row is swapped, because QScrollArea puts its bars back to 0 when it is given
    // a new widget.
    const int offset = m_list->horizontalScrollBar()->value();
    const qsizetype attached = m_inputs.existing.size() + m_inputs.pending.size();
    // Pending entries count too, including those still loading: two existing and one pending give
    // the title followed by ", 3 attached". With none attached the title stands alone.
    const QString label =
        attached > 0 ? m_inputs.title + QStringLiteral(", ") + QString::number(attached) + QStringLiteral(" attached")
                     : m_inputs.title;
    m_header->setAccessibleName(label);
    setAccessibleName(label);
    m_list->setAccessibleName(m_inputs.title);

    auto* items = new QWidget;
    items->setObjectName(QStringLiteral("eventFormSectionItems"));
    auto* row = new QHBoxLayout(items);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kItemSpacing);
    // The old tiles live until setWidget below, but are forgotten here so that the accessors
    // report just the new row, and a null add tile when canAdd is false.
    m_thumbnails.clear();
    m_addTile = nullptr;
    if (m_inputs.canAdd) {
        auto* add = new EventFormAddTile(m_inputs.onAdd, items);
        add->setObjectName(QStringLiteral("eventFormAddTile"));
        add->setAccessibleName(m_inputs.isPhoto ? tovrin::tr(QStringLiteral("addPhoto"))
                                                : tovrin::tr(QStringLiteral("eventForm.addFile")));
        add->setToolTip(add->accessibleName());
        // A thumbnail's tile starts 9 below the top of its widget to leave room for the badge;
        // bottom alignment brings the smaller add tile down to about the same level.
        row->addWidget(add, 0, Qt::AlignBottom);
        m_addTile = add;
    }
    // The closures hold their own copies of the attachment and the callback. An existing
    // attachment is removed by value, while a tap also passes its position in the existing list.
    for (int index = 0; index < m_inputs.existing.size(); ++index) {
        const EventAttachment attachment = m_inputs.existing.at(index);
        EventFormAttachmentThumbnailWidget::Inputs thumb{.path = attachment.storedPath(),
                                                         .name = attachment.fileName(),
                                                         .isPhoto = m_inputs.isPhoto,
                                                         .isLoading = false,
                                                         .onRemove =
                                                             [onRemove = m_inputs.onRemoveExisting, attachment] {
                                                                 if (onRemove) {
                                                                     onRemove(attachment);
                                                                 }
                                                             },
                                                         .onTap =
                                                             [onTap = m_inputs.onTapExisting, attachment, index] {
                                                                 if (onTap) {
                                                                     onTap(attachment, index);
                                                                 }
                                                             },
                                                         .storage = m_inputs.storage,
                                                         .cache = m_inputs.cache};
        auto* thumbnail = new EventFormAttachmentThumbnailWidget(std::move(thumb), items);
        thumbnail->setObjectName(QStringLiteral("eventFormExisting_%1").arg(index));
        row->addWidget(thumbnail);
        m_thumbnails.append(thumbnail);
    }
    // Indexes start again at 0 here and do not count the existing attachments. Removal goes by
    // position alone, so setInputs must follow each change of the pending list: once entry 0 of
    // three is gone, a row built earlier would still send 2 for the entry now at 1.
    for (int index = 0; index < m_inputs.pending.size(); ++index) {
        const PendingAttachment entry = m_inputs.pending.at(index);
        EventFormAttachmentThumbnailWidget::Inputs thumb{.path = entry.path(),
                                                         .name = entry.name(),
                                                         .isPhoto = m_inputs.isPhoto,
                                                         .isLoading = entry.isLoading(),
                                                         .onRemove =
                                                             [onRemove = m_inputs.onRemovePending, index] {
                                                                 if (onRemove) {
                                                                     onRemove(index);
                                                                 }
                                                             },
                                                         .onTap =
                                                             [onTap = m_inputs.onTapPending, entry, index] {
                                                                 if (onTap) {
                                                                     onTap(entry, index);
                                                                 }
                                                             },
                                                         .storage = m_inputs.storage,
                                                         .cache = m_inputs.cache};
        auto* thumbnail = new EventFormAttachmentThumbnailWidget(std::move(thumb), items);
        thumbnail->setObjectName(QStringLiteral("eventFormPending_%1").arg(index));
        row->addWidget(thumbnail);
        m_thumbnails.append(thumbnail);
    }
    // Since the scroll area does not resize its content, the width must be settled here from the
    // tiles and their spacing. The height is then fixed to the list's 70, which holds the 67 high
    // thumbnails without vertical scrolling.
    items->adjustSize();
    items->setFixedHeight(kListHeight);
    m_items = items;
    // The old items go with the widget replaced.
    m_list->setWidget(items);
    // The bar limits the value to its new range, so if tiles were removed and the old offset no
    // longer fits, the strip stops at its new end.
    m_list->horizontalScrollBar()->setValue(offset);
    // Called directly because the bar emits nothing when neither its value nor its range changed,
    // and the arrows are also placed by this call.
    updateArrows();
}

// The direction is -1 for left and 1 for right, times the step of 200. The target is held within
// the range: from 150, left gives -50 and so 0; right gives 350, or 260 if that is the maximum.
// Nothing happens while the list is not visible.
void EventFormAttachmentSectionWidget::scrollBy(int direction) {
    QScrollBar* bar = m_list->horizontalScrollBar();
    if (m_items == nullptr || !m_list->isVisible()) {
        return;
    }
    const int target = std::clamp(bar->value() + kScrollStep * direction, 0, bar->maximum());
    // No start value is set, so the animation begins at the bar's current value. Each step changes
    // the bar and so updates the arrows on the way; the animation deletes itself at the end.
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(kScrollDurationMs);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The two flags are set on every form factor and tell whether the strip can move; only the arrows'
// visibility also asks for desktop. When all tiles fit, value and maximum are both 0 and both
// arrows are hidden.
void EventFormAttachmentSectionWidget::updateArrows() {
    const QScrollBar* bar = m_list->horizontalScrollBar();
    m_canScrollLeft = bar->value() > 0;
    m_canScrollRight = bar->value() < bar->maximum();
    const bool desktop = FormFactorContext::isDesktop(this);
    m_leftArrow->setVisible(desktop && m_canScrollLeft);
    m_rightArrow->setVisible(desktop && m_canScrollRight);
    placeArrows();
}

// The list and the arrows share the section as parent, so the list's geometry can be used for the
// arrows directly. They are centred on its height, set in from its ends and raised, as they would
// otherwise be covered by whatever is stacked above them.
void EventFormAttachmentSectionWidget::placeArrows() {
    const QRect area = m_list->geometry();
    const int y = area.top() + (area.height() - CarouselArrowButton::kSize) / 2;
    m_leftArrow->setGeometry(area.left() + 4, y, CarouselArrowButton::kSize, CarouselArrowButton::kSize);
    m_rightArrow->setGeometry(area.right() - 4 - CarouselArrowButton::kSize, y, CarouselArrowButton::kSize,
                              CarouselArrowButton::kSize);
    m_leftArrow->raise();
    m_rightArrow->raise();
}

// A new width changes how far the strip can scroll and where its right end is, and no layout moves
// the arrows.
void EventFormAttachmentSectionWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateArrows();
}

// The constructor's update ran before the section was shown and laid out, so visibility and
// positions are worked out again here.
void EventFormAttachmentSectionWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateArrows();
}

// --- limits

EventFormAttachmentLimitsIndicator::EventFormAttachmentLimitsIndicator(std::shared_ptr<EventFormCubit> formCubit,
                                                                       QWidget* parent)
    : QWidget(parent), m_formCubit(std::move(formCubit)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    const AppColorTokens& colors = widgetColorTokens(parent != nullptr ? parent : this);
    m_count = eventFormLabel(QString(), colors.textSecondary, 12, false, this);
    m_count->setObjectName(QStringLiteral("eventFormAttachmentCount"));
    m_size = eventFormLabel(QString(), colors.textSecondary, 12, false, this);
    m_size->setObjectName(QStringLiteral("eventFormAttachmentSize"));
    row->addWidget(m_count);
    row->addWidget(m_size);
    row->addStretch();
    // Fills the empty labels at once. The cubit is read without a check, so it must not be null.
    refresh();
}

// A megabyte is 1048576 bytes here, so 1572864 bytes read "1.5". The text is rounded but the
// colour goes by the exact byte count: 209700000 bytes are about 199.99 MB and already read
// "200.0".
void EventFormAttachmentLimitsIndicator::refresh() {
    const AppColorTokens& colors = widgetColorTokens(this);
    const int count = m_formCubit->totalAttachmentsCount();
    const qint64 size = m_formCubit->totalAttachmentsSize();
    m_count->setText(QString::number(count) + QLatin1Char('/') + QString::number(EventFormCubit::kMaxAttachments));
    m_size->setText(QString::number(static_cast<double>(size) / 1048576.0, 'f', 1) + QLatin1Char('/') +
                    QString::number(EventFormCubit::kMaxTotalAttachmentMegabytes) + QStringLiteral(" MB"));
    // Sets the colour both ways, so a label returns to the normal one when attachments are
    // removed. The limitReached property carries the same state in a form that can be read without
    // comparing colours.
    const auto paint = [&colors](QLabel* label, bool reached) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, reached ? colors.error : colors.textSecondary);
        label->setPalette(palette);
        label->setProperty("limitReached", reached);
    };
    // Reaching the limit is enough, not passing it: the count turns at exactly kMaxAttachments,
    // when no slot is left.
    paint(m_count, count >= EventFormCubit::kMaxAttachments);
    paint(m_size, size >= EventFormCubit::kMaxTotalAttachmentBytes);
    // Built from the labels' text, so these follow the setText calls above; earlier they would
    // announce the previous numbers.
    m_count->setAccessibleName(QStringLiteral("Attachments ") + m_count->text());
    m_size->setAccessibleName(QStringLiteral("Total size ") + m_size->text());
}

} // namespace tovrin
