/*
 * Checks how a list finds a row by its id, scrolls it into view and marks it for a while, with
 * time driven by hand through a fake scheduler. A small scrolling list stands in the window, and
 * the same scheduler goes to the list's mixin and to the frame around each row, so one advance
 * moves the looking, the scrolling, the marking and the fading together. The mixin holds the id
 * that is marked, while a frame holds what is drawn. The tests read both, along with the scroll
 * bar and the number of timers still active.
 */
#include "features/node_info/presentation/widgets/field_focus_highlight.h"
#include "features/node_info/presentation/widgets/field_focus_mixin.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// A row's full height, frame included: the label is made shorter by the two borders. With no
// spacing or margins, the top of row n lies at n * 60, which the expected offsets rely on.
constexpr int kRowHeight = 60;

// A list as the node-details tabs build one: rows in a scrolling column, each in a keyed frame.
class FocusTestList final : public QWidget, public FieldFocusMixin {
public:
    // Bases are set up before members, so the mixin gets the scheduler before the parameter is
    // moved into m_scheduler. Swapping the two uses would need care, as the parameter is empty
    // after the move.
    FocusTestList(std::shared_ptr<Scheduler> scheduler, QWidget* parent = nullptr)
        : QWidget(parent), FieldFocusMixin(this, scheduler), m_scheduler(std::move(scheduler)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_area = new QScrollArea(this);
        m_area->setWidgetResizable(true);
        m_area->setFrameShape(QFrame::NoFrame);
        m_content = new QWidget;
        m_rows = new QVBoxLayout(m_content);
        m_rows->setContentsMargins(0, 0, 0, 0);
        m_rows->setSpacing(0);
        // The stretch stays the last item and takes up spare height, so a short list keeps its
        // rows together at the top. New rows go in just before it, at count() - 1.
        m_rows->addStretch(1);
        m_area->setWidget(m_content);
        layout->addWidget(m_area);
    }

    // Numbering starts at 0 on each call, so a second call on the same list would repeat the ids,
    // and a lookup by name would then find just one of the two frames.
    void addRows(int count) {
        for (int i = 0; i < count; ++i) {
            const QString id = rowId(i);
            auto* label = new QLabel(QStringLiteral("Parameter %1").arg(i));
            label->setFixedHeight(kRowHeight - 2 * FieldFocusHighlight::kBorderWidth);
            // The frame takes the current mark state when it is built, so a row created while its
            // id is already marked starts out marked.
            auto* frame = new FieldFocusHighlight(focusKeyFor(id), label, 8, isFieldHighlighted(id), m_scheduler);
            m_rows->insertWidget(m_rows->count() - 1, frame);
        }
        // Lays the rows out at once and delivers the pending events, so that positions and the
        // scroll range are up to date when a test reads them or asks for a focus straight away.
        m_rows->activate();
        QCoreApplication::sendPostedEvents();
    }

    static QString rowId(int index) { return QStringLiteral("row-%1").arg(index); }
    FieldFocusHighlight* frame(int index) const { return focusKeyForConst(rowId(index)); }
    QScrollArea* area() const { return m_area; }
    int highlightChanges() const { return m_changes; }

protected:
    // Counts changes in both directions: a mark that comes and goes adds 2.
    void fieldHighlightChanged() override { ++m_changes; }

private:
    // Finds the frame by its object name, for example "fieldFocusHighlight_row-25". The result is
    // null for a row that has not been added, so call addRows before frame().
    FieldFocusHighlight* focusKeyForConst(const QString& id) const {
        return m_content->findChild<FieldFocusHighlight*>(QStringLiteral("fieldFocusHighlight_") + id);
    }

    std::shared_ptr<Scheduler> m_scheduler;
    QScrollArea* m_area;
    QWidget* m_content;
    QVBoxLayout* m_rows;
    int m_changes = 0;
};

class FieldFocusTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 300);
        layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        list = makeList();
        window.show();
        QCoreApplication::sendPostedEvents();
    }

    // The new list shares the window with the one already there until that one is taken out. The
    // window owns both as their parent, and deleting a list by hand also detaches it from the
    // window.
    FocusTestList* makeList() {
        auto* made = new FocusTestList(scheduler, &window);
        layout->addWidget(made);
        made->show();
        QCoreApplication::sendPostedEvents();
        return made;
    }

    // Where the list must come to rest for the row: its top a tenth of the free height below the top
    // of the visible area, as far as the content allows.
    static int expectedOffset(FocusTestList* list, int index) {
        // With a 300 px viewport, 40 rows and an alignment of 0.1, row 25 gives 1500 - 240 * 0.1 =
        // 1476. Row 0 gives -24, raised to 0, and row 39 gives 2316, lowered to the maximum of
        // 2400 - 300 = 2100.
        QScrollBar* bar = list->area()->verticalScrollBar();
        const int viewport = list->area()->viewport()->height();
        const double wanted = index * kRowHeight - (viewport - kRowHeight) * FieldFocusMixin::kScrollAlignment;
        return std::clamp(static_cast<int>(std::lround(wanted)), bar->minimum(), bar->maximum());
    }

    // Declared before the window, so the window and the lists in it are destroyed first, while the
    // scheduler still exists.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    QWidget window;
    QVBoxLayout* layout = nullptr;
    FocusTestList* list = nullptr;
};

