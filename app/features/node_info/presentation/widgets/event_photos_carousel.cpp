/*
 * Builds a row of photo tiles inside a scroll area and puts off decoding each picture until its
 * tile is near the visible part. Construction reads each file's dimensions, which fixes the tile
 * widths and so the scroll range before any picture exists. An arrow press animates the scroll
 * bar, and each change of the bar's value refreshes the arrows and loads the tiles now in reach.
 * Resize and show events run the same two steps after bringing the strip and tiles to the current
 * form factor's height.
 */
#include "features/node_info/presentation/widgets/event_photos_carousel.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/presentation/adaptive/form_factor.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/widgets/gestures/mouse_wheel_scroll_blocker.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/images/file_image_cache.h"
#include "core/presentation/widgets/images/optimized_file_image.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/node_info/presentation/widgets/carousel_arrow_button.h"
#include "features/node_info/presentation/widgets/photo_tile.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// One photo of the strip: as high as the strip and as wide as its aspect ratio makes it; the picture is
// decoded only when asked (when the tile comes near the visible part).
class EventPhotoTile final : public PhotoTile {
public:
    EventPhotoTile(QString path, std::shared_ptr<FileImageCache> cache, std::function<void()> onTap, QWidget* parent)
        : PhotoTile(std::move(onTap), parent), m_path(std::move(path)), m_cache(std::move(cache)) {
        // The dimensions are asked for without reading the picture itself. A file whose size can't
        // be told, or an empty path, keeps the ratio 1.0 and gets a square tile. A 1600 x 1200
        // photo gives 1.333.
        const QSize size = QImageReader(m_path).size();
        m_aspect = size.isValid() && size.height() > 0 ? static_cast<qreal>(size.width()) / size.height() : 1.0;
    }

    // The width follows from the height: ratio 1.333 at height 200 gives 267, at 500 it gives 667.
    // It is at least 1, so a very narrow picture still takes up room. A picture made for another
    // height is dropped, and the caller has to run loadNearPhotos() afterwards to get it back at
    // the new size.
    void setTileHeight(int height) {
        const int width = std::max(1, static_cast<int>(std::lround(height * m_aspect)));
        setFixedSize(width, height);
        if (view() != nullptr && m_loadedHeight != height) {
            setView(nullptr);
        }
    }

    // Does nothing when a picture is already there, so loadNearPhotos() can call it on every
    // scroll step. It needs the size from setTileHeight() first, because the decode width is taken
    // from the tile.
    void load() {
        if (view() != nullptr || height() <= 0) {
            return;
        }
        OptimizedFileImage::Options options;
        // Decoded at the drawn size (the height times the aspect ratio gives the width).
        options.logicalWidth = static_cast<qreal>(width());
        options.fit = ImageFit::cover;
        options.cornerRadius = EventPhotosCarousel::kCornerRadius;
        options.cache = m_cache;
        options.errorBuilder = [](QWidget* parent, const FileImageError& error) -> QWidget* {
            return undrawablePhotoView(error.path, QStringLiteral("eventPhoto"), EventPhotosCarousel::kCornerRadius,
                                       parent);
        };
        auto* image = new OptimizedFileImage(m_path, std::move(options), this);
        image->setObjectName(QStringLiteral("eventPhotoImage"));
        // Remembered so that setTileHeight() can tell whether this picture still fits the tile.
        m_loadedHeight = height();
        setView(image);
    }

private:
    QString m_path;
    std::shared_ptr<FileImageCache> m_cache;
    qreal m_aspect = 1.0;
    int m_loadedHeight = 0;
};

} // namespace

