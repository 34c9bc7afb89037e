/*
 * Shows a row of photo pages and turns mouse, wheel and gesture input into paging, zooming and
 * panning. m_current is the page decided on and m_position the place drawn; they differ during a
 * drag or a slide, and settle() brings them together again. Animated changes and released swipes
 * both go through slideTo(), while jumpTo() and setPaths() move at once. Each change of position
 * loads the pages near it, and the far ones are let go once the pager rests. Zoom is kept relative
 * to the scale that shows the whole photo, and pan is the offset of the photo's centre from the
 * page's centre.
 */
#include "core/presentation/image_viewer/image_viewer_pager.h"

#include "core/presentation/adaptive/form_factor.h"
#include "core/presentation/image_viewer/image_viewer_images.h"
#include "core/presentation/state/image_viewer/image_viewer_geometry.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "core/util/translations.h"

#include <QEasingCurve>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr int kSlideMs = 300;
// A swipe further than this share of the page goes on to the neighbour.
constexpr double kSwipeThreshold = 0.15;
// Pointer travel below this is a click, not a drag.
constexpr double kDragSlop = 4;
// Rounding can leave a zoom a hair above 1; up to 1.001 counts as not zoomed, for the cursor, the
// drag mode and the drawing alike.
constexpr double kZoomEpsilon = 1e-3;

// A cubic curve that starts and ends slowly. The last point has to be (1, 1), so that the slide
// finishes exactly on its end value.
QEasingCurve easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

} // namespace

ImageViewerPager::ImageViewerPager(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("imageViewerPager"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setMinimumSize(120, 120);
    // The shown photo is where the keyboard rests in the viewer; the paging keys pass on to it.
    setFocusPolicy(Qt::StrongFocus);

    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(easeInOut());
    // Pages are loaded as the slide passes them, so a slide over several pages shows each photo on
    // the way and not just the last.
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toDouble();
        ensureLoadedAround(m_position);
        update();
    });
    // The signal comes when the slide reaches its end, not when stop() cuts it short, so code that
    // stops a slide must set the position or start a new slide itself.
    connect(m_slide, &QVariantAnimation::finished, this, &ImageViewerPager::settle);
}

// Brings the pager to rest on m_current. Pages are released here and not during the slide, because
// those passed on the way may lie far from the target and are still being drawn.
void ImageViewerPager::settle() {
    m_position = m_current;
    // Pages left behind start whole again when they come back.
    for (int i = 0; i < pageCount(); ++i) {
        if (i != m_current) {
            m_pages[i].zoom = 1;
            m_pages[i].pan = QPointF();
        }
    }
    releaseFarPages();
    updateCursor();
    update();
}

// Reuses pages by path, with their decoded image and fitted pixmap, but resets zoom and pan. The
// index is held to the new list, so 9 in a list of 4 shows page 3, and an empty list gives 0. A
// drag under way is dropped, since its start values belong to the old pages.
void ImageViewerPager::setPaths(const QStringList& paths, int index) {
    m_slide->stop();
    std::vector<Page> pages;
    pages.reserve(paths.size());
    for (const QString& path : paths) {
        // Keep what was already read for photos that stay.
        auto kept = std::find_if(m_pages.begin(), m_pages.end(), [&](const Page& page) { return page.path == path; });
        if (kept != m_pages.end()) {
            Page page = std::move(*kept);
            // The emptied path keeps a second entry with the same path from matching this
            // moved-out page; it gets a fresh page of its own.
            kept->path.clear();
            page.zoom = 1;
            page.pan = QPointF();
            pages.push_back(std::move(page));
        } else {
            pages.push_back(Page{path, QImage(), false, 1, QPointF(), QPixmap()});
        }
    }
    m_pages = std::move(pages);
    m_current = pageCount() == 0 ? 0 : std::clamp(index, 0, pageCount() - 1);
    m_position = m_current;
    m_drag = Drag::none;
    ensureLoadedAround(m_position);
    releaseFarPages();
    updateCursor();
    update();
}

