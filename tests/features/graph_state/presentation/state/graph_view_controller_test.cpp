/*
 * Drives a GraphViewController by hand and checks where its view transform stands before, during
 * and after an animation. The fixture gives the controller a fake scheduler as its tick source
 * and, through a content key, a fake content box. That box maps screen points back through the
 * controller's own current transform, so a tap in mid-animation lands on the graph point then
 * visible. Tests start a zoom step or a glide to a node, advance the scheduler in milliseconds,
 * and compare the transform, the signal count and the active timers. An animation takes 200 ms.
 */
#include "features/graph/presentation/state/graph_view_controller.h"
#include "features/graph/presentation/state/node_key_manager.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"

#include <QHash>

#include <gtest/gtest.h>

#include <ostream>

namespace tovrin {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into the anonymous
// namespace below. It therefore stands in tovrin itself, and a failed comparison prints the
// numbers of both transforms.
inline void PrintTo(const ViewTransform& transform, std::ostream* os) {
    *os << "scale " << transform.scale << " translation (" << transform.translation.x() << ", "
        << transform.translation.y() << ")";
}

namespace {

using namespace std::chrono_literals;

// The graph as the viewer shows it: the viewer's top-left corner sits at `screenOrigin` on the screen
// and applies the controller's transform.
class FakeGraphContentBox final : public GraphContentBox {
public:
    // Keeps a reference, so the controller must outlive the box.
    explicit FakeGraphContentBox(const GraphViewController& controller) : m_controller(controller) {}

    bool isLaidOut() const override { return laidOut; }
    QSizeF contentSize() const override { return QSizeF(1000, 800); }
    // The viewer's corner comes off first, while the point is still in screen units; the inverse
    // transform follows. With the origin (30, 40) and the identity transform, (130, 90) becomes
    // (100, 50).
    QPointF mapFromScreen(const QPointF& screenPoint) const override {
        return m_controller.transform().inverted(screenPoint - screenOrigin);
    }
    // Rects are looked up by the key's node id, and an id without an entry gives nullopt instead
    // of an empty rect.
    std::optional<QRectF> nodeRect(const NodeViewKey& key) const override {
        const auto it = rects.constFind(key.nodeId());
        if (it == rects.constEnd()) {
            return std::nullopt;
        }
        return *it;
    }

    bool laidOut = true;
    QPointF screenOrigin;
    QHash<QString, QRectF> rects;

private:
    const GraphViewController& m_controller;
};

// Where an animation stands between its start and its target, as a fraction of the way (the scale and
// both translations move by the same fraction).
qreal fractionOfTheWay(const ViewTransform& from, const ViewTransform& to, const ViewTransform& now) {
    // The scale sets the fraction that both translations must match. Start and target must differ
    // in scale and in both coordinates, or a division here has a zero divisor. Going from 0.5 to
    // 0.9, a scale of 0.7 is 0.5 of the way.
    const qreal fraction = (now.scale - from.scale) / (to.scale - from.scale);
    EXPECT_NEAR((now.translation.x() - from.translation.x()) / (to.translation.x() - from.translation.x()), fraction,
                1e-9);
    EXPECT_NEAR((now.translation.y() - from.translation.y()) / (to.translation.y() - from.translation.y()), fraction,
                1e-9);
    return fraction;
}

class GraphViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller.init(scheduler);
        key->attach(&box);
        controller.setContentKey(key);
        controller.setViewportSize(QSizeF(800, 600));
        // Connected last, so nothing the setup itself does is counted in `changes`.
        QObject::connect(&controller, &GraphViewController::transformChanged, [this] { ++changes; });
    }

    // The order of these members matters: the controller's initializer reads the scheduler's wall
    // clock, and the box refers to the controller.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    GraphViewController controller{scheduler->wallClock()};
    std::shared_ptr<GraphContentKey> key = std::make_shared<GraphContentKey>();
    FakeGraphContentBox box{controller};
    int changes = 0;
};

// The scales go up by 0.4 and return to 0.3 after 1.1. The untouched controller stands at 1.0, and
// its first step goes to 0.3 as well. currentScale() takes the new step at once, while the
// transform reaches it after 200 ms.
TEST_F(GraphViewControllerTest, DoubleTapsFromTheStartStepThroughTheScales) {
    const QList<qreal> expected = {0.3, 0.7, 1.1, 0.3, 0.7};
    for (const qreal scale : expected) {
        controller.incrementalZoomAt(QPointF(400, 300));
        EXPECT_DOUBLE_EQ(controller.currentScale(), scale);
        scheduler->advance(200ms);
        EXPECT_DOUBLE_EQ(controller.transform().scale, scale);
        EXPECT_FALSE(controller.isAnimating());
    }
}