EventPhotosCarousel::EventPhotosCarousel(QList<EventAttachment> photos, std::shared_ptr<ImageStorageService> storage,
                                         bool isCut, PhotoTapped onTap, QWidget* parent,
                                         std::shared_ptr<Scheduler> scheduler, std::shared_ptr<FileImageCache> cache)
    : QWidget(parent), m_photos(std::move(photos)), m_storage(std::move(storage)), m_isCut(isCut),
      m_onTap(std::move(onTap)), m_cache(std::move(cache)), m_scroll(std::move(scheduler)) {
    setObjectName(QStringLiteral("eventPhotosCarousel"));
    setAccessibleName(tovrin::tr(QStringLiteral("photos")));
    // A cache passed in wins over the registered one; with neither, the tiles are given a null
    // cache.
    if (!m_cache && sl().isRegistered<FileImageCache>()) {
        m_cache = sl().get<FileImageCache>();
    }
    m_strip = new QScrollArea(this);
    m_strip->setObjectName(QStringLiteral("eventPhotosStrip"));
    m_strip->setAccessibleName(tovrin::tr(QStringLiteral("photos")));
    // A named strip; the keyboard stops at its photos, not at the strip.
    m_strip->setFocusPolicy(Qt::NoFocus);
    AccessibleSemantics::set(m_strip, QAccessible::Pane);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setWidgetResizable(true);
    m_strip->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(m_strip);
    content->setObjectName(QStringLiteral("eventPhotosContent"));
    content->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kSpacing);
    const int count = static_cast<int>(m_photos.size());
    for (int index = 0; index < count; ++index) {
        // Without a storage service the path is empty, and the tile still takes its place so that
        // indexes keep matching m_photos.
        const QString path = m_storage ? m_storage->resolveStoredPath(m_photos.at(index).storedPath()) : QString();
        // The index is captured by value, so each tile reports its own position in m_photos.
        auto* tile = new EventPhotoTile(
            path, m_cache,
            [this, index] {
                if (m_onTap) {
                    m_onTap(index);
                }
            },
            content);
        tile->setObjectName(QStringLiteral("eventPhoto_%1").arg(index));
        tile->setAccessibleName(
            tovrin::tr(QStringLiteral("photoOfCount"), {{QStringLiteral("index"), QString::number(index + 1)},
                                                        {QStringLiteral("count"), QString::number(count)}}));
        // A mouse wheel over a photo scrolls the page, not the strip.
        auto* blocker = new MouseWheelScrollBlocker(tile, content);
        row->addWidget(blocker);
        m_views.append(tile);
    }
    row->addStretch(1);
    m_strip->setWidget(content);

    // The arrows are children of the carousel, not of the strip's content, so they stay in place
    // while the photos scroll.
    m_leftArrow = new CarouselArrowButton(
        QStringLiteral("assets/icons/chevron-left.svg"), [this] { scrollBy(-1); }, this);
    m_leftArrow->setObjectName(QStringLiteral("eventPhotosPrevious"));
    m_leftArrow->setAccessibleName(tovrin::tr(QStringLiteral("previousPhoto")));
    m_rightArrow = new CarouselArrowButton(
        QStringLiteral("assets/icons/chevron-right.svg"), [this] { scrollBy(1); }, this);
    m_rightArrow->setObjectName(QStringLiteral("eventPhotosNext"));
    m_rightArrow->setAccessibleName(tovrin::tr(QStringLiteral("nextPhoto")));
    // Connected only once both arrows exist, since onScrolled() moves and shows them.
    connect(m_strip->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScrolled(); });

    const int height = carouselHeight();
    setFixedHeight(height);
    for (const QPointer<QWidget>& view : m_views) {
        static_cast<EventPhotoTile*>(view.data())->setTileHeight(height);
    }
    placeArrows();
}

int EventPhotosCarousel::carouselHeight() const {
    return FormFactorContext::isDesktop(this) ? kDesktopHeight : kHeight;
}

// Keeps one entry per photo, in index order; a tile that has been destroyed shows up as null.
QList<QWidget*> EventPhotosCarousel::photoViews() const {
    QList<QWidget*> views;
    for (const QPointer<QWidget>& view : m_views) {
        views << view.data();
    }
    return views;
}