bool ImageViewerPager::isAnimating() const {
    return m_slide->state() == QAbstractAnimation::Running;
}

void ImageViewerPager::animateTo(int index) {
    if (index < 0 || index >= pageCount()) {
        return;
    }
    slideTo(index, true);
}

void ImageViewerPager::jumpTo(int index) {
    if (index < 0 || index >= pageCount()) {
        return;
    }
    m_slide->stop();
    if (index != m_current) {
        // The range check above has shown that the list is not empty, so m_current points at a
        // real page here.
        Page& left = m_pages[m_current];
        left.zoom = 1;
        left.pan = QPointF();
    }
    m_current = index;
    m_position = index;
    ensureLoadedAround(m_position);
    releaseFarPages();
    updateCursor();
    update();
}

// Setting the time to the full duration sends the last value and then finished, so settle() has
// run by the time this returns.
void ImageViewerPager::finishAnimation() {
    if (isAnimating()) {
        m_slide->setCurrentTime(m_slide->duration());
    }
}

// Moves from wherever the pages stand now, so a new call during a slide, or the end of a swipe,
// goes on without a jump. m_current is set first because settle() takes its position from it.
void ImageViewerPager::slideTo(int index, bool report) {
    const bool changed = index != m_current;
    m_current = index;
    m_slide->stop();
    // Already in place, as after a plain click or a swipe dragged the whole way: there is nothing
    // to animate, but the far pages still need releasing.
    if (m_position == index) {
        settle();
    } else {
        m_slide->setStartValue(m_position);
        m_slide->setEndValue(double(index));
        m_slide->start();
    }
    // Sent last, so a slot sees the new current page and a slide that has already started. Sliding
    // back to the same page after a short swipe sends nothing.
    if (changed && report) {
        Q_EMIT pageChanged(index);
    }
}

void ImageViewerPager::setEdgeButtons(QWidget* previous, QWidget* next) {
    m_previousButton = previous;
    m_nextButton = next;
    placeEdgeButtons();
}

// Uses the sizes of the pager and the buttons at this moment, so it runs again on each resize and
// show. raise() keeps the buttons above other child widgets.
void ImageViewerPager::placeEdgeButtons() {
    const int inset = FormFactorContext::isDesktop(this) ? 24 : 12;
    if (m_previousButton) {
        m_previousButton->move(inset, (height() - m_previousButton->height()) / 2);
        m_previousButton->raise();
    }
    if (m_nextButton) {
        m_nextButton->move(width() - inset - m_nextButton->width(), (height() - m_nextButton->height()) / 2);
        m_nextButton->raise();
    }
}

// Gives null outside the list, which lets callers ask for neighbours of the first and last page,
// or for the current page of an empty list, without checking first.
ImageViewerPager::Page* ImageViewerPager::pageAt(int index) {
    return index >= 0 && index < pageCount() ? &m_pages[index] : nullptr;
}

const ImageViewerPager::Page* ImageViewerPager::pageAt(int index) const {
    return index >= 0 && index < pageCount() ? &m_pages[index] : nullptr;
}

// Reads the pages on screen and one more on either side: position 5 loads 4 to 6, and 5.5 loads 4
// to 7. The read happens within this call, so the event that caused it waits for the decoding.
void ImageViewerPager::ensureLoadedAround(double position) {
    const int from = static_cast<int>(std::floor(position)) - 1;
    const int to = static_cast<int>(std::ceil(position)) + 1;
    for (int i = from; i <= to; ++i) {
        Page* page = pageAt(i);
        if (page != nullptr && !page->loaded) {
            page->image = ImageViewerImages::loadPhoto(page->path);
            // Set even when the read failed, so a broken photo is not read again at every step of
            // a slide; the null image then selects the placeholder.
            page->loaded = true;
        }
    }
}