// The first look happens inside focusField itself and the next ones follow 90 ms apart, so the
// third falls at 180 ms. The rows are added at 140 ms, too late for the second look.
TEST_F(FieldFocusTest, ARowLaidOutOnlyAtTheThirdLookIsScrolledToAndMarked) {
    list->focusField(FocusTestList::rowId(25));
    EXPECT_EQ(list->focusLookCount(), 1);
    scheduler->advance(90ms);
    EXPECT_EQ(list->focusLookCount(), 2);
    // The rows arrive between the second and the third look.
    scheduler->advance(50ms);
    list->addRows(40);
    scheduler->advance(40ms);
    EXPECT_EQ(list->focusLookCount(), 3);
    EXPECT_TRUE(list->isFieldHighlighted(FocusTestList::rowId(25)));
    EXPECT_TRUE(list->frame(25)->isHighlighted());
    EXPECT_FALSE(list->frame(24)->isHighlighted());
    EXPECT_TRUE(list->isFocusScrolling());

    QScrollBar* bar = list->area()->verticalScrollBar();
    const int target = expectedOffset(list, 25);
    // A target strictly between the ends shows that the alignment decided the offset and not the
    // clamping.
    ASSERT_GT(target, bar->minimum());
    ASSERT_LT(target, bar->maximum());
    // Half of the 400 ms scroll, so the bar must be on its way but not yet there.
    scheduler->advance(200ms);
    EXPECT_GT(bar->value(), 0);
    EXPECT_LT(bar->value(), target);
    scheduler->advance(200ms);
    EXPECT_EQ(bar->value(), target);
    EXPECT_FALSE(list->isFocusScrolling());
    // The row's top sits a tenth of the free height below the top of the visible area.
    const int rowTop = list->frame(25)->mapTo(list->area()->viewport(), QPoint(0, 0)).y();
    EXPECT_NEAR(rowTop, (list->area()->viewport()->height() - kRowHeight) * 0.1, 1.0);
    EXPECT_DOUBLE_EQ(list->frame(25)->markOpacity(), 1.0);
    test::saveGrab(&window, QStringLiteral("node_info_field_focus_marked_row"));

    // Marked for 1800 ms from the moment it was found, then fading over 300 ms.
    scheduler->advance(1800ms - 400ms - 1ms);
    // The scroll used up 400 of the 1800 ms, so this is 1 ms before the mark ends.
    EXPECT_TRUE(list->frame(25)->isHighlighted());
    EXPECT_DOUBLE_EQ(list->frame(25)->markOpacity(), 1.0);
    scheduler->advance(1ms);
    // The id is cleared as soon as the time is up, while the frame goes on drawing the mark as it
    // fades. State and picture end at different moments.
    EXPECT_FALSE(list->isFieldHighlighted(FocusTestList::rowId(25)));
    EXPECT_EQ(list->highlightedFieldId(), std::nullopt);
    scheduler->advance(150ms);
    EXPECT_GT(list->frame(25)->markOpacity(), 0.0);
    EXPECT_LT(list->frame(25)->markOpacity(), 1.0);
    scheduler->advance(150ms);
    EXPECT_DOUBLE_EQ(list->frame(25)->markOpacity(), 0.0);
    EXPECT_EQ(list->focusLookCount(), 3);
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

TEST_F(FieldFocusTest, ScrollsAsFarAsTheContentAllows) {
    struct Case {
        int row;
        const char* where;
    };
    for (const Case& c : {Case{0, "first row: stays at the top"}, Case{1, "near the top: clamped to the top"},
                          Case{20, "middle"}, Case{39, "last row: clamped to the bottom"}}) {
        SCOPED_TRACE(c.where);
        // A list applies a focus just once, so each case needs a new one. The replacement is made
        // before the old list is deleted, and the fixture's pointer is moved over to it.
        FocusTestList* fresh = makeList();
        layout->removeWidget(list);
        delete list;
        list = fresh;
        list->addRows(40);
        list->focusField(FocusTestList::rowId(c.row));
        scheduler->advance(400ms);
        EXPECT_EQ(list->area()->verticalScrollBar()->value(), expectedOffset(list, c.row));
        EXPECT_TRUE(list->isFieldHighlighted(FocusTestList::rowId(c.row)));
        // Runs past the mark's 1800 ms and its 300 ms fade, so nothing from this case is still
        // going in the next.
        scheduler->advance(3s);
    }
    EXPECT_EQ(expectedOffset(list, 0), 0);
    EXPECT_EQ(expectedOffset(list, 39), list->area()->verticalScrollBar()->maximum());
}

// One look at once and 12 more at 90 ms steps: the last comes at 12 * 90 = 1080 ms. At 1079 ms
// there have been 12, and after the thirteenth no timer is left.
TEST_F(FieldFocusTest, AnIdThatMatchesNoRowIsLookedFor13TimesAndMarksNothing) {
    list->addRows(10);
    list->focusField(QStringLiteral("gone"));
    scheduler->advance(12 * 90ms - 1ms);
    EXPECT_EQ(list->focusLookCount(), 12);
    scheduler->advance(1ms);
    EXPECT_EQ(list->focusLookCount(), 13);
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    scheduler->advance(5s);
    EXPECT_EQ(list->focusLookCount(), 13);
    EXPECT_EQ(list->highlightedFieldId(), std::nullopt);
    EXPECT_EQ(list->highlightChanges(), 0);
    EXPECT_EQ(list->area()->verticalScrollBar()->value(), 0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(list->frame(i)->isHighlighted()) << i;
    }
}

// A missing id must not use up the list's single request, so a real id given later still works.
// The row already exists then, so it is found without any time passing.
TEST_F(FieldFocusTest, NoIdDoesNothingAndLeavesTheFocusToBeAskedFor) {
    list->addRows(10);
    list->focusField(std::nullopt);
    EXPECT_FALSE(list->isFocusRequested());
    EXPECT_EQ(list->focusLookCount(), 0);
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    list->focusField(FocusTestList::rowId(3));
    EXPECT_TRUE(list->isFieldHighlighted(FocusTestList::rowId(3)));
}

TEST_F(FieldFocusTest, TheFocusIsAppliedOncePerViewState) {
    list->addRows(40);
    list->focusField(FocusTestList::rowId(20));
    scheduler->advance(3s);
    // One change for the mark going on and one for it going off.
    ASSERT_EQ(list->highlightChanges(), 2);

    // Built again with the same list: neither a second focus nor a mark-only request does anything.
    list->area()->verticalScrollBar()->setValue(0);
    list->focusField(FocusTestList::rowId(20));
    list->highlightFieldNow(FocusTestList::rowId(20));
    scheduler->advance(3s);
    EXPECT_EQ(list->highlightChanges(), 2);
    EXPECT_EQ(list->focusLookCount(), 1);
    EXPECT_EQ(list->area()->verticalScrollBar()->value(), 0);

    // A new list (the table built afresh after a reload) asks again and marks the row again.
    FocusTestList* rebuilt = makeList();
    layout->removeWidget(list);
    delete list;
    list = rebuilt;
    list->addRows(40);
    list->focusField(FocusTestList::rowId(20));
    EXPECT_TRUE(list->isFieldHighlighted(FocusTestList::rowId(20)));
    scheduler->advance(400ms);
    EXPECT_EQ(list->area()->verticalScrollBar()->value(), expectedOffset(list, 20));
}

// Marking directly involves no look and no scroll, yet it uses up the same single request as
// focusField, which is why the later call leaves the look count at 0.
TEST_F(FieldFocusTest, HighlightFieldNowMarksWithoutScrolling) {
    list->addRows(40);
    list->highlightFieldNow(FocusTestList::rowId(30));
    EXPECT_TRUE(list->isFieldHighlighted(FocusTestList::rowId(30)));
    EXPECT_TRUE(list->frame(30)->isHighlighted());
    EXPECT_FALSE(list->isFocusScrolling());
    scheduler->advance(1799ms);
    EXPECT_TRUE(list->isFieldHighlighted(FocusTestList::rowId(30)));
    EXPECT_EQ(list->area()->verticalScrollBar()->value(), 0);
    scheduler->advance(1ms);
    EXPECT_FALSE(list->isFieldHighlighted(FocusTestList::rowId(30)));
    // Once asked for, the focus is not applied again.
    list->focusField(FocusTestList::rowId(30));
    EXPECT_EQ(list->focusLookCount(), 0);
}

TEST_F(FieldFocusTest, NothingChangesAfterDisposal) {
    list->addRows(40);
    list->highlightFieldNow(FocusTestList::rowId(5));
    ASSERT_EQ(list->highlightChanges(), 1);
    // Disposed while the mark is still on. Its end would normally report a second change, but the
    // count has to stay at 1.
    list->dispose();
    scheduler->advance(5s);
    EXPECT_EQ(list->highlightChanges(), 1);
    EXPECT_EQ(scheduler->activeTimerCount(), 0);

    // A list going away while it still looks for its row stops looking.
    FocusTestList* other = makeList();
    other->focusField(QStringLiteral("missing"));
    // The pending look must be cancelled with the list. Advancing afterwards would otherwise run a
    // callback on a deleted object.
    delete other;
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    scheduler->advance(2s);
}

TEST_F(FieldFocusTest, TheMarkIsABorderOverAFaintGroundThatKeepsTheRowInPlace) {
    list->addRows(3);
    FieldFocusHighlight* frame = list->frame(1);
    // The label's place is recorded before marking, because the frame has to keep room for its
    // border all along and not push the row inwards when the mark appears.
    const QRect childBefore = frame->child()->geometry();
    EXPECT_EQ(frame->cornerRadius(), 8);
    list->highlightFieldNow(FocusTestList::rowId(1));
    scheduler->advance(300ms);
    EXPECT_EQ(frame->child()->geometry(), childBefore);
    const QImage image = window.grab().toImage();
    const QPoint origin = frame->mapTo(&window, QPoint(0, 0));
    // Sampled at the middle of the top edge, away from the rounded corners. The ground is sampled
    // just inside the left border at half height. Both points serve directly as image pixels,
    // which fits a device pixel ratio of 1.
    const QColor border = image.pixelColor(origin + QPoint(frame->width() / 2, 0));
    const QColor ground =
        image.pixelColor(origin + QPoint(2 * FieldFocusHighlight::kBorderWidth + 1, frame->height() / 2));
    // The accent colour on the border; the ground only tinted.
    EXPECT_LT(border.red(), 128);
    EXPECT_GT(border.blue(), 150);
    EXPECT_GT(ground.red(), 200);
}

} // namespace
} // namespace tovrin