// The start is wherever the bar stands now, even in the middle of an earlier scroll. With a
// visible width of 1000, a start of 500 and a maximum of 1100, going on aims at 1300 and is
// clamped to 1100; going back aims at -300 and becomes 0. At either end the target equals the
// start and no animation begins.
void EventPhotosCarousel::scrollBy(int direction) {
    QScrollBar* bar = m_strip->horizontalScrollBar();
    const int start = bar->value();
    const int target =
        std::clamp(start + static_cast<int>(std::lround(direction * kScrollFraction * m_strip->viewport()->width())), 0,
                   bar->maximum());
    if (target == start) {
        return;
    }
    const QPointer<QScrollBar> guard(bar);
    // The bar is held through a guarded pointer, so a step that comes after its destruction does
    // nothing. From 500 to 1100, progress 0.5 sets 800.
    m_scroll.start(kScrollDuration, ScheduledAnimation::easeInOut(), [guard, start, target](qreal progress) {
        if (!guard.isNull()) {
            guard->setValue(start + static_cast<int>(std::lround((target - start) * progress)));
        }
    });
}

void EventPhotosCarousel::onScrolled() {
    QScrollBar* bar = m_strip->horizontalScrollBar();
    // With a maximum of 600, value 0 allows only scrolling on, 600 only scrolling back, and
    // anything between allows both.
    m_canScrollLeft = bar->value() > 0;
    m_canScrollRight = bar->value() < bar->maximum();
    placeArrows();
    loadNearPhotos();
}

// Arrows need a desktop, at least two photos and room to scroll in their direction. They are
// placed even while hidden, so they are right when next shown.
void EventPhotosCarousel::placeArrows() {
    const bool arrows = m_photos.size() >= 2 && FormFactorContext::isDesktop(this);
    const int top = (height() - CarouselArrowButton::kSize) / 2;
    m_leftArrow->move(kArrowInset, top);
    m_rightArrow->move(width() - kArrowInset - CarouselArrowButton::kSize, top);
    m_leftArrow->setVisible(arrows && m_canScrollLeft);
    m_rightArrow->setVisible(arrows && m_canScrollRight);
    // Raised above the strip, a sibling that fills the whole carousel and would otherwise be able
    // to cover them.
    m_leftArrow->raise();
    m_rightArrow->raise();
}

// Only adds pictures: tiles left behind by a scroll keep theirs.
void EventPhotosCarousel::loadNearPhotos() {
    // The visible part and one more width on either side, so a scroll finds its next photos ready.
    const int offset = m_strip->horizontalScrollBar()->value();
    const int visible = std::max(1, m_strip->viewport()->width());
    // At offset 1000 with a visible width of 400 the range is 600 to 1800, and a tile that merely
    // touches it is loaded.
    const int from = offset - visible;
    const int to = offset + 2 * visible;
    for (const QPointer<QWidget>& view : m_views) {
        auto* tile = static_cast<EventPhotoTile*>(view.data());
        if (tile == nullptr) {
            continue;
        }
        // Mapped into the content because each tile is wrapped in a wheel blocker, so its own
        // position need not count from the start of the strip.
        const QRect area(tile->mapTo(m_strip->widget(), QPoint(0, 0)), tile->size());
        if (area.right() >= from && area.left() <= to) {
            tile->load();
        }
    }
}

void EventPhotosCarousel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The strip is sized first, as loadNearPhotos() measures its viewport.
    m_strip->setGeometry(rect());
    const int height = carouselHeight();
    if (height != this->height()) {
        // The new fixed height can bring a further resize event; the heights agree by then, so it
        // doesn't go round again.
        setFixedHeight(height);
        for (const QPointer<QWidget>& view : m_views) {
            static_cast<EventPhotoTile*>(view.data())->setTileHeight(height);
        }
    }
    placeArrows();
    loadNearPhotos();
}

void EventPhotosCarousel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The form factor is asked again on showing, since the answer may differ from the one at
    // construction.
    const int height = carouselHeight();
    if (height != this->height()) {
        setFixedHeight(height);
        for (const QPointer<QWidget>& view : m_views) {
            static_cast<EventPhotoTile*>(view.data())->setTileHeight(height);
        }
    }
    placeArrows();
    loadNearPhotos();
}

} // namespace tovrin