void ImageViewerPager::releaseFarPages() {
    for (int i = 0; i < pageCount(); ++i) {
        // Keeps two pages on either side, one more than a resting pager loads, so stepping back
        // and forth does not decode the same photos again. With page 5 current, 3 to 7 stay. The
        // fitted pixmap goes with the image it was made from.
        if (std::abs(i - m_current) > 2 && m_pages[i].loaded) {
            m_pages[i].image = QImage();
            m_pages[i].fitted = QPixmap();
            m_pages[i].loaded = false;
        }
    }
}

QSizeF ImageViewerPager::imageSize(const Page& page) const {
    return page.image.isNull() ? QSizeF() : QSizeF(page.image.size());
}

double ImageViewerPager::containScale(const Page& page) const {
    return ImageViewerGeometry::containScale(imageSize(page), size());
}

// Turns the absolute limit into one relative to the whole-photo scale: a limit of 2.5 with a
// contain scale of 0.25 allows zoom 10. It is at least 1, which keeps the range in setZoom()
// valid.
double ImageViewerPager::maxZoom(const Page& page) const {
    const double contain = containScale(page);
    return contain > 0 ? std::max(1.0, ImageViewerGeometry::maxScale(imageSize(page), size()) / contain) : 1.0;
}

double ImageViewerPager::currentScale() const {
    const Page* page = pageAt(m_current);
    return page == nullptr ? 1.0 : containScale(*page) * page->zoom;
}

double ImageViewerPager::currentMinScale() const {
    const Page* page = pageAt(m_current);
    return page == nullptr ? 1.0 : containScale(*page);
}

double ImageViewerPager::currentMaxScale() const {
    const Page* page = pageAt(m_current);
    return page == nullptr ? 1.0 : ImageViewerGeometry::maxScale(imageSize(*page), size());
}

bool ImageViewerPager::showsPlaceholder(int index) const {
    const Page* page = pageAt(index);
    return page != nullptr && page->loaded && page->image.isNull();
}

// The anchor is measured from the page's centre, as pan is. The old zoom is a divisor and is never
// below 1, since it starts at 1 and is clamped here.
void ImageViewerPager::setZoom(Page& page, double zoom, const QPointF& anchor) {
    if (page.image.isNull()) {
        return;
    }
    const double next = std::clamp(zoom, 1.0, maxZoom(page));
    // Keep the point under the anchor where it is.
    const QPointF pan = anchor - (anchor - page.pan) * (next / page.zoom);
    page.zoom = next;
    page.pan = next <= 1 + kZoomEpsilon
                   ? QPointF()
                   : ImageViewerGeometry::clampPan(pan, imageSize(page), containScale(page) * next, size());
    updateCursor();
    update();
}

void ImageViewerPager::toggleZoomAt(const QPointF& point) {
    Page* page = pageAt(m_current);
    if (page == nullptr || isAnimating()) {
        return;
    }
    const QPointF anchor = point - QRectF(rect()).center();
    if (page->zoom > 1 + kZoomEpsilon) {
        setZoom(*page, 1, anchor);
        return;
    }
    const double contain = containScale(*page);
    const double cover = ImageViewerGeometry::coverScale(imageSize(*page), size());
    // Zooms to at least double, or further if covering the page needs more: contain 0.25 and cover
    // 1 give 4. setZoom() then applies the upper limit.
    setZoom(*page, std::max(2.0, contain > 0 ? cover / contain : 1.0), anchor);
}

void ImageViewerPager::updateCursor() {
    const Page* page = pageAt(m_current);
    if (m_drag == Drag::pan) {
        setCursor(Qt::ClosedHandCursor);
    } else if (page != nullptr && page->zoom > 1 + kZoomEpsilon) {
        setCursor(Qt::OpenHandCursor);
    } else {
        unsetCursor();
    }
}

