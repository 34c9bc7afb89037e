/*
 * Drives bottom sheets opened over a real window and checks their geometry, their ways of closing,
 * focus, ownership and the title bar. Sheets are opened through the service, which the fixture
 * gives a fake scheduler, so a closing slide ends only when a test advances that scheduler. The
 * opening slide is instead cut short with finishAnimation(). Closing has separate stages that the
 * tests rely on: dismissal marks the sheet as closing, the end of the slide finishes it and
 * completes the wait, and the widget itself is deleted later, once deferred deletes are flushed.
 */
#include "core/presentation/bottom_sheet/asset_icon.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Content of a fixed height, with a field and a button so that focus has somewhere to go.
QWidget* makeContent(int height, const QString& text = QStringLiteral("Sheet content")) {
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("testSheetContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 8, 16, 24);
    layout->addWidget(new BottomSheetTitle(QStringLiteral("Node options")));
    auto* label = new QLabel(text);
    // The label takes what the margins, the title and the two 40 pixel rows leave. For a height of
    // 200 that is 200 - 32 - 80 = 88, less the title's height. It stops at 0, so a very small
    // request gives content taller than asked for.
    label->setMinimumHeight(std::max(0, height - 8 - 24 - BottomSheetTitle::kHeight - 2 * 40));
    layout->addWidget(label);
    auto* field = new QLineEdit();
    field->setObjectName(QStringLiteral("contentField"));
    field->setFixedHeight(40);
    layout->addWidget(field);
    auto* button = new QPushButton(QStringLiteral("Go"));
    button->setObjectName(QStringLiteral("contentButton"));
    button->setFixedHeight(40);
    layout->addWidget(button);
    // The sum above has no gaps between rows in it, so the layout must add none.
    layout->setSpacing(0);
    return content;
}

void sendSheetMouse(QWidget* target, QEvent::Type type, QPointF position, Qt::MouseButtons buttons) {
    // A move event has no button of its own that caused it; the held ones are passed in buttons.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, target->mapToGlobal(position), button, buttons, Qt::NoModifier);
    // Delivered straight to the target, without looking up which child lies under the position.
    // Points over the panel therefore still reach the sheet's own handlers.
    QApplication::sendEvent(target, &event);
}

using test::flushDeletes;

class BottomSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any sheet is opened, since the service is shared by the whole process;
        // TearDown takes it away again.
        BottomSheetService::setScheduler(scheduler);
        window.setObjectName(QStringLiteral("testWindow"));
        window.resize(1280, 720);
        auto* layout = new QVBoxLayout(&window);
        underneath = new QLineEdit(&window);
        underneath->setObjectName(QStringLiteral("underneathField"));
        layout->addWidget(underneath);
        layout->addStretch(1);
        window.show();
        // Focus is only given out within the active window, and the focus tests need the field
        // below to hold it before a sheet opens.
        QApplication::setActiveWindow(&window);
        underneath->setFocus();
    }
    void TearDown() override {
        BottomSheetService::setScheduler(nullptr);
        flushDeletes();
    }

    BottomSheet* open(int contentHeight = 200) {
        BottomSheet* sheet = BottomSheetService::openCustomBottomSheet(underneath, makeContent(contentHeight));
        // Jumps to the end of the opening slide, so that callers see the panel at its final place.
        sheet->finishAnimation();
        return sheet;
    }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    QWidget window;
    QLineEdit* underneath = nullptr;
};