TEST_F(GraphViewControllerTest, AZoomStepGlidesTheTappedPointToTheMiddleEasedInAndOut) {
    // As an auto-fit leaves it: scale 0.5, moved by (10, 20).
    const ViewTransform start{0.5, QPointF(10, 20)};
    // The transform and the zoom step are separate state, so both have to be set for the next step
    // to count from 0.5. Resetting the counter then drops the signal that setTransform sent.
    controller.setTransform(start);
    controller.setCurrentScale(0.5);
    changes = 0;

    // The screen point (110, 70) shows the graph point (200, 100); at the next scale 0.9 that point
    // comes to the viewport's middle (400, 300).
    controller.incrementalZoomAt(QPointF(110, 70));
    // The tapped graph point is ((110 - 10) / 0.5, (70 - 20) / 0.5) = (200, 100), which makes the
    // target translation (220, 210).
    const ViewTransform target{0.9, QPointF(400 - 200 * 0.9, 300 - 100 * 0.9)};
    EXPECT_DOUBLE_EQ(controller.currentScale(), 0.9);
    EXPECT_EQ(controller.transform(), start);
    EXPECT_TRUE(controller.isAnimating());

    // Starting an animation moves nothing by itself; the first change comes with the tick at 16
    // ms.
    scheduler->advance(15ms);
    EXPECT_EQ(changes, 0);
    scheduler->advance(1ms);
    EXPECT_EQ(changes, 1);

    // Slow at first and last, as ease-in-out goes.
    scheduler->advance(32ms);
    // 48 ms have gone here. An even motion would be at 48 / 200 = 0.24, so staying below that
    // shows the slow start.
    const qreal early = fractionOfTheWay(start, target, controller.transform());
    EXPECT_GT(early, 0.0);
    EXPECT_LT(early, 48.0 / 200);
    scheduler->advance(48ms);
    // At 96 ms the curve is still just behind the even 0.48 but has nearly caught up, hence the
    // narrow band from 0.4.
    const qreal midway = fractionOfTheWay(start, target, controller.transform());
    EXPECT_GT(midway, early);
    EXPECT_LT(midway, 96.0 / 200);
    EXPECT_GT(midway, 0.4);
    scheduler->advance(64ms);
    // Past the halfway time the curve runs ahead of an even motion, so at 160 ms it must be beyond
    // 0.8.
    const qreal late = fractionOfTheWay(start, target, controller.transform());
    EXPECT_GT(late, 160.0 / 200);
    EXPECT_LT(late, 1.0);

    scheduler->advance(40ms);
    EXPECT_EQ(controller.transform(), target);
    EXPECT_FALSE(controller.isAnimating());
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    // Ticks at 16, 32, …, 192 ms and the last frame at 200 ms.
    EXPECT_EQ(changes, 13);
    EXPECT_DOUBLE_EQ(controller.currentScale(), 0.9);
}

// The screen origin counts when the tap is turned into a graph point, but not in the target: the
// middle (400, 300) is measured from the viewer's own corner.
TEST_F(GraphViewControllerTest, AZoomStepCountsInTheViewersPlaceOnTheScreen) {
    box.screenOrigin = QPointF(30, 40);
    controller.incrementalZoomAt(QPointF(130, 90));
    scheduler->advance(200ms);
    // The graph point (100, 50) at the scale 0.3 in the viewport's middle.
    EXPECT_EQ(controller.transform(), (ViewTransform{0.3, QPointF(400 - 30, 300 - 15)}));
}

