/*
 * Paints a row of thumbnails, scrolls it to follow the current photo and reports clicks on it.
 * tileRect() is the one source of tile positions, shared by painting, hit testing and the
 * accessible items. Scrolling changes m_offset, either at once through setOffset() or step by step
 * through m_scroll, and both hold it within maxOffset(). Thumbnails are decoded when their tile is
 * first painted and kept by path until the photo leaves the list. A click or an accessible press
 * only sends thumbnailClicked; the owner sets the current index and asks for the scrolling.
 */
#include "core/presentation/image_viewer/image_viewer_thumbnail_strip.h"

#include "core/presentation/image_viewer/image_viewer_images.h"
#include "core/presentation/state/image_viewer/image_viewer_geometry.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "core/util/translations.h"

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>

namespace tovrin {

namespace {

using G = ImageViewerGeometry;

constexpr int kScrollMs = 300;

// One thumbnail to assistive technology: a list item named after its photo, selected while its photo
// shows, whose press shows the photo as a click on it does. Thumbnails are painted, not widgets, so the
// item has no object of its own.
class ThumbnailAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ThumbnailAccessible(ImageViewerThumbnailStrip* strip, int index) : m_strip(strip), m_index(index) {}

    // An assistive tool can hold on to an item after the strip is gone or its list has become
    // shorter, so the other methods check this or the pointer first.
    bool isValid() const override { return m_strip != nullptr && m_index < m_strip->count(); }
    QObject* object() const override { return nullptr; }
    // With no object to find the window through, the item has to take it from the strip.
    QWindow* window() const override { return m_strip != nullptr ? m_strip->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_strip.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // People count from 1, so index 0 of 5 is named with 1 and 5.
    QString text(QAccessible::Text type) const override {
        if (type != QAccessible::Name || !isValid()) {
            return QString();
        }
        return tovrin::tr(QStringLiteral("imageViewer.showPhoto"),
                          {{QStringLiteral("index"), QString::number(m_index + 1)},
                           {QStringLiteral("count"), QString::number(m_strip->count())}});
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) {
            return QRect();
        }
        // Centring can put a tile on a half pixel; the aligned rectangle grows to whole pixels
        // that still cover it.
        const QRect tile = m_strip->tileRect(m_index).toAlignedRect();
        return QRect(m_strip->mapToGlobal(tile.topLeft()), tile.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.selected = m_index == m_strip->currentIndex();
        const QRectF tile = m_strip->tileRect(m_index);
        // The same test by which paintEvent() skips a tile.
        state.offscreen = tile.right() < 0 || tile.left() > m_strip->width();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The action interface is a second base class at its own address, so the cast must be made
        // before the pointer becomes void*.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    // Goes through activate(), so it sends the same signal as a mouse click; a disabled strip
    // ignores it.
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid() && m_strip->isEnabled()) {
            m_strip->activate(m_index);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<ImageViewerThumbnailStrip> m_strip;
    int m_index;
};

// The strip as the list of the viewer's photos.
class ThumbnailStripAccessible final : public QAccessibleWidget {
public:
    explicit ThumbnailStripAccessible(ImageViewerThumbnailStrip* strip) : QAccessibleWidget(strip, QAccessible::List) {}
    // The items have no QObject whose end would remove them from Qt's registry, so they are
    // deleted here by id.
    ~ThumbnailStripAccessible() override {
        for (const QAccessible::Id id : std::as_const(m_items)) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    int childCount() const override { return strip()->count(); }
    // Makes an item when it is first asked for and returns the same one afterwards, so its
    // identity stays stable for assistive tools. Items belong to positions, not photos: after a
    // change of list, item 3 describes whatever photo is now at index 3.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= strip()->count()) {
            return nullptr;
        }
        auto known = m_items.constFind(index);
        if (known != m_items.cend()) {
            return QAccessible::accessibleInterface(*known);
        }
        auto* item = new ThumbnailAccessible(strip(), index);
        m_items.insert(index, QAccessible::registerAccessibleInterface(item));
        return item;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (auto item = m_items.cbegin(); item != m_items.cend(); ++item) {
            if (QAccessible::accessibleInterface(item.value()) == child) {
                // An item left over from a longer list is still registered but is no longer a
                // child.
                return item.key() < strip()->count() ? item.key() : -1;
            }
        }
        return -1;
    }

private:
    ImageViewerThumbnailStrip* strip() const { return static_cast<ImageViewerThumbnailStrip*>(widget()); }

    // Mutable because child(), which is const, fills it on demand.
    mutable QHash<int, QAccessible::Id> m_items;
};

// Qt offers objects of other classes to this factory too; null leaves them to the other factories.
QAccessibleInterface* thumbnailStripFactory(const QString&, QObject* object) {
    auto* strip = qobject_cast<ImageViewerThumbnailStrip*>(object);
    return strip != nullptr ? new ThumbnailStripAccessible(strip) : nullptr;
}

} // namespace

ImageViewerThumbnailStrip::ImageViewerThumbnailStrip(QWidget* parent) : QWidget(parent) {
    // A function-local static runs the installation once per process, with the first strip made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(thumbnailStripFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("imageViewerThumbnailStrip"));
    setAccessibleName(tovrin::tr(QStringLiteral("imageViewer.thumbnails")));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(G::kThumbnailTileSize);
    setCursor(Qt::PointingHandCursor);

    m_scroll = new QVariantAnimation(this);
    m_scroll->setDuration(kScrollMs);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_scroll->setEasingCurve(curve);
    connect(m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The strip can become wider while a scroll runs, which lowers the limit below the end
        // value fixed at the start, so each step is clamped again.
        m_offset = std::clamp(value.toDouble(), 0.0, maxOffset());
        update();
    });
}