TEST_F(BottomSheetTest, PanelIsAtMost480WideAtTheBottomCentre) {
    struct Case {
        int windowWidth;
        int panelWidth;
    };
    for (const Case& c : {Case{1280, 480}, Case{1000, 480}, Case{480, 480}, Case{400, 400}}) {
        SCOPED_TRACE(c.windowWidth);
        window.resize(c.windowWidth, 720);
        BottomSheet* sheet = open(200);
        EXPECT_EQ(sheet->geometry(), window.rect());
        const QRect panel = sheet->panel()->geometry();
        EXPECT_EQ(panel.width(), c.panelWidth);
        // Centred: 1280 gives (1280 - 480) / 2 = 400, while at 480 and below the panel fills the
        // width and starts at 0.
        EXPECT_EQ(panel.left(), (c.windowWidth - c.panelWidth) / 2);
        // QRect::bottom() is the last row inside the rectangle, hence 719 for a window 720 high.
        EXPECT_EQ(panel.bottom(), 719);
        EXPECT_GE(panel.height(), 200);
        EXPECT_LT(panel.height(), 720);
        test::saveGrab(&window, QStringLiteral("bottom_sheet_custom_%1").arg(c.windowWidth));
        // Closes this sheet fully before the next width is tried, so that sheets do not pile up
        // over the window.
        sheet->dismiss();
        scheduler->advance(BottomSheet::kCloseDuration);
    }
}

TEST_F(BottomSheetTest, PanelNeverGrowsTallerThanTheWindowAndFollowsItsResizes) {
    BottomSheet* sheet = open(2000);
    // The content asks for 2000, but the panel stops at the window's 720 and so starts at row 0.
    EXPECT_EQ(sheet->panel()->geometry(), QRect(400, 0, 480, 720));
    window.resize(900, 500);
    EXPECT_EQ(sheet->geometry(), QRect(0, 0, 900, 500));
    // The new left edge is (900 - 480) / 2 = 210, and the height is cut again to the new 500.
    EXPECT_EQ(sheet->panel()->geometry(), QRect(210, 0, 480, 500));
}

TEST_F(BottomSheetTest, SlidesUpFromBelowTheWindow) {
    // Opened without the fixture's helper, which would skip the starting position checked here.
    BottomSheet* sheet = BottomSheetService::openCustomBottomSheet(underneath, makeContent(200));
    EXPECT_EQ(sheet->progress(), 0);
    // Row 720 is the first one below the window, so none of the panel shows yet.
    EXPECT_EQ(sheet->panel()->geometry().top(), 720);
    sheet->finishAnimation();
    EXPECT_EQ(sheet->progress(), 1);
    EXPECT_EQ(sheet->panel()->geometry().bottom(), 719);
}

