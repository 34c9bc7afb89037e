/*
 * Tests toasts from the static AppToast entry point through the controller to the card widget, on
 * a fake scheduler so that times are exact to the millisecond. The controller holds one current
 * toast; once that toast starts to leave it is no longer current, but its widget stays visible
 * until the exit ends. Showing another toast replaces the current one at once, unless it repeats
 * the same type, title and message within a second. Later tests cover placement, clicks, stacking
 * over a sheet, accessibility and long texts. Finished toasts are deleted later, so tests flush
 * deletions before checking that a pointer is null.
 */
#include "core/presentation/bottom_sheet/asset_icon.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// A point on the card, away from its shadow.
const QPointF kCardPoint(AnimatedToast::kShadowMargin + 40, AnimatedToast::kShadowMargin + 20);

using test::flushDeletes;

// A pointer event at a given moment (milliseconds), so that drag speeds are exact.
void sendToastMouse(QWidget* target, QEvent::Type type, QPointF position, quint64 timestamp) {
    // Qt reports a move with no causing button, while the set of held buttons still has the left
    // one. On release it is the other way round: the left button caused the event and is no longer
    // held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, target->mapToGlobal(position), button, buttons, Qt::NoModifier);
    // The gesture's speed is taken from these stamps and not from the real clock, so a test
    // chooses it exactly.
    event.setTimestamp(timestamp);
    QApplication::sendEvent(target, &event);
}

// Gives each test its own scheduler, controller and 1280 by 720 window. The scheduler is both the
// timer source and, through its wall clock, the source of the times used to recognise repeats.
class AppToastTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
        AppToast::setController(controller);
        window.resize(1280, 720);
        auto* layout = new QVBoxLayout(&window);
        auto* screen = new QLabel(QStringLiteral("Equipment tree"), &window);
        screen->setAlignment(Qt::AlignCenter);
        layout->addWidget(screen);
        window.show();
    }
    // The static entry point drops its controller before the fixture does, so the reset below
    // releases the fixture's own reference last. Widgets that were only marked for deletion are
    // then removed while the window still exists.
    void TearDown() override {
        AppToast::setController(nullptr);
        controller.reset();
        flushDeletes();
    }

    void show(const QString& message, ToastType type = ToastType::success,
              const QString& title = QStringLiteral("Done")) {
        AppToast::show(&window, message, title, type);
    }

    // Counts toasts that are on their way out as well as the current one, since both are visible
    // children of the window. Tests use it to tell a replacement at once from an exit that
    // overlaps the next toast.
    QList<AnimatedToast*> visibleToasts() const {
        QList<AnimatedToast*> result;
        for (AnimatedToast* toast : window.findChildren<AnimatedToast*>()) {
            if (toast->isVisible()) {
                result.append(toast);
            }
        }
        return result;
    }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<AppToastController> controller;
    QWidget window;
};

// The repeat comes 500 ms after the first. The toast must still leave 3450 ms after its first
// showing: 500 + 2949 = 3449 leaves it current, and one more millisecond ends it.
TEST_F(AppToastTest, TheSameToastWithinASecondShowsOnceAndKeepsItsTime) {
    show(QStringLiteral("copiedToClipboard"));
    QPointer<AnimatedToast> first = controller->current();
    ASSERT_NE(first, nullptr);
    scheduler->advance(500ms);
    show(QStringLiteral("copiedToClipboard"));
    EXPECT_EQ(controller->current(), first);
    EXPECT_EQ(visibleToasts().size(), 1);
    // The repeat did not extend the first toast's time.
    scheduler->advance(2949ms);
    EXPECT_EQ(controller->current(), first);
    scheduler->advance(1ms);
    EXPECT_EQ(controller->current(), nullptr);
    EXPECT_TRUE(first->isDismissing());
}