void ImageViewerPager::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double pageWidth = width();
    for (int i = 0; i < pageCount(); ++i) {
        // With m_position 2.2 on a 1000 wide pager, page 2 is drawn at -200 and page 3 at 800,
        // while page 1 at -1200 is skipped.
        const double shift = (i - m_position) * pageWidth;
        if (std::abs(shift) >= pageWidth) {
            continue;
        }
        paintPage(painter, m_pages[i], QRectF(shift, 0, pageWidth, height()));
    }
    if (showsFocusMark()) {
        QColor mark = AppColorTokens::of(this).onPrimary;
        mark.setAlphaF(0.6);
        painter.setPen(QPen(mark, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

// A click hides the mark and other ways of gaining focus show it. When the window becomes active
// again, the mark returns only if it showed before.
void ImageViewerPager::focusInEvent(QFocusEvent* event) {
    m_focusMark =
        event->reason() != Qt::MouseFocusReason && (event->reason() != Qt::ActiveWindowFocusReason || m_focusMark);
    QWidget::focusInEvent(event);
    update();
}

void ImageViewerPager::focusOutEvent(QFocusEvent* event) {
    // Remembered only while the window is inactive, for focusInEvent() to restore; leaving for
    // another reason clears it.
    m_focusMark = event->reason() == Qt::ActiveWindowFocusReason && m_focusMark;
    QWidget::focusOutEvent(event);
    update();
}

void ImageViewerPager::paintPage(QPainter& painter, Page& page, const QRectF& area) {
    if (!page.loaded) {
        return;
    }
    if (page.image.isNull()) {
        const AppColorTokens& tokens = AppColorTokens::of(this);
        const QRectF glyph(area.center().x() - 32, area.center().y() - 44, 64, 64);
        QColor glyphColor = tokens.onPrimary;
        glyphColor.setAlphaF(0.4);
        ImageViewerImages::paintPlaceholder(painter, glyph, 64, glyphColor);
        QColor textColor = tokens.onPrimary;
        textColor.setAlphaF(0.7);
        painter.setFont(Font().s14().w600().toFont(font()));
        painter.setPen(textColor);
        painter.drawText(QRectF(area.left(), glyph.bottom() + 8, area.width(), 24), Qt::AlignHCenter | Qt::AlignTop,
                         tovrin::tr(QStringLiteral("imageViewer.imageUnavailable")));
        return;
    }
    const double scale = containScale(page) * page.zoom;
    const QSizeF shown = imageSize(page) * scale;
    const QPointF centre = area.center() + page.pan;
    const QRectF target(centre.x() - shown.width() / 2, centre.y() - shown.height() / 2, shown.width(), shown.height());
    painter.save();
    // A zoomed photo can be larger than its page and keeps its zoom while it slides away; the clip
    // stops it from covering the neighbour.
    painter.setClipRect(area);
    if (page.zoom <= 1 + kZoomEpsilon) {
        // Scale the whole photo once per page size; sliding then only copies pixels.
        const qreal ratio = devicePixelRatioF();
        // The pixmap is made in device pixels and tagged with the ratio, so 800 × 600 shown at
        // ratio 2 is 1600 × 1200 pixels drawn one to one.
        const QSize wanted = (shown * ratio).toSize();
        if (page.fitted.size() != wanted && !wanted.isEmpty()) {
            page.fitted = QPixmap::fromImage(page.image.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            page.fitted.setDevicePixelRatio(ratio);
        }
        painter.drawPixmap(target.topLeft(), page.fitted);
    } else {
        painter.drawImage(target, page.image);
    }
    painter.restore();
}

void ImageViewerPager::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (Page& page : m_pages) {
        if (!page.image.isNull()) {
            // The room for panning depends on the page size, so a pan that was within bounds
            // before may need pulling back.
            page.pan = ImageViewerGeometry::clampPan(page.pan, imageSize(page), containScale(page) * page.zoom, size());
        }
    }
    placeEdgeButtons();
}

void ImageViewerPager::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeEdgeButtons();
}

void ImageViewerPager::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || pageCount() == 0) {
        event->ignore();
        return;
    }
    const Page& page = m_pages[m_current];
    // A zoomed photo is panned and a whole one swiped. A press during a slide is taken as a swipe,
    // even on a zoomed page, and catches the pages where they are.
    m_drag = page.zoom > 1 + kZoomEpsilon && !isAnimating() ? Drag::pan : Drag::swipe;
    m_slide->stop();
    m_pressPoint = event->position();
    m_pressPosition = m_position;
    m_pressPan = page.pan;
    m_moved = false;
    updateCursor();
    event->accept();
}