QSize ImageViewerThumbnailStrip::sizeHint() const {
    return {static_cast<int>(G::thumbnailContentWidth(count())), G::kThumbnailTileSize};
}

// Thumbnails of photos that stay are not decoded again. The current index is kept as a number and
// held to the new list, so 7 in a list of 5 becomes 4. The offset is clamped again because a
// shorter list scrolls less far, and the layout is told because sizeHint() depends on the count.
void ImageViewerThumbnailStrip::setPaths(const QStringList& paths) {
    m_paths = paths;
    // Drop the thumbnails of photos that left.
    for (auto it = m_thumbnails.begin(); it != m_thumbnails.end();) {
        it = m_paths.contains(it.key()) ? std::next(it) : m_thumbnails.erase(it);
    }
    m_current = count() == 0 ? 0 : std::clamp(m_current, 0, count() - 1);
    m_scroll->stop();
    setOffset(m_offset);
    updateGeometry();
}

// Only moves the ring; scrolling is asked for separately with followIndex() or jumpToIndex(). The
// index is not checked here, and one outside the list marks no tile.
void ImageViewerThumbnailStrip::setCurrentIndex(int index) {
    if (index != m_current) {
        m_current = index;
        update();
    }
}

// Reports the wish only and leaves m_current as it is, so the ring moves when the owner calls
// setCurrentIndex().
void ImageViewerThumbnailStrip::activate(int index) {
    if (index >= 0 && index < count()) {
        Q_EMIT thumbnailClicked(index);
    }
}

double ImageViewerThumbnailStrip::maxOffset() const {
    return G::thumbnailMaxOffset(count(), width());
}

// Where the strip will come to rest: the end of a running scroll, otherwise where it stands.
double ImageViewerThumbnailStrip::targetOffset() const {
    return m_scroll->state() == QAbstractAnimation::Running ? m_scroll->endValue().toDouble() : m_offset;
}

void ImageViewerThumbnailStrip::setOffset(double offset) {
    m_offset = std::clamp(offset, 0.0, maxOffset());
    update();
}

// The offset depends on the strip's width, so a jump asked for before the layout is kept until a
// resize or show event can carry it out. A later request replaces an earlier one.
void ImageViewerThumbnailStrip::jumpToIndex(int index) {
    m_pendingJump = index;
    applyPendingJump();
}

void ImageViewerThumbnailStrip::applyPendingJump() {
    if (!m_pendingJump || !isLaidOut()) {
        return;
    }
    // A scroll still running would overwrite the new offset at its next step.
    m_scroll->stop();
    setOffset(G::thumbnailJumpOffset(*m_pendingJump, width(), maxOffset()));
    // Cleared once done, so later resizes do not pull the strip back to this index.
    m_pendingJump.reset();
}

// Does nothing before the layout and, unlike a jump, is not remembered.
void ImageViewerThumbnailStrip::followIndex(int index) {
    if (!isLaidOut()) {
        return;
    }
    const auto target = G::thumbnailFollowOffset(index, m_offset, width(), maxOffset());
    // Compared with the scroll's end and not with the present offset, so repeating a request
    // during a scroll does not start its 300 ms over.
    if (!target || *target == targetOffset()) {
        return;
    }
    m_scroll->stop();
    m_scroll->setStartValue(m_offset);
    m_scroll->setEndValue(*target);
    m_scroll->start();
}