// The gap of exactly 1000 ms is included because it already counts as after the second: a repeat
// is swallowed only when less than that has passed.
TEST_F(AppToastTest, TheSameToastAfterASecondReplacesTheFirstWithAFreshOne) {
    for (const auto gap : {1200ms, 1000ms}) {
        SCOPED_TRACE(gap.count());
        show(QStringLiteral("nodeCut"));
        QPointer<AnimatedToast> first = controller->current();
        // Completes the entrance, so the progress of 0 checked below can only belong to a newly
        // made toast.
        first->finishAnimation();
        scheduler->advance(gap);
        show(QStringLiteral("nodeCut"));
        AnimatedToast* second = controller->current();
        ASSERT_NE(second, nullptr);
        EXPECT_NE(second, first);
        // The first went at once, without an exit; the second starts its own entrance.
        EXPECT_TRUE(first->isRemoved());
        EXPECT_FALSE(first->isVisible());
        EXPECT_FALSE(first->isDismissing());
        EXPECT_EQ(second->progress(), 0);
        EXPECT_EQ(visibleToasts(), QList<AnimatedToast*>{second});
        // A new 3450 ms timer, counted from the second showing.
        scheduler->advance(AppToastController::kDisplayDuration - 1ms);
        EXPECT_EQ(controller->current(), second);
        scheduler->advance(1ms);
        EXPECT_EQ(controller->current(), nullptr);
        // Lets the second toast finish its exit, so that the next round begins with an empty
        // window.
        scheduler->advance(AnimatedToast::kExitDuration);
        flushDeletes();
        EXPECT_TRUE(first.isNull());
    }
}