TEST_F(GraphViewControllerTest, WithoutALaidOutContentBoxAZoomStepChangesNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const QList<Case> cases = {
        {"no content key", [this] { controller.setContentKey(nullptr); }},
        {"no box on the key", [this] { key->detach(&box); }},
        {"a box not laid out yet", [this] { box.laidOut = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case arranged, so each case lacks exactly one thing.
        key->attach(&box);
        controller.setContentKey(key);
        box.laidOut = true;
        c.arrange();
        changes = 0;

        controller.incrementalZoomAt(QPointF(100, 100));
        scheduler->advance(300ms);
        EXPECT_EQ(controller.transform(), ViewTransform());
        // The step must not be used up either; otherwise the next tap that does work would skip a
        // scale.
        EXPECT_DOUBLE_EQ(controller.currentScale(), 1.0);
        EXPECT_EQ(changes, 0);
        EXPECT_FALSE(controller.isAnimating());
    }
}

// A glide moves the transform to scale 1 but leaves currentScale() alone. Had it set the step to
// 1.0, the zoom at the end would go to 0.3 instead of 0.9.
TEST_F(GraphViewControllerTest, GlidingToANodeCentresItAtScaleOneAndKeepsTheZoomStep) {
    const ViewTransform start{0.5, QPointF(10, 20)};
    controller.setTransform(start);
    controller.setCurrentScale(0.5);

    controller.animateToNode(QPointF(500, 450));
    const ViewTransform target{1.0, QPointF(400 - 500, 300 - 450)};
    // "ease" starts fast, unlike the zoom's ease-in-out.
    scheduler->advance(48ms);
    EXPECT_GT(fractionOfTheWay(start, target, controller.transform()), 48.0 / 200);
    scheduler->advance(152ms);
    EXPECT_EQ(controller.transform(), target);
    EXPECT_DOUBLE_EQ(controller.currentScale(), 0.5);

    // The next step still counts from 0.5.
    controller.incrementalZoomAt(QPointF(400, 300));
    EXPECT_DOUBLE_EQ(controller.currentScale(), 0.9);
}

// The second animation must start from the transform in mid-glide and run its own full 200 ms.
TEST_F(GraphViewControllerTest, AZoomStepRestartsARunningGlideFromWhereItStands) {
    controller.animateToNode(QPointF(1000, 1000));
    scheduler->advance(96ms);
    const ViewTransform midGlide = controller.transform();
    EXPECT_NE(midGlide, ViewTransform());

    // Worked out before the step, from the transform the tap sees; the target depends on this
    // point.
    const QPointF tapped = midGlide.inverted(QPointF(200, 100));
    controller.incrementalZoomAt(QPointF(200, 100));
    const ViewTransform target{0.3, QPointF(400 - tapped.x() * 0.3, 300 - tapped.y() * 0.3)};

    scheduler->advance(96ms);
    const qreal fraction = fractionOfTheWay(midGlide, target, controller.transform());
    EXPECT_GT(fraction, 0.0);
    EXPECT_LT(fraction, 1.0);
    scheduler->advance(96ms);
    // 192 ms after the restart the zoom still runs. An end timer left over from the glide would
    // have fired 104 ms after the restart.
    EXPECT_TRUE(controller.isAnimating());
    scheduler->advance(8ms);
    EXPECT_EQ(controller.transform(), target);
    EXPECT_FALSE(controller.isAnimating());
    // Waiting on shows that no leftover timer moves the view again.
    scheduler->advance(300ms);
    EXPECT_EQ(controller.transform(), target);
}

// The same hand-over the other way round: the glide ends at (400 - 50, 300 - 60), and no timer of
// the interrupted zoom remains.
TEST_F(GraphViewControllerTest, AGlideRestartsARunningZoom) {
    controller.incrementalZoomAt(QPointF(100, 100));
    scheduler->advance(100ms);
    controller.animateToNode(QPointF(50, 60));
    scheduler->advance(200ms);
    EXPECT_EQ(controller.transform(), (ViewTransform{1.0, QPointF(350, 240)}));
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

// With no size the middle counts as (0, 0), so the translation is just the negated, scaled point:
// -200 * 0.3 = -60 and -150 * 0.3 = -45.
TEST_F(GraphViewControllerTest, WithoutAViewportSizeTheMiddleIsTheOrigin) {
    controller.setViewportSize(std::nullopt);
    controller.incrementalZoomAt(QPointF(200, 150));
    scheduler->advance(200ms);
    EXPECT_EQ(controller.transform(), (ViewTransform{0.3, QPointF(-60, -45)}));

    controller.animateToNode(QPointF(10, 20));
    scheduler->advance(200ms);
    EXPECT_EQ(controller.transform(), (ViewTransform{1.0, QPointF(-10, -20)}));
}

// The centre is (100 + 120 / 2, 50 + 117 / 2). An unknown id, a key without a box and a missing
// key all give nullopt.
TEST_F(GraphViewControllerTest, FindsANodesCentreInTheGraph) {
    box.rects.insert(QStringLiteral("n1"), QRectF(100, 50, 120, 117));
    EXPECT_EQ(controller.getNodeCenterInGraph(NodeViewKey(QStringLiteral("n1"))), QPointF(160, 108.5));
    EXPECT_EQ(controller.getNodeCenterInGraph(NodeViewKey(QStringLiteral("n2"))), std::nullopt);
    key->detach(&box);
    EXPECT_EQ(controller.getNodeCenterInGraph(NodeViewKey(QStringLiteral("n1"))), std::nullopt);
    controller.setContentKey(nullptr);
    EXPECT_EQ(controller.getNodeCenterInGraph(NodeViewKey(QStringLiteral("n1"))), std::nullopt);
}

TEST_F(GraphViewControllerTest, DisposeStopsTheAnimationAndLaterCallsDoNothing) {
    controller.incrementalZoomAt(QPointF(100, 100));
    scheduler->advance(50ms);
    const ViewTransform stopped = controller.transform();
    const int changesBefore = changes;
    const qreal scaleBefore = controller.currentScale();

    // Disposing freezes the view where the animation stood; it neither jumps to the target nor
    // goes back.
    controller.dispose();
    EXPECT_TRUE(controller.isDisposed());
    EXPECT_FALSE(controller.isAnimating());
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    scheduler->advance(300ms);

    // A new init must not revive a disposed controller, and a second dispose must do no harm.
    controller.init(scheduler);
    controller.incrementalZoomAt(QPointF(100, 100));
    controller.animateToNode(QPointF(10, 10));
    controller.setTransform(ViewTransform{2.0, QPointF(1, 1)});
    controller.dispose();
    scheduler->advance(300ms);
    EXPECT_EQ(controller.transform(), stopped);
    EXPECT_EQ(changes, changesBefore);
    EXPECT_DOUBLE_EQ(controller.currentScale(), scaleBefore);
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

TEST_F(GraphViewControllerTest, ANewTickSourceStopsTheRunningAnimation) {
    controller.incrementalZoomAt(QPointF(100, 100));
    scheduler->advance(50ms);
    const ViewTransform stopped = controller.transform();

    // Both schedulers share one wall clock, so the controller, which was built with that clock,
    // sees time pass whichever of them is advanced.
    auto other = std::make_shared<test::FakeScheduler>(scheduler->wallClock());
    controller.init(other);
    EXPECT_FALSE(controller.isAnimating());
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    scheduler->advance(300ms);
    EXPECT_EQ(controller.transform(), stopped);

    controller.animateToNode(QPointF(400, 300));
    // A running animation holds two timers, and both must now be on the new scheduler.
    EXPECT_EQ(other->activeTimerCount(), 2);
    other->advance(200ms);
    EXPECT_EQ(controller.transform(), (ViewTransform{1.0, QPointF(0, 0)}));
}

// Progress is read from the wall clock, but the end does not depend on it. The advances add up to
// 32 + 32 + 136 = 200 ms, and the animation finishes then although the clock shows an hour less.
TEST_F(GraphViewControllerTest, AnAnimationEndsOnTimeWhenTheWallClockGoesBack) {
    controller.incrementalZoomAt(QPointF(400, 300));
    scheduler->advance(32ms);
    scheduler->wallClock()->advance(-std::chrono::hours(1));
    scheduler->advance(32ms);
    // Time before the start counts as none gone.
    EXPECT_EQ(controller.transform(), ViewTransform());
    scheduler->advance(136ms);
    EXPECT_EQ(controller.transform(), (ViewTransform{0.3, QPointF(280, 210)}));
    EXPECT_FALSE(controller.isAnimating());
}

// init is not called here, so nothing could deliver ticks. The target is set at once, with a
// single signal.
TEST(GraphViewControllerStandaloneTest, WithoutATickSourceAnAnimationJumpsToItsTarget) {
    GraphViewController controller(std::make_shared<test::FakeWallClock>());
    int changes = 0;
    QObject::connect(&controller, &GraphViewController::transformChanged, [&changes] { ++changes; });
    controller.setViewportSize(QSizeF(800, 600));

    controller.animateToNode(QPointF(100, 100));
    EXPECT_EQ(controller.transform(), (ViewTransform{1.0, QPointF(300, 200)}));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(controller.isAnimating());
}

TEST(GraphViewControllerStandaloneTest, SetTransformSignalsOnlyAChange) {
    GraphViewController controller(std::make_shared<test::FakeWallClock>());
    int changes = 0;
    QObject::connect(&controller, &GraphViewController::transformChanged, [&changes] { ++changes; });

    // Equal to the transform a new controller has, so no signal is due.
    controller.setTransform(ViewTransform());
    EXPECT_EQ(changes, 0);
    controller.setTransform(ViewTransform{0.5, QPointF(1, 2)});
    controller.setTransform(ViewTransform{0.5, QPointF(1, 2)});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(controller.transform(), (ViewTransform{0.5, QPointF(1, 2)}));
}

// At 0.25 the scale is 0.5 + 0.25 * 1 = 0.75 and the translation (10 - 0.25 * 40, 20 + 0.25 * 40)
// = (0, 30).
TEST(ViewTransformTest, LerpMovesScaleAndTranslationByTheSameFraction) {
    const ViewTransform from{0.5, QPointF(10, 20)};
    const ViewTransform to{1.5, QPointF(-30, 60)};
    struct Case {
        qreal t;
        ViewTransform expected;
    };
    const QList<Case> cases = {
        {0.0, from},
        {1.0, to},
        {0.25, ViewTransform{0.75, QPointF(0, 30)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ViewTransform::lerp(from, to, c.t), c.expected) << c.t;
    }
    // inverted and map must undo each other. QPointF's == is approximate, so rounding in the
    // division does no harm.
    EXPECT_EQ(to.map(to.inverted(QPointF(7, 9))), QPointF(7, 9));
}

} // namespace
} // namespace tovrin