void ImageViewerThumbnailStrip::finishAnimation() {
    if (m_scroll->state() == QAbstractAnimation::Running) {
        m_scroll->setCurrentTime(m_scroll->duration());
    }
}

QRectF ImageViewerThumbnailStrip::tileRect(int index) const {
    const double content = G::thumbnailContentWidth(count());
    // A row narrower than the strip is centred and ignores the offset: 200 in a 500 wide strip
    // starts at 150. A wider row starts at minus the offset.
    const double start = content < width() ? (width() - content) / 2 : -m_offset;
    return QRectF(start + index * (G::kThumbnailTileSize + G::kThumbnailGap), 0, G::kThumbnailTileSize,
                  G::kThumbnailTileSize);
}

// A point in the gap between two tiles, or beside the row, gives -1.
int ImageViewerThumbnailStrip::indexAt(const QPointF& point) const {
    for (int i = 0; i < count(); ++i) {
        if (tileRect(i).contains(point)) {
            return i;
        }
    }
    return -1;
}

// A null image is stored like any other, so a broken file is tried once and not at every paint.
// The reference points into m_thumbnails, so use it before the cache changes.
const QImage& ImageViewerThumbnailStrip::thumbnail(const QString& path) {
    auto hit = m_thumbnails.find(path);
    if (hit == m_thumbnails.end()) {
        const int width = ImageViewerImages::thumbnailDecodeWidth(G::kThumbnailImageSize, devicePixelRatioF());
        hit = m_thumbnails.insert(path, ImageViewerImages::loadThumbnail(path, width));
    }
    return *hit;
}

void ImageViewerThumbnailStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const AppColorTokens& tokens = AppColorTokens::of(this);
    for (int i = 0; i < count(); ++i) {
        const QRectF tile = tileRect(i);
        // Skipping tiles outside the strip also puts off their decoding, so a long list costs only
        // what has been scrolled into view.
        if (tile.right() < 0 || tile.left() > width()) {
            continue;
        }
        const QRectF image = tile.adjusted(2, 2, -2, -2);
        QPainterPath clip;
        clip.addRoundedRect(image, 6, 6);
        const QImage& picture = thumbnail(m_paths[i]);
        painter.save();
        painter.setClipPath(clip);
        if (picture.isNull()) {
            QColor fill = tokens.onPrimary;
            fill.setAlphaF(0.12);
            painter.fillRect(image, fill);
            QColor glyph = tokens.onPrimary;
            glyph.setAlphaF(0.5);
            ImageViewerImages::paintPlaceholder(painter, image, 24, glyph);
        } else {
            painter.drawImage(image, picture, ImageViewerImages::coverSourceRect(picture.size(), image.size()));
        }
        // Ends the clip first; the ring lies outside the rounded picture and would be cut away by
        // it.
        painter.restore();
        if (i == m_current) {
            painter.setPen(QPen(tokens.primary, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(tile.adjusted(1, 1, -1, -1), 7, 7);
        }
    }
}

void ImageViewerThumbnailStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A wider strip scrolls less far, so the old offset may be past the new limit.
    setOffset(m_offset);
    applyPendingJump();
}

void ImageViewerThumbnailStrip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyPendingJump();
}

void ImageViewerThumbnailStrip::mousePressEvent(QMouseEvent* event) {
    // Other buttons store -1, so their release is not taken for a click.
    m_pressedIndex = event->button() == Qt::LeftButton ? indexAt(event->position()) : -1;
    event->accept();
}

void ImageViewerThumbnailStrip::mouseReleaseEvent(QMouseEvent* event) {
    const int pressed = m_pressedIndex;
    m_pressedIndex = -1;
    // Counts as a click only if the release is on the tile that was pressed; dragging off it, or
    // the strip scrolling it away meanwhile, cancels the click.
    if (pressed >= 0 && pressed == indexAt(event->position())) {
        activate(pressed);
    }
    event->accept();
}

// Accepting the event also keeps Qt from passing it on to the parent widget.
void ImageViewerThumbnailStrip::wheelEvent(QWheelEvent* event) {
    // The strip only follows the current photo; a wheel over it does nothing.
    event->accept();
}

} // namespace tovrin
