/*
 * Moves a pan-and-zoom transform, either at once or in a timed glide. A zoom step or a glide to a
 * node works out a target from the viewport's middle; animateTo then records start, target, curve
 * and clock time and starts two timers, a periodic one that interpolates and a single shot that
 * ends the run. New values pass through setTransform, which signals listeners. Until init supplies
 * a tick source, a target is applied immediately. After dispose the transform no longer changes.
 */
#include "features/graph/presentation/state/graph_view_controller.h"

#include "core/util/wall_clock.h"
#include "features/graph/presentation/state/node_key_manager.h"

#include <algorithm>

namespace tovrin {

namespace {
namespace graph_view_controller {

// Floating-point sums of the step drift (0.3 + 0.4 + 0.4 is a hair above 1.1); a step that lands on the
// maximum up to this much still counts as not exceeding it.
constexpr qreal kScaleTolerance = 1e-9;

// CSS's "ease-in-out" and "ease".
QEasingCurve cubicBezier(QPointF c1, QPointF c2) {
    // The spline starts at (0, 0) and its segment ends at (1, 1), so progress 0 maps to 0 and
    // progress 1 to 1.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

const QEasingCurve& easeInOut() {
    static const QEasingCurve curve = cubicBezier(QPointF(0.42, 0), QPointF(0.58, 1));
    return curve;
}

const QEasingCurve& ease() {
    static const QEasingCurve curve = cubicBezier(QPointF(0.25, 0.1), QPointF(0.25, 1));
    return curve;
}

} // namespace graph_view_controller
} // namespace

ViewTransform ViewTransform::lerp(const ViewTransform& from, const ViewTransform& to, qreal t) {
    return ViewTransform{from.scale + (to.scale - from.scale) * t,
                         from.translation + (to.translation - from.translation) * t};
}

GraphViewController::GraphViewController(std::shared_ptr<WallClock> clock, QObject* parent)
    : QObject(parent), m_clock(std::move(clock)) {}

GraphViewController::~GraphViewController() = default;

void GraphViewController::init(std::shared_ptr<Scheduler> tickSource) {
    if (m_disposed) {
        return;
    }
    stopAnimation();
    m_tickSource = std::move(tickSource);
}

void GraphViewController::setTransform(const ViewTransform& transform) {
    // An equal value returns without a signal, so a viewer that writes back what it has just read
    // sets off no further round.
    if (m_disposed || transform == m_transform) {
        return;
    }
    m_transform = transform;
    Q_EMIT transformChanged();
}

void GraphViewController::incrementalZoomAt(const QPointF& screenPosition) {
    if (m_disposed || !m_contentKey) {
        return;
    }
    const GraphContentBox* box = m_contentKey->box();
    if (box == nullptr || !box->isLaidOut()) {
        return;
    }
    const QPointF point = box->mapFromScreen(screenPosition);

    qreal scale = m_currentScale + kZoomStep;
    // From 1.0 the next step would be 1.4, above the maximum, so the scale wraps to 0.3; further
    // steps give 0.7, 1.1, then 0.3 again.
    if (scale > kMaxScale + graph_view_controller::kScaleTolerance) {
        scale = kMinScale;
    }
    const QSizeF viewport = viewportOrZero();
    // Solves point · scale + translation = viewport middle for the translation: with a viewport
    // 800 wide, x = 100 and scale 0.7 it is 400 - 70 = 330.
    const ViewTransform target{
        scale, QPointF(viewport.width() / 2 - point.x() * scale, viewport.height() / 2 - point.y() * scale)};
    animateTo(target, graph_view_controller::easeInOut());
    // Set without waiting for the glide to end, so a second tap during it counts from this step's
    // target scale.
    m_currentScale = scale;
}

void GraphViewController::animateToNode(const QPointF& graphPoint) {
    if (m_disposed) {
        return;
    }
    const QSizeF viewport = viewportOrZero();
    const ViewTransform target{1.0,
                               QPointF(viewport.width() / 2 - graphPoint.x(), viewport.height() / 2 - graphPoint.y())};
    stopAnimation();
    animateTo(target, graph_view_controller::ease());
}

std::optional<QPointF> GraphViewController::getNodeCenterInGraph(const NodeViewKey& key) const {
    if (!m_contentKey) {
        return std::nullopt;
    }
    const GraphContentBox* box = m_contentKey->box();
    if (box == nullptr) {
        return std::nullopt;
    }
    const std::optional<QRectF> rect = box->nodeRect(key);
    if (!rect) {
        return std::nullopt;
    }
    return rect->center();
}

bool GraphViewController::isAnimating() const {
    return m_ticker.isActive();
}

void GraphViewController::dispose() {
    if (m_disposed) {
        return;
    }
    stopAnimation();
    m_tickSource.reset();
    m_disposed = true;
}

void GraphViewController::animateTo(const ViewTransform& target, const QEasingCurve& curve) {
    // Every animation starts from the beginning, from wherever the transform stands now.
    stopAnimation();
    if (!m_tickSource) {
        setTransform(target);
        return;
    }
    m_animationFrom = m_transform;
    m_animationTo = target;
    m_curve = curve;
    m_animationStartMs = m_clock->nowMilliseconds();
    m_ticker = m_tickSource->periodic(kAnimationTick, [this] { tick(); });
    // The last frame lands on the end of the duration rather than up to a tick after it; it also ends
    // the animation when the wall clock is set back while it runs.
    m_finisher = m_tickSource->singleShot(kAnimationDuration, [this] { finishAnimation(); });
}

void GraphViewController::tick() {
    // A clock set back gives a negative difference, held at 0 so that the curve stays at its
    // start; 50 ms into the run, progress is 50 / 200 = 0.25.
    const qint64 elapsed = std::max<qint64>(0, m_clock->nowMilliseconds() - m_animationStartMs);
    const qreal progress = std::min<qreal>(1.0, static_cast<qreal>(elapsed) / kAnimationDuration.count());
    if (progress >= 1.0) {
        finishAnimation();
        return;
    }
    setTransform(ViewTransform::lerp(m_animationFrom, m_animationTo, m_curve.valueForProgress(progress)));
}

void GraphViewController::finishAnimation() {
    // Cancelling comes before the last transformChanged, so a listener that starts a new animation
    // from that signal keeps its new timers.
    stopAnimation();
    setTransform(m_animationTo);
}

void GraphViewController::stopAnimation() {
    m_ticker.cancel();
    m_finisher.cancel();
}

QSizeF GraphViewController::viewportOrZero() const {
    return m_viewportSize.value_or(QSizeF(0, 0));
}

} // namespace tovrin