// Follows one toast through its whole life: current for 3450 ms, then dismissing but visible for
// the exit time, then removed and hidden, and finally deleted.
TEST_F(AppToastTest, DismissesItselfAfter3450MillisecondsPlusTheExit) {
    QPointer<AnimatedToast> toast;
    int removed = 0;
    show(QStringLiteral("syncFailed"), ToastType::error, QStringLiteral("Sync"));
    toast = controller->current();
    // Counting the signal shows that removal is announced once, and not a millisecond before the
    // exit is over.
    QObject::connect(toast, &AnimatedToast::removed, [&removed] { ++removed; });
    toast->finishAnimation();

    scheduler->advance(AppToastController::kDisplayDuration - 1ms);
    EXPECT_EQ(controller->current(), toast);
    EXPECT_FALSE(toast->isDismissing());
    scheduler->advance(1ms);
    // Leaving: no longer current, still in view while it slides out.
    EXPECT_EQ(controller->current(), nullptr);
    EXPECT_TRUE(toast->isDismissing());
    EXPECT_TRUE(toast->isVisible());
    scheduler->advance(AnimatedToast::kExitDuration - 1ms);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(toast->isVisible());
    scheduler->advance(1ms);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(toast->isVisible());
    flushDeletes();
    EXPECT_TRUE(toast.isNull());
    // A timer left behind would later act on a toast that no longer exists.
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

// Each case differs from the first toast in one part only, and comes 200 ms later, well within the
// second in which an exact repeat would be ignored.
TEST_F(AppToastTest, ADifferentToastReplacesTheCurrentOneAtOnce) {
    struct Case {
        const char* name;
        ToastType type;
        QString title;
        QString message;
    };
    for (const Case& c :
         {Case{"other message", ToastType::success, QStringLiteral("Done"), QStringLiteral("nodePasted")},
          Case{"other title", ToastType::success, QStringLiteral("Copied"), QStringLiteral("copiedToClipboard")},
          Case{"other type", ToastType::warning, QStringLiteral("Done"), QStringLiteral("copiedToClipboard")}}) {
        SCOPED_TRACE(c.name);
        show(QStringLiteral("copiedToClipboard"), ToastType::success, QStringLiteral("Done"));
        QPointer<AnimatedToast> first = controller->current();
        scheduler->advance(200ms);
        AppToast::show(&window, c.message, c.title, c.type);
        AnimatedToast* second = controller->current();
        ASSERT_NE(second, first);
        EXPECT_TRUE(first->isRemoved());
        EXPECT_EQ(second->title(), c.title);
        EXPECT_EQ(second->message(), c.message);
        EXPECT_EQ(second->type(), c.type);
        EXPECT_EQ(visibleToasts(), QList<AnimatedToast*>{second});
        // Long enough for the display time and the exit to pass, so the next round's first toast
        // is not taken for a repeat.
        scheduler->advance(5s);
        flushDeletes();
    }
}

// The exit is timed from the first tap: 200 + 99 = 299 ms after it the toast is still there, and
// at 300 ms it is gone. A second tap that restarted the exit would make this later.
TEST_F(AppToastTest, ATapStartsTheExitAndASecondTapChangesNothing) {
    show(QStringLiteral("copiedToClipboard"));
    AnimatedToast* toast = controller->current();
    toast->finishAnimation();
    int removed = 0;
    QObject::connect(toast, &AnimatedToast::removed, [&removed] { ++removed; });
    scheduler->advance(1000ms);

    QTest::mouseClick(toast, Qt::LeftButton, {}, kCardPoint.toPoint());
    EXPECT_TRUE(toast->isDismissing());
    EXPECT_EQ(controller->current(), nullptr);
    scheduler->advance(200ms);
    QTest::mouseClick(toast, Qt::LeftButton, {}, kCardPoint.toPoint());
    scheduler->advance(99ms);
    EXPECT_EQ(removed, 0);
    scheduler->advance(1ms);
    EXPECT_EQ(removed, 1);
    // The self-dismissal timer went with the tap.
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

// Speed is distance over time. Forty pixels up in 100 ms is 400 pixels a second and dismisses; in
// 800 ms it is 50 and does not. Twenty in 200 ms is exactly 100, which is not enough, so the limit
// itself is excluded.
TEST_F(AppToastTest, OnlyAQuickUpwardFlickDismisses) {
    struct Case {
        const char* name;
        qreal dy;
        quint64 durationMs;
        bool dismisses;
    };
    // The press and the release of the second case carry the same time stamp, so the speed must
    // not depend on dividing by a duration above zero.
    for (const Case& c : {Case{"fast up", -40, 100, true}, Case{"instant up", -30, 0, true},
                          Case{"slow up", -40, 800, false}, Case{"exactly the speed", -20, 200, false},
                          Case{"fast down", 40, 100, false}, Case{"sideways", 0, 100, false}}) {
        SCOPED_TRACE(c.name);
        // The case name serves as the message, which keeps the toasts distinct from round to
        // round.
        show(QString::fromLatin1(c.name));
        AnimatedToast* toast = controller->current();
        toast->finishAnimation();
        // Starts 30 pixels lower so that an upward drag of 40 still ends on the card, 10 pixels
        // below its top edge.
        const QPointF start = kCardPoint + QPointF(0, 30);
        // A case without vertical movement is dragged 60 pixels sideways instead, so that it is a
        // drag and not a tap.
        const QPointF end = start + QPointF(c.dy == 0 ? 60 : 0, c.dy);
        sendToastMouse(toast, QEvent::MouseButtonPress, start, 1000);
        sendToastMouse(toast, QEvent::MouseMove, (start + end) / 2, 1000 + c.durationMs / 2);
        sendToastMouse(toast, QEvent::MouseButtonRelease, end, 1000 + c.durationMs);
        EXPECT_EQ(toast->isDismissing(), c.dismisses);
        EXPECT_EQ(controller->current() == nullptr, c.dismisses);
        scheduler->advance(5s);
        flushDeletes();
    }
}

TEST_F(AppToastTest, ANewToastAppearsWhileTheOldOneIsLeavingAndTapsOnTheOldOneLeaveItAlone) {
    show(QStringLiteral("first"));
    AnimatedToast* old = controller->current();
    old->finishAnimation();
    int oldRemoved = 0;
    QObject::connect(old, &AnimatedToast::removed, [&oldRemoved] { ++oldRemoved; });
    // Starts the animated exit, unlike a replacement, which removes the old toast at once. That is
    // what allows two cards to be visible together.
    controller->dismissCurrent();
    scheduler->advance(100ms);

    show(QStringLiteral("second"), ToastType::warning);
    AnimatedToast* fresh = controller->current();
    ASSERT_NE(fresh, old);
    EXPECT_FALSE(old->isRemoved());
    EXPECT_EQ(visibleToasts().size(), 2);
    // The leaving card's taps must not take the new toast away.
    QTest::mouseClick(old, Qt::LeftButton, {}, kCardPoint.toPoint());
    EXPECT_EQ(controller->current(), fresh);
    EXPECT_FALSE(fresh->isDismissing());

    // With the 100 ms before the second toast this makes 300 ms, the full exit of the old one. The
    // click in between neither shortened nor restarted it.
    scheduler->advance(200ms);
    EXPECT_EQ(oldRemoved, 1);
    EXPECT_EQ(visibleToasts(), QList<AnimatedToast*>{fresh});
}

// The overlay argument decides the parent, both when the context is a widget outside the window
// and when it is null.
TEST_F(AppToastTest, AnExplicitOverlayIsUsedWhateverTheContext) {
    QWidget detached; // never shown, in no window but its own
    AppToast::show(&detached, QStringLiteral("peerRevoked"), QStringLiteral("Pairing"), ToastType::warning, &window);
    AnimatedToast* toast = controller->current();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->parentWidget(), &window);
    EXPECT_TRUE(toast->isVisible());

    AppToast::show(nullptr, QStringLiteral("syncFinished"), QStringLiteral("Sync"), ToastType::success, &window);
    EXPECT_EQ(controller->current()->parentWidget(), &window);
}

TEST_F(AppToastTest, WithNowhereToShowNothingHappens) {
    test::LogCapture logs;
    QWidget* previous = QApplication::activeWindow();
    // With no context, no overlay and no active window there is nothing left to show the toast in.
    // The previous active window is put back right after the call.
    QApplication::setActiveWindow(nullptr);
    AppToast::show(nullptr, QStringLiteral("copiedToClipboard"), QStringLiteral("Done"), ToastType::success);
    QApplication::setActiveWindow(previous);
    EXPECT_EQ(controller->current(), nullptr);
    EXPECT_EQ(logs.withMessage(QStringLiteral("No window to show a toast in")).size(), 1);
    // Not shown, so not remembered: the same toast with a window shows at once.
    show(QStringLiteral("copiedToClipboard"));
    EXPECT_NE(controller->current(), nullptr);
}

// The sheet is added to the same window after the toast, and would cover it if the toast were not
// raised again.
TEST_F(AppToastTest, StaysAboveASheetOpenedAfterIt) {
    // The sheet takes its time from the same fake scheduler. The service keeps it statically, so
    // it is cleared at the end of the test.
    BottomSheetService::setScheduler(scheduler);
    show(QStringLiteral("copiedToClipboard"));
    AnimatedToast* toast = controller->current();
    toast->finishAnimation();
    BottomSheet* sheet = BottomSheetService::openCustomBottomSheet(&window, new QLabel(QStringLiteral("Options")));
    sheet->finishAnimation();
    test::drainEventLoop();
    // Qt draws later children over earlier ones, so the last child is the topmost.
    EXPECT_EQ(window.children().last(), toast);
    test::saveGrab(&window, QStringLiteral("toast_over_bottom_sheet"));
    BottomSheetService::setScheduler(nullptr);
}

// The 480 limit includes 16 pixels of margin on each side, which leaves a card of 448. A 400 wide
// window leaves 400 - 32 = 368. In the 1280 wide window the card starts at (1280 - 448) / 2 = 416.
TEST_F(AppToastTest, CardIsAtMost480WideWithItsMarginsAtTheTopCentre) {
    struct Case {
        int windowWidth;
        int cardWidth;
    };
    for (const Case& c : {Case{1280, 448}, Case{480, 448}, Case{400, 368}}) {
        SCOPED_TRACE(c.windowWidth);
        window.resize(c.windowWidth, 720);
        show(QStringLiteral("toast %1").arg(c.windowWidth));
        AnimatedToast* toast = controller->current();
        toast->finishAnimation();
        const QRect card = toast->cardGeometry();
        EXPECT_EQ(card.width(), c.cardWidth);
        EXPECT_EQ(card.top(), AnimatedToast::kTopMargin);
        EXPECT_EQ(card.left(), (c.windowWidth - c.cardWidth) / 2);
        // The widget is larger than its card by the shadow margin on every side, so its own
        // geometry is not where the card appears.
        EXPECT_EQ(toast->geometry(), card.adjusted(-AnimatedToast::kShadowMargin, -AnimatedToast::kShadowMargin,
                                                   AnimatedToast::kShadowMargin, AnimatedToast::kShadowMargin));
    }
}

// A screen as the application shows one: an app bar with a back button over a page of buttons.
struct ScreenWithAppBar {
    QWidget window;
    SvgIconButton* back = nullptr;
    BaseAppBar* bar = nullptr;
    QPushButton* underToast = nullptr;
    int backPresses = 0;
    int pagePresses = 0;

    explicit ScreenWithAppBar(int barHeight) {
        window.resize(1280, 720);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The lambda counts into this object, so the struct has to stay where it is while the
        // button lives.
        back = new SvgIconButton(24, QStringLiteral("assets/icons/chevron-left.svg"), [this] { ++backPresses; });
        back->setAccessibleName(QStringLiteral("Back"));
        BaseAppBar::Options options;
        options.leading = back;
        options.title = new QLabel(QStringLiteral("Pump station 4"));
        options.toolbarHeight = barHeight;
        bar = new BaseAppBar(options, &window);
        column->addWidget(bar);
        auto* page = new QWidget(&window);
        column->addWidget(page, 1);
        // A control right beside where the card stands, under its shadow.
        underToast = new QPushButton(QStringLiteral("Add child"), page);
        QObject::connect(underToast, &QPushButton::clicked, [this] { ++pagePresses; });
        window.show();
        // Layout and window creation must be complete before tests read positions or click through
        // the window handle.
        test::drainEventLoop();
    }

    // A press and release as the window system delivers them: to whatever is under the point.
    void click(QPoint inWindow) { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, inWindow); }
};