void ImageViewerPager::mouseMoveEvent(QMouseEvent* event) {
    if (m_drag == Drag::none) {
        event->ignore();
        return;
    }
    const QPointF delta = event->position() - m_pressPoint;
    // Once the pointer has gone 4 pixels the drag stays on, so coming back near the press point
    // still moves the page.
    if (!m_moved && delta.manhattanLength() < kDragSlop) {
        return;
    }
    m_moved = true;
    if (m_drag == Drag::pan) {
        Page& page = m_pages[m_current];
        page.pan =
            ImageViewerGeometry::clampPan(m_pressPan + delta, imageSize(page), containScale(page) * page.zoom, size());
    } else if (width() > 0) {
        // One swipe moves at most one page either way.
        const double low = std::max(0.0, double(m_current) - 1);
        const double high = std::min(double(pageCount() - 1), double(m_current) + 1);
        // Dragging left moves towards the end: 200 to the left on a 1000 wide pager takes position
        // 2 to 2.2. Working from the position at the press, not from the last move, keeps errors
        // from adding up.
        m_position = std::clamp(m_pressPosition - delta.x() / width(), low, high);
        ensureLoadedAround(m_position);
    }
    update();
}

void ImageViewerPager::mouseReleaseEvent(QMouseEvent* event) {
    const Drag drag = m_drag;
    m_drag = Drag::none;
    if (drag == Drag::none) {
        event->ignore();
        return;
    }
    if (drag == Drag::swipe) {
        // Measured from the current page: 2.2 with page 2 current is past 0.15 and goes on to 3,
        // while 2.1 slides back to 2.
        const double travelled = m_position - m_current;
        int target = m_current;
        if (travelled > kSwipeThreshold) {
            target = m_current + 1;
        } else if (travelled < -kSwipeThreshold) {
            target = m_current - 1;
        }
        slideTo(std::clamp(target, 0, pageCount() - 1), true);
    }
    updateCursor();
}

void ImageViewerPager::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        toggleZoomAt(event->position());
    }
}

void ImageViewerPager::wheelEvent(QWheelEvent* event) {
    // Qt counts a turn away from the user (up, or left) as positive; paging counts towards the end.
    QPointF delta = -QPointF(event->angleDelta());
    if (delta.isNull()) {
        delta = -QPointF(event->pixelDelta());
    }
    const int step = ImageViewerGeometry::wheelStep(delta.x(), delta.y());
    event->accept();
    if (step != 0) {
        Q_EMIT wheelStepped(step);
    }
}

bool ImageViewerPager::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        Page* page = pageAt(m_current);
        if (page != nullptr && !isAnimating()) {
            const QPointF anchor = gesture->position() - QRectF(rect()).center();
            if (gesture->gestureType() == Qt::ZoomNativeGesture) {
                // The gesture reports a relative change, so 0.1 makes the zoom 1.1 times what it
                // was, around the fingers' position.
                setZoom(*page, page->zoom * (1 + gesture->value()), anchor);
            } else if (gesture->gestureType() == Qt::SmartZoomNativeGesture) {
                toggleZoomAt(gesture->position());
            }
        }
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

} // namespace tovrin
