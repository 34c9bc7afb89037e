/*
 * Checks two wrappers that watch the input of everything inside their child. One turns a right
 * click or a long press into a report of the pressed position; the other sends mouse wheel turns
 * to the page around it and lets touchpad scrolling through. Events are sent straight to inner
 * widgets, so a wrapper passes only if it sees what its descendants receive. Long presses run on a
 * fake scheduler, so time moves only when a test advances it.
 */
#include "core/presentation/widgets/gestures/context_menu_gesture_detector.h"
#include "core/presentation/widgets/gestures/mouse_wheel_scroll_blocker.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointingDevice>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tovrin {
namespace {

TEST(UiControlsGesturesTest, ARightClickOverTheChildReportsThePressPosition) {
    std::optional<TapDownDetails> reported;
    int clicks = 0;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton(QStringLiteral("Card"));
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    auto* detector = new ContextMenuGestureDetector([&](const TapDownDetails& d) { reported = d; }, button);
    layout->addWidget(detector);
    window.resize(300, 120);
    window.show();

    const QPoint local(10, 8);
    // The event carries both positions. The report has to give the global one, which is what a
    // menu needs to open at the pointer.
    const QPoint global = button->mapToGlobal(local);
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, global);
    QApplication::sendEvent(button, &event);

    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(reported->globalPosition, global);
    // The child's own clicks are its own.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

// All four cases share one window, detector and scheduler, so each must end with no press held and
// no timer pending, or it would disturb the next.
TEST(UiControlsGesturesTest, ALongPressOverAnyDescendantReportsThePressAndClicksNothing) {
    const auto scheduler = std::make_shared<test::FakeScheduler>();
    std::vector<QPoint> reported;
    int clicks = 0;
    QWidget window;
    auto* card = new QWidget;
    auto* column = new QVBoxLayout(card);
    auto* button = new QPushButton(QStringLiteral("Tag"));
    column->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    auto* detector = new ContextMenuGestureDetector(
        [&](const TapDownDetails& d) { reported.push_back(d.globalPosition); }, card, &window, scheduler);
    // A widget added after the detector was made is watched as well.
    auto* late = new QLabel(QStringLiteral("added later"));
    column->addWidget(late);
    (new QVBoxLayout(&window))->addWidget(detector);
    window.resize(300, 160);
    window.show();

    struct Case {
        const char* label;
        QWidget* target;
        std::chrono::milliseconds held;
        // Movement while the button is held; a null point means the pointer stays where it was
        // pressed.
        QPoint moveBy;
        bool reports;
    };
    const std::vector<Case> cases = {
        {"held on the button", button, ContextMenuGestureDetector::kLongPressDelay, {}, true},
        {"held on a later label", late, ContextMenuGestureDetector::kLongPressDelay, {}, true},
        {"released early", button, ContextMenuGestureDetector::kLongPressDelay / 2, {}, false},
        {"dragged away", late, ContextMenuGestureDetector::kLongPressDelay, QPoint(40, 0), false},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.label);
        reported.clear();
        clicks = 0;
        const QPoint at(6, 6);
        QTest::mousePress(given.target, Qt::LeftButton, {}, at);
        if (!given.moveBy.isNull()) {
            QTest::mouseMove(given.target, at + given.moveBy);
        }
        // The time passes while the button is still down, so a report due for this press arrives
        // before the release below.
        scheduler->advance(given.held);
        QTest::mouseRelease(given.target, Qt::LeftButton, {}, at);
        // Gives a timer that outlived its press the chance to fire. In the early release case half
        // the delay has passed before the release and a full one follows, so a timer left running
        // would report here.
        scheduler->advance(ContextMenuGestureDetector::kLongPressDelay);
        EXPECT_EQ(reported.size(), given.reports ? 1U : 0U);
        if (given.reports && !reported.empty()) {
            // The report names the place of the press, translated from the pressed widget rather
            // than from the detector around it.
            EXPECT_EQ(reported.front(), given.target->mapToGlobal(at));
        }
        // A press held long enough to open a menu is not also a click.
        EXPECT_EQ(clicks, given.target == button && !given.reports ? 1 : 0);
        // Swallowing the click must not swallow the end of the press as well, or the button would
        // stay drawn as held down.
        EXPECT_FALSE(button->isDown());
    }
}

// Qt offers a context menu event to the parent only when the widget under the pointer leaves it
// unaccepted. A child that takes the event must therefore keep the detector silent.
TEST(UiControlsGesturesTest, AChildWithItsOwnContextMenuKeepsIt) {
    int reports = 0;
    auto* field = new QLineEdit;
    ContextMenuGestureDetector detector([&](const TapDownDetails&) { ++reports; }, field);
    // The field takes the request itself (a text field would show its editing menu).
    field->setContextMenuPolicy(Qt::PreventContextMenu);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), QPoint(2, 2));
    QApplication::sendEvent(field, &event);
    EXPECT_EQ(reports, 0);
}