// The toast has to find the bar's height in the window it is shown in, so two heights are tried:
// the card's top lies at 48 or 68 plus the usual top margin.
TEST_F(AppToastTest, TheCardStandsBelowTheScreensAppBarWhoseButtonsStayUsable) {
    for (const int barHeight : {48, 68}) {
        SCOPED_TRACE(barHeight);
        ScreenWithAppBar screen(barHeight);
        // A text of its own per round: the same toast twice in a row is shown once.
        AppToast::show(&screen.window, QStringLiteral("Node copied (%1)").arg(barHeight), QStringLiteral("Done"),
                       ToastType::success);
        AnimatedToast* toast = controller->current();
        ASSERT_NE(toast, nullptr);
        toast->finishAnimation();
        EXPECT_EQ(toast->cardGeometry().top(), barHeight + AnimatedToast::kTopMargin);
        // Checked with the whole widget and not just the card, since the shadow margin could
        // otherwise reach over the back button.
        EXPECT_FALSE(
            toast->geometry().intersects(QRect(screen.back->mapTo(&screen.window, QPoint(0, 0)), screen.back->size())));
        screen.click(screen.back->mapTo(&screen.window, screen.back->rect().center()));
        EXPECT_EQ(screen.backPresses, 1);
        EXPECT_EQ(controller->current(), toast);
        test::saveGrab(&screen.window, QStringLiteral("toast_below_app_bar_%1").arg(barHeight));
        // The screen is destroyed at the end of each round, so its toast is taken down first and
        // the controller is left without a current one.
        controller->removeImmediately();
    }
}

