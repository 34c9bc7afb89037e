#pragma once

#include "core/util/scheduler.h"

#include <QEasingCurve>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

class NodeViewKey;
class WallClock;

// The pan-and-zoom viewer's transform: a graph point p is shown at p · scale + translation in the
// viewer's own coordinates.
struct ViewTransform {
    qreal scale = 1.0;
    QPointF translation;

    QPointF map(const QPointF& graphPoint) const { return graphPoint * scale + translation; }
    QPointF inverted(const QPointF& viewPoint) const { return (viewPoint - translation) / scale; }
    // The transform t of the way from `from` to `to` (t = 0 gives from, 1 gives to).
    static ViewTransform lerp(const ViewTransform& from, const ViewTransform& to, qreal t);

    bool operator==(const ViewTransform&) const = default;
};

// What the controller needs of the laid-out graph on screen. The graph view implements it and attaches
// itself to the content key while it lives.
class GraphContentBox {
public:
    virtual ~GraphContentBox() = default;
    // False until the graph has been laid out and has a size.
    virtual bool isLaidOut() const = 0;
    // The graph's size in its own coordinates.
    virtual QSizeF contentSize() const = 0;
    // A point on the screen (global coordinates) in the graph's own coordinates, through the viewer's
    // current transform.
    virtual QPointF mapFromScreen(const QPointF& screenPoint) const = 0;
    // The box of the node view bearing the key, in the graph's own coordinates; none when no view
    // bears it here.
    virtual std::optional<QRectF> nodeRect(const NodeViewKey& key) const = 0;
};

// Names the graph's content box for whoever has to find it (the controller, the fit); the box attaches
// itself and detaches when it goes.
class GraphContentKey {
public:
    GraphContentBox* box() const { return m_box; }
    void attach(GraphContentBox* box) { m_box = box; }
    // Only the box that is attached detaches.
    void detach(const GraphContentBox* box) {
        if (m_box == box) {
            m_box = nullptr;
        }
    }

private:
    GraphContentBox* m_box = nullptr;
};

// Drives the transform of the viewer that shows the graph: double-tap zoom in fixed steps around the
// tapped point, gliding to a node. The viewer reads and writes the same transform (transformChanged).
// One per project screen; the actions object disposes of it when the screen closes.
class GraphViewController final : public QObject {
    Q_OBJECT
public:
    static constexpr qreal kMinScale = 0.3;
    static constexpr qreal kMaxScale = 1.1;
    static constexpr qreal kZoomStep = 0.4;
    static constexpr std::chrono::milliseconds kAnimationDuration{200};
    // How often a running animation moves the transform.
    static constexpr std::chrono::milliseconds kAnimationTick{16};

    // The wall clock measures the animations' progress; the tick source comes with init.
    explicit GraphViewController(std::shared_ptr<WallClock> clock, QObject* parent = nullptr);
    ~GraphViewController() override;

    // Sets up the zoom animation on the screen's tick source; a later call replaces it (and stops a
    // running animation).
    void init(std::shared_ptr<Scheduler> tickSource);

    const ViewTransform& transform() const { return m_transform; }
    // Emits transformChanged when the value differs.
    void setTransform(const ViewTransform& transform);

    std::shared_ptr<GraphContentKey> contentKey() const { return m_contentKey; }
    void setContentKey(std::shared_ptr<GraphContentKey> key) { m_contentKey = std::move(key); }

    // None at first, then taken as zero width and height.
    std::optional<QSizeF> viewportSize() const { return m_viewportSize; }
    void setViewportSize(std::optional<QSizeF> size) { m_viewportSize = size; }

    // The scale the next zoom step counts from: 1.0 at first.
    qreal currentScale() const { return m_currentScale; }
    void setCurrentScale(qreal scale) { m_currentScale = scale; }

    // One zoom step centred on a point of the screen (global coordinates): the current scale plus the
    // step, or the minimum once that would exceed the maximum; the tapped point of the graph glides to
    // the middle of the viewport over 200 ms (ease in and out). The current scale changes at once.
    // Nothing without a laid-out content box.
    void incrementalZoomAt(const QPointF& screenPosition);
    // Glides so that a point of the graph comes to the middle of the viewport at the scale 1 (200 ms,
    // ease). The current scale stays, so the next zoom step counts from where it was.
    void animateToNode(const QPointF& graphPoint);
    // The centre of the node view bearing the key, in the graph's own coordinates; none when the view
    // or the content box cannot be found.
    std::optional<QPointF> getNodeCenterInGraph(const NodeViewKey& key) const;

    bool isAnimating() const;
    // Stops the animation and lets go of the tick source; the transform keeps its value.
    void dispose();
    bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void transformChanged();

private:
    void animateTo(const ViewTransform& target, const QEasingCurve& curve);
    void tick();
    void finishAnimation();
    void stopAnimation();
    QSizeF viewportOrZero() const;

    std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<Scheduler> m_tickSource;
    std::shared_ptr<GraphContentKey> m_contentKey;
    std::optional<QSizeF> m_viewportSize;
    ViewTransform m_transform;
    qreal m_currentScale = 1.0;
    bool m_disposed = false;

    // The running animation.
    Timer m_ticker;
    // Ends the animation on time whatever the ticks and the wall clock did.
    Timer m_finisher;
    ViewTransform m_animationFrom;
    ViewTransform m_animationTo;
    QEasingCurve m_curve;
    qint64 m_animationStartMs = 0;
};

} // namespace tovrin