// Every way out closes the sheet after its 280 ms slide, completes the opener's wait and deletes it.
TEST_F(BottomSheetTest, EveryWayOutClosesAfterTheClosingSlide) {
    struct Case {
        const char* name;
        std::function<void(BottomSheet*)> leave;
    };
    const std::vector<Case> cases = {
        {"barrier", [](BottomSheet* s) { QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(20, 20)); }},
        {"escape in the field",
         [](BottomSheet* s) {
             QTest::keyClick(s->findChild<QLineEdit*>(QStringLiteral("contentField")), Qt::Key_Escape);
         }},
        {"escape on the sheet", [](BottomSheet* s) { QTest::keyClick(s, Qt::Key_Escape); }},
        {"x button",
         [](BottomSheet* s) {
             QTest::mouseClick(s->findChild<QAbstractButton*>(QStringLiteral("bottomSheetCloseButton")),
                               Qt::LeftButton);
         }},
        {"downward drag",
         [](BottomSheet* s) {
             // Halfway across the 480 wide panel and 60 below its top edge, so the press lands on
             // the panel and not on the barrier.
             const QPoint start = s->panel()->geometry().topLeft() + QPoint(240, 60);
             sendSheetMouse(s, QEvent::MouseButtonPress, start, Qt::LeftButton);
             sendSheetMouse(s, QEvent::MouseMove, start + QPoint(0, 60), Qt::LeftButton);
             sendSheetMouse(s, QEvent::MouseMove, start + QPoint(0, 150), Qt::LeftButton);
             // The total pull is 150 pixels. The release reports no held buttons, because the left
             // one has just been let go.
             sendSheetMouse(s, QEvent::MouseButtonRelease, start + QPoint(0, 150), Qt::NoButton);
         }},
        {"dismiss", [](BottomSheet* s) { s->dismiss(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<BottomSheet> sheet = open(200);
        bool closed = false;
        // The task and the flag are passed as parameters because a coroutine keeps its parameters
        // in its own frame. Captures would belong to the temporary lambda, which is gone at the
        // end of this statement while the coroutine is still waiting.
        auto waiter = [](QCoro::Task<void> task, bool& done) -> QCoro::Task<void> {
            co_await std::move(task);
            done = true;
        }(sheet->closed(), closed);
        c.leave(sheet);
        ASSERT_TRUE(sheet->isClosing());
        // One millisecond short of the end, to show that neither the sheet nor the waiter finishes
        // early.
        scheduler->advance(BottomSheet::kCloseDuration - 1ms);
        EXPECT_FALSE(closed);
        EXPECT_FALSE(sheet->isFinished());
        scheduler->advance(1ms);
        EXPECT_TRUE(sheet->isFinished());
        EXPECT_TRUE(closed);
        // The sheet outlives its own finish, which is why it could still be asked above; only this
        // call lets the pending deletion happen.
        flushDeletes();
        EXPECT_TRUE(sheet.isNull());
    }
}

TEST_F(BottomSheetTest, PressesOnThePanelAndShortDragsKeepItOpen) {
    BottomSheet* sheet = open(300);
    const QPoint inside = sheet->panel()->geometry().topLeft() + QPoint(240, 70);
    QTest::mouseClick(sheet, Qt::LeftButton, {}, inside);
    EXPECT_FALSE(sheet->isClosing());

    const qreal height = sheet->panel()->height();
    sendSheetMouse(sheet, QEvent::MouseButtonPress, inside, Qt::LeftButton);
    sendSheetMouse(sheet, QEvent::MouseMove, inside + QPointF(0, height / 4), Qt::LeftButton);
    // Progress falls by the share of the panel's height that was dragged: 1 - 1/4 = 0.75. The
    // tolerance allows for rounding.
    EXPECT_NEAR(sheet->progress(), 0.75, 0.01);
    sendSheetMouse(sheet, QEvent::MouseButtonRelease, inside + QPointF(0, height / 4), Qt::NoButton);
    EXPECT_FALSE(sheet->isClosing());
    // The release let the panel slide back up; this ends that slide, and progress must be whole
    // again.
    sheet->finishAnimation();
    EXPECT_EQ(sheet->progress(), 1);

    // A drag that starts on the barrier is not a drag of the sheet, and ends on the panel: no close.
    sendSheetMouse(sheet, QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton);
    sendSheetMouse(sheet, QEvent::MouseButtonRelease, inside, Qt::NoButton);
    EXPECT_FALSE(sheet->isClosing());
}

TEST_F(BottomSheetTest, ASecondDismissDoesNotRestartTheSlide) {
    BottomSheet* sheet = open();
    int finished = 0;
    QObject::connect(sheet, &BottomSheet::finished, [&finished] { ++finished; });
    sheet->dismiss();
    scheduler->advance(200ms);
    sheet->dismiss();
    QTest::keyClick(sheet, Qt::Key_Escape);
    // 200 + 80 makes the 280 ms of the first dismissal. Had the second dismissal or Escape
    // restarted the slide, it would end only at 480 ms and the count would still be 0.
    scheduler->advance(80ms);
    EXPECT_EQ(finished, 1);
    // Long enough for a second slide to have ended, had one been started.
    scheduler->advance(1000ms);
    EXPECT_EQ(finished, 1);
}

TEST_F(BottomSheetTest, OpensWithFocusInsideAndGivesItBackWhenClosed) {
    BottomSheet* sheet = open();
    auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("contentField"));
    EXPECT_EQ(QApplication::focusWidget(), field);

    // Tab goes round within the sheet and never reaches the window beneath.
    for (int i = 0; i < 6; ++i) {
        // The focus widget is read afresh on each round, since every Tab moves it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), underneath);
        EXPECT_EQ(BottomSheet::of(QApplication::focusWidget()), sheet);
    }

    sheet->dismiss();
    scheduler->advance(BottomSheet::kCloseDuration);
    EXPECT_EQ(QApplication::focusWidget(), underneath);
}

// A choice that closes its sheet and opens the next: the closing one does not take the focus back from
// the new one when its slide ends, and the new one gives it back to where the first took it from.
TEST_F(BottomSheetTest, ASheetOpenedWhileAnotherClosesKeepsTheFocusAndGivesItBackBeneath) {
    BottomSheet* first = open();
    first->dismiss();
    // The helper finishes only the new sheet's opening slide; the first sheet is still sliding out
    // beneath it.
    BottomSheet* second = open();
    auto* field = second->findChild<QLineEdit*>(QStringLiteral("contentField"));
    ASSERT_EQ(QApplication::focusWidget(), field);
    scheduler->advance(BottomSheet::kCloseDuration);
    flushDeletes();
    EXPECT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Seal ring"));
    EXPECT_EQ(field->text(), QStringLiteral("Seal ring"));
    EXPECT_EQ(underneath->text(), QString());

    second->dismiss();
    scheduler->advance(BottomSheet::kCloseDuration);
    // The second sheet was opened while the first was on its way out, yet the focus must land in
    // the window's field and not on a widget of the deleted first sheet.
    EXPECT_EQ(QApplication::focusWidget(), underneath);
}

TEST_F(BottomSheetTest, TheWaitEndsWhenTheWindowGoesFirst) {
    auto* other = new QWidget();
    other->resize(800, 600);
    other->show();
    bool closed = false;
    auto waiter = [](QCoro::Task<void> task, bool& done) -> QCoro::Task<void> {
        co_await std::move(task);
        done = true;
    }(BottomSheetService::showCustomBottomSheet(other, makeContent(100)), closed);
    // Deleting the window takes the sheet, its child, with it before any dismissal, and the wait
    // must still complete or its caller would hang. The event loop is drained next because the
    // waiter may be resumed through it.
    delete other;
    test::drainEventLoop();
    EXPECT_TRUE(closed);
}

TEST_F(BottomSheetTest, WithoutAWindowNothingOpensAndTheWaitEndsAtOnce) {
    QPointer<QWidget> content = makeContent(100);
    QWidget* previous = QApplication::activeWindow();
    // With no opener and no active window there is nothing left to open the sheet in.
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(BottomSheetService::openCustomBottomSheet(nullptr, content), nullptr);
    // The service takes over the content even when it opens nothing, and deletes it at once, so
    // callers must not use it afterwards.
    EXPECT_TRUE(content.isNull());
    test::await(BottomSheetService::showCustomBottomSheet(nullptr, makeContent(100)));
    QApplication::setActiveWindow(previous);
}

TEST_F(BottomSheetTest, FindsTheSheetOfAWidgetAndTheTopmostOpenSheet) {
    BottomSheet* first = open();
    BottomSheet* second = open();
    EXPECT_EQ(BottomSheet::of(second->findChild<QLineEdit*>(QStringLiteral("contentField"))), second);
    EXPECT_EQ(BottomSheet::of(underneath), nullptr);
    EXPECT_EQ(BottomSheet::topmostIn(underneath), second);
    second->dismiss();
    // The scheduler has not been advanced, so the second sheet still exists and is sliding out. A
    // closing sheet no longer counts as open, and the one below becomes the topmost.
    EXPECT_EQ(BottomSheet::topmostIn(underneath), first);
    first->dismiss();
    EXPECT_EQ(BottomSheet::topmostIn(underneath), nullptr);
}

TEST_F(BottomSheetTest, TitleIsCutWithAnEllipsisWhenTooLong) {
    BottomSheetTitle title(QString(200, QLatin1Char('W')));
    title.resize(480, BottomSheetTitle::kHeight);
    EXPECT_TRUE(title.displayedTitle().endsWith(QChar(0x2026)));
    // Together with the ending this shows that text was really dropped, and not just an ellipsis
    // added to the full title.
    EXPECT_LT(title.displayedTitle().size(), 200);

    BottomSheetTitle shortTitle(QStringLiteral("Rename"));
    shortTitle.resize(480, BottomSheetTitle::kHeight);
    EXPECT_EQ(shortTitle.displayedTitle(), QStringLiteral("Rename"));
    EXPECT_EQ(shortTitle.sizeHint().height(), BottomSheetTitle::kHeight);
}

TEST_F(BottomSheetTest, TitleOutsideASheetOnlyReportsTheCloseRequest) {
    BottomSheetTitle title(QStringLiteral("Header"), &window);
    title.resize(480, BottomSheetTitle::kHeight);
    int requests = 0;
    QObject::connect(&title, &BottomSheetTitle::closeRequested, [&requests] { ++requests; });
    // With no sheet among the title's ancestors there is nothing to close, and the click only
    // sends the signal.
    QTest::mouseClick(title.closeButton(), Qt::LeftButton);
    EXPECT_EQ(requests, 1);
}

// A sheet opened from a dialog lies over the dialog: its x closes the sheet and leaves the dialog open.
TEST_F(BottomSheetTest, TheXOfASheetOverADialogClosesOnlyTheSheet) {
    QDialog dialog;
    dialog.resize(600, 500);
    auto* field = new QLineEdit(&dialog);
    dialog.show();
    int requests = 0;
    // The field decides where the sheet goes: its window is the dialog, so the sheet becomes a
    // child of the dialog and not of the fixture's window.
    QPointer<BottomSheet> sheet = BottomSheetService::openCustomBottomSheet(field, makeContent(200));
    sheet->finishAnimation();
    ASSERT_EQ(sheet->parentWidget(), &dialog);
    auto* title = sheet->findChild<BottomSheetTitle*>();
    ASSERT_NE(title, nullptr);
    QObject::connect(title, &BottomSheetTitle::closeRequested, [&requests] { ++requests; });

    QTest::mouseClick(title->closeButton(), Qt::LeftButton);
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(sheet->isClosing());
    EXPECT_TRUE(dialog.isVisible());
    scheduler->advance(BottomSheet::kCloseDuration);
    flushDeletes();
    EXPECT_TRUE(sheet.isNull());
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(BottomSheetTest, ACancelButtonInASheetOverADialogClosesOnlyTheSheet) {
    QDialog dialog;
    dialog.resize(600, 500);
    auto* field = new QLineEdit(&dialog);
    dialog.show();
    auto* content = makeContent(200);
    // Kept outside the layout; being a descendant of the content is enough for it to find its
    // sheet.
    auto* cancel = new CancelButton(content);
    QPointer<BottomSheet> sheet = BottomSheetService::openCustomBottomSheet(field, content);
    sheet->finishAnimation();
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(sheet->isClosing());
    scheduler->advance(BottomSheet::kCloseDuration);
    flushDeletes();
    EXPECT_TRUE(sheet.isNull());
    EXPECT_TRUE(dialog.isVisible());
    // A dialog that was never finished and one that was rejected both report 0, so it is the
    // visibility check above that tells them apart.
    EXPECT_EQ(dialog.result(), 0);
}

TEST_F(BottomSheetTest, MissingIconsDrawNothing) {
    // A path that does exist comes first, so that the refusals below cannot pass merely because
    // everything is refused.
    EXPECT_TRUE(AssetIcon::isAvailable(QStringLiteral("assets/icons/x.svg")));
    // A missing file, a path that climbs out of its folder, an empty path and an absolute one are
    // all reported as unavailable, and painting them must leave the image untouched.
    for (const QString& path : {QStringLiteral("assets/icons/no-such-icon.svg"), QStringLiteral("../etc/passwd"),
                                QString(), QStringLiteral("/abs/x.svg")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(AssetIcon::isAvailable(path));
        QImage image(24, 24, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        AssetIcon::paint(painter, QRectF(0, 0, 24, 24), path);
        // Painting is ended before the pixel is read, so that everything drawn has reached the
        // image.
        painter.end();
        EXPECT_EQ(image.pixel(12, 12), QColor(Qt::transparent).rgba());
    }
}

} // namespace
} // namespace tovrin