TEST_F(AppToastTest, ClicksBesideTheCardReachWhatLiesUnderItAndOnlyTheCardTakesThem) {
    ScreenWithAppBar screen(48);
    AppToast::show(&screen.window, QStringLiteral("Node copied"), QStringLiteral("Done"), ToastType::success);
    AnimatedToast* toast = controller->current();
    toast->finishAnimation();
    const QRect card = toast->cardGeometry();
    // The page's button sits under the toast's shadow, just left of the card.
    const QRect shadow = toast->geometry();
    // The wanted rectangle is in window coordinates, as wide as the shadow margin and 30 high. A
    // child's geometry is relative to its parent, so the page's offset in the window is
    // subtracted.
    screen.underToast->setGeometry(
        QRect(QPoint(shadow.left(), card.top()), QSize(card.left() - shadow.left(), 30))
            .translated(-screen.underToast->parentWidget()->mapTo(&screen.window, QPoint(0, 0))));
    // The button is lifted within its page and the toast within the window, so the toast lies on
    // top and the click has to pass through its margin.
    screen.underToast->raise();
    toast->raise();
    // Three pixels into the toast's widget is inside the shadow but left of the card, which the
    // two assertions confirm before the click.
    const QPoint beside(shadow.left() + 3, card.top() + 10);
    ASSERT_TRUE(shadow.contains(beside));
    ASSERT_FALSE(card.contains(beside));
    screen.click(beside);
    EXPECT_EQ(screen.pagePresses, 1);
    EXPECT_FALSE(toast->isDismissing());
    // On the card, the click is the card's: it sends the toast away.
    screen.click(card.center());
    EXPECT_EQ(screen.pagePresses, 1);
    EXPECT_TRUE(toast->isDismissing());
}