// A vertical page holding, among tall filler, a horizontal carousel wrapped in the blocker.
struct PageWithCarousel {
    QScrollArea page;
    QScrollArea* carousel = nullptr;
    QWidget* photo = nullptr;

    PageWithCarousel() {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->addWidget(new QLabel(QStringLiteral("top")));
        carousel = new QScrollArea;
        // Leaves the carousel only its sideways bar, so the one vertical range in the fixture that
        // the tests read belongs to the page.
        carousel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        carousel->setFixedHeight(200);
        auto* strip = new QWidget;
        auto* row = new QHBoxLayout(strip);
        for (int i = 0; i < 5; ++i) {
            auto* tile = new QLabel(QStringLiteral("photo %1").arg(i));
            // Five tiles of 300 make at least 1500 pixels in a page 400 wide, which gives the
            // carousel something to scroll.
            tile->setFixedSize(300, 160);
            row->addWidget(tile);
            if (i == 0) {
                photo = tile;
            }
        }
        // Comes after the tiles are in place: this scroll area does not resize its widget, so the
        // strip takes the size its layout asks for at this moment.
        carousel->setWidget(strip);
        column->addWidget(new MouseWheelScrollBlocker(carousel));
        auto* filler = new QWidget;
        // Far taller than the 500 pixel page, so the page has a vertical range.
        filler->setFixedHeight(2000);
        column->addWidget(filler);
        page.setWidget(content);
        // Fits the content to the width of the page, so the overflow sideways stays inside the
        // carousel.
        page.setWidgetResizable(true);
        page.resize(400, 500);
        page.show();
    }
};

// Builds a wheel event and delivers it before returning, so scroll values can be read right after
// the call. The angle is in eighths of a degree, 120 for one notch of a common wheel, and negative
// values scroll down or right. QWheelEvent takes the pixels before the angle, the reverse of the
// order here.
void sendWheel(QWidget* target, QPoint angle, QPoint pixels, Qt::ScrollPhase phase, const QPointingDevice* device) {
    const QPointF local(20, 20);
    QWheelEvent event(local, target->mapToGlobal(local), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false,
                      Qt::MouseEventNotSynthesized, device);
    QApplication::sendEvent(target, &event);
}

TEST(UiControlsGesturesTest, AMouseWheelOverTheChildScrollsThePageInstead) {
    PageWithCarousel fixture;
    // Both bars need room to move, or the values checked below would say nothing.
    ASSERT_GT(fixture.page.verticalScrollBar()->maximum(), 0);
    ASSERT_GT(fixture.carousel->horizontalScrollBar()->maximum(), 0);

    sendWheel(fixture.photo, QPoint(0, -120), QPoint(), Qt::NoScrollPhase, QPointingDevice::primaryPointingDevice());

    EXPECT_GT(fixture.page.verticalScrollBar()->value(), 0);
    EXPECT_EQ(fixture.carousel->horizontalScrollBar()->value(), 0);
}

TEST(UiControlsGesturesTest, ATouchpadScrollOverTheChildReachesTheChild) {
    PageWithCarousel fixture;
    // Has to outlive the event, which keeps only a pointer to it. The scroll differs from a wheel
    // turn in its device type, its phase and its pixel distance.
    const QPointingDevice touchpad(QStringLiteral("touchpad"), 4242, QInputDevice::DeviceType::TouchPad,
                                   QPointingDevice::PointerType::Finger, QInputDevice::Capability::Scroll, 2, 0);

    sendWheel(fixture.carousel->viewport(), QPoint(-120, 0), QPoint(-40, 0), Qt::ScrollUpdate, &touchpad);

    EXPECT_GT(fixture.carousel->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(fixture.page.verticalScrollBar()->value(), 0);
}

TEST(UiControlsGesturesTest, WithoutAnEnclosingPageTheWheelIsDropped) {
    auto* carousel = new QScrollArea;
    auto* strip = new QWidget;
    strip->setFixedSize(2000, 100);
    carousel->setWidget(strip);
    MouseWheelScrollBlocker blocker(carousel);
    blocker.resize(300, 140);
    blocker.show();
    EXPECT_EQ(blocker.enclosingVerticalScrollArea(), nullptr);
    // The strip is 2000 wide in a 300 wide blocker, so the carousel could scroll; it must stay
    // still even though no page takes the turn.
    sendWheel(carousel->viewport(), QPoint(-120, -120), QPoint(), Qt::NoScrollPhase,
              QPointingDevice::primaryPointingDevice());
    EXPECT_EQ(carousel->horizontalScrollBar()->value(), 0);
}

TEST(UiControlsGesturesTest, WidgetsAddedLaterAreCoveredToo) {
    PageWithCarousel fixture;
    auto* late = new QLabel(QStringLiteral("late"), fixture.carousel->widget());
    // A child added to a parent that is already visible stays hidden until it is shown.
    late->show();
    sendWheel(late, QPoint(0, -120), QPoint(), Qt::NoScrollPhase, QPointingDevice::primaryPointingDevice());
    EXPECT_GT(fixture.page.verticalScrollBar()->value(), 0);
}

} // namespace
} // namespace tovrin