// A screen reader meets the toast as a notification whose name is the title and whose description
// is the message. Its press action must have the same effect as a tap.
TEST_F(AppToastTest, TheToastIsANamedNoticeThatAssistiveTechnologyCanDismiss) {
    show(QStringLiteral("The photo is still there."), ToastType::error, QStringLiteral("Photo not deleted"));
    AnimatedToast* toast = controller->current();
    toast->finishAnimation();
    const QList<test::AccessibleNode> nodes = test::accessibleTree(toast);
    ASSERT_FALSE(nodes.isEmpty());
    EXPECT_EQ(nodes.first().role, QAccessible::Notification);
    EXPECT_EQ(nodes.first().name, QStringLiteral("Photo not deleted"));
    EXPECT_EQ(test::unnamedControls(nodes), QStringList());
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(toast);
    EXPECT_EQ(face->text(QAccessible::Description), QStringLiteral("The photo is still there."));
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(toast->isDismissing());
    EXPECT_EQ(controller->current(), nullptr);
}

TEST_F(AppToastTest, EntersFromAboveAndAVeryLongMessageStaysInsideTheWindow) {
    show(QString(5000, QLatin1Char('x')), ToastType::error, QStringLiteral("Storage"));
    AnimatedToast* toast = controller->current();
    EXPECT_EQ(toast->progress(), 0);
    // The card's top is the widget's top plus the shadow margin. At progress 0 it has to lie above
    // its resting place.
    EXPECT_LT(toast->geometry().top() + AnimatedToast::kShadowMargin, AnimatedToast::kTopMargin);
    toast->finishAnimation();
    EXPECT_EQ(toast->progress(), 1);
    // The 5000 characters contain no spaces to break at, yet the card must keep the same margin at
    // the bottom of the window as at the top.
    EXPECT_LE(toast->cardGeometry().bottom(), window.height() - AnimatedToast::kTopMargin);
}

// After the clock goes back an hour the elapsed time is negative, which is less than a second. It
// must not count as a recent repeat, or the toast would stay hidden until the clock caught up.
TEST_F(AppToastTest, AClockSetBackDoesNotSwallowTheSameToast) {
    show(QStringLiteral("copiedToClipboard"));
    AnimatedToast* first = controller->current();
    scheduler->wallClock()->advance(-std::chrono::hours(1));
    show(QStringLiteral("copiedToClipboard"));
    EXPECT_NE(controller->current(), first);
}

// These joined parts decide whether two toasts are the same, so a change in any of them makes a
// different toast. The icon paths are also checked against the assets that can be loaded.
TEST_F(AppToastTest, SignatureJoinsTypeTitleAndMessage) {
    EXPECT_EQ(AppToastController::signature(ToastType::warning, QStringLiteral("Title"), QStringLiteral("Body")),
              QStringLiteral("warning|Title|Body"));
    EXPECT_EQ(toastTypeIconPath(ToastType::success), QStringLiteral("assets/icons/success-circle.svg"));
    EXPECT_EQ(toastTypeIconPath(ToastType::warning), QStringLiteral("assets/icons/alert-triangle.svg"));
    EXPECT_EQ(toastTypeIconPath(ToastType::error), QStringLiteral("assets/icons/error-circle.svg"));
    for (const ToastType type : {ToastType::success, ToastType::warning, ToastType::error}) {
        EXPECT_TRUE(AssetIcon::isAvailable(toastTypeIconPath(type))) << toastTypeName(type).toStdString();
    }
}

// Saves a picture of each type and checks nothing itself. The entrance is finished first so that
// the card is at rest in the picture, and each toast replaces the one before.
TEST_F(AppToastTest, GrabsOfEachType) {
    struct Case {
        ToastType type;
        QString title;
        QString message;
    };
    for (const Case& c :
         {Case{ToastType::success, QStringLiteral("Copied"), QStringLiteral("The node was copied to the clipboard.")},
          Case{ToastType::warning, QStringLiteral("Storage folder"),
               QStringLiteral("The storage folder changed. Check where your photos are kept.")},
          Case{ToastType::error, QStringLiteral("Sync failed"),
               QStringLiteral("The other device could not be reached.")}}) {
        AppToast::show(&window, c.message, c.title, c.type);
        controller->current()->finishAnimation();
        test::saveGrab(&window, QStringLiteral("toast_%1").arg(toastTypeName(c.type)));
    }
}

} // namespace
} // namespace tovrin
