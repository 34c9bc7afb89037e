// The sync status card on a project's tree screen: there while sync is on, right under the app bar and
// before the content in the tab order, kept through a change of view, absent with sync off; a finished
// sync loads the tree again.

#include "core/presentation/widgets/bars/graph_list_app_bar.h"
#include "core/presentation/widgets/project_sync_status_card_factory.h"
#include "features/graph/presentation/widgets/graph_bottom_bar_widget.h"
#include "features/graph/presentation/widgets/graph_list_content_widget.h"
#include "features/graph/presentation/widgets/graph_ui_test_stack.h"
#include "support/qstring_printers.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;

// A card with one button, keeping what each screen gave it.
class RecordingSyncStatusCards final : public ProjectSyncStatusCardFactory {
public:
    // Copies the inputs before building the card, so a test can later call onSyncCompleted as a
    // finished sync would. The card belongs to its Qt parent; the factory keeps no pointer to it.
    QWidget* create(Inputs in, QWidget* parent) const override {
        inputs.push_back(in);
        auto* card = new QWidget(parent);
        card->setObjectName(u"recordedSyncCard"_s);
        auto* layout = new QVBoxLayout(card);
        auto* button = new QPushButton(u"Sync now"_s, card);
        button->setObjectName(u"recordedSyncNow"_s);
        layout->addWidget(button);
        return card;
    }

    // Mutable because create() is const. Each card made adds one entry, so the size counts the
    // cards.
    mutable std::vector<Inputs> inputs;
};

class ProjectScreenSyncCardTest : public ::testing::Test, protected test::GraphScreenFixture {
protected:
    // Members are initialised before the constructor body runs, so cards already exists here, and
    // the factory is set before a test opens a screen.
    ProjectScreenSyncCardTest() { syncStatusCards = cards; }

    NavigatorBody* body() const { return screen()->body(); }
    // Counts the entries that equal the whole text, so loads of another project would not be
    // included.
    int loads() const { return static_cast<int>(stack.repository->calls.count(u"load "_s + test::kGraphProject)); }

    // The nearest control before (or after) the widget in the tab order.
    static QWidget* tabStop(QWidget* from, bool forward) {
        // The focus chain is a ring: the walk ends on coming back to the start and then gives
        // null. Widgets that are hidden or cannot be reached by Tab are passed over.
        for (QWidget* next = forward ? from->nextInFocusChain() : from->previousInFocusChain();
             next != nullptr && next != from;
             next = forward ? next->nextInFocusChain() : next->previousInFocusChain()) {
            if ((next->focusPolicy() & Qt::TabFocus) != 0 && next->isVisibleTo(from->window())) {
                return next;
            }
        }
        return nullptr;
    }

    std::shared_ptr<RecordingSyncStatusCards> cards = std::make_shared<RecordingSyncStatusCards>();
};

TEST_F(ProjectScreenSyncCardTest, WithSyncOnTheCardSitsUnderTheAppBarThroughAChangeOfView) {
    // Set before the screen opens, which is when the card is asked for.
    test::await(featureFlags->setEnabled(Feature::sync, true));
    open(test::boilerHouse());
    ASSERT_EQ(cards->inputs.size(), 1U);
    EXPECT_EQ(cards->inputs.front().projectId, test::kGraphProject);
    EXPECT_EQ(cards->inputs.front().projectName(), u"Boiler house"_s);
    QWidget* card = body()->syncStatusSlot();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->objectName(), u"recordedSyncCard"_s);

    // The screen opens in the graph view and each pass ends with a switch, so the second pass sees
    // the list view.
    for (int view = 0; view < 2; ++view) {
        SCOPED_TRACE(view == 0 ? "graph view" : "list view");
        EXPECT_EQ(body()->syncStatusSlot(), card);
        EXPECT_TRUE(card->isVisible());
        // QRect::bottom() is top + height - 1. A bar at 0 with a height of 56 has its bottom at
        // 55, and a card right below it starts at 56.
        EXPECT_GE(card->geometry().top(), body()->appBar()->geometry().bottom());
        EXPECT_LE(card->geometry().bottom(), body()->content()->geometry().top());
        auto* button = card->findChild<QPushButton*>(u"recordedSyncNow"_s);
        QWidget* before = tabStop(button, false);
        ASSERT_NE(before, nullptr);
        EXPECT_TRUE(body()->appBar()->isAncestorOf(before)) << before->objectName().toStdString();
        QWidget* after = tabStop(button, true);
        ASSERT_NE(after, nullptr);
        EXPECT_FALSE(body()->appBar()->isAncestorOf(after));
        // Being in neither bar, the next tab stop has to come after the card and before the bottom
        // bar.
        EXPECT_FALSE(body()->bottomBar()->isAncestorOf(after)) << after->objectName().toStdString();
        screen()->navigationService()->switchView();
        settle();
    }
    // One card, one holder, for the life of the screen.
    EXPECT_EQ(cards->inputs.size(), 1U);
}

TEST_F(ProjectScreenSyncCardTest, WithSyncOffThereIsOnlyAnEmptyBox) {
    test::await(featureFlags->setEnabled(Feature::sync, false));
    open(test::boilerHouse());
    EXPECT_TRUE(cards->inputs.empty());
    ASSERT_NE(body()->syncStatusSlot(), nullptr);
    EXPECT_EQ(body()->syncStatusSlot()->objectName(), u"syncStatusSlotEmpty"_s);
    // The slot is a widget even without a card, but takes up no height.
    EXPECT_EQ(body()->syncStatusSlot()->height(), 0);
    EXPECT_EQ(window->findChild<QWidget*>(u"recordedSyncCard"_s), nullptr);
}

TEST_F(ProjectScreenSyncCardTest, WithoutACardMakerTheScreenShowsNoCard) {
    // Undoes what the fixture's constructor set, before the screen opens.
    syncStatusCards.reset();
    test::await(featureFlags->setEnabled(Feature::sync, true));
    open(test::boilerHouse());
    EXPECT_EQ(body()->syncStatusSlot()->objectName(), u"syncStatusSlotEmpty"_s);
}

TEST_F(ProjectScreenSyncCardTest, AFinishedSyncLoadsTheTreeAgain) {
    test::await(featureFlags->setEnabled(Feature::sync, true));
    open(test::boilerHouse());
    ASSERT_EQ(cards->inputs.size(), 1U);
    EXPECT_EQ(loads(), 1);

    // The sync brought a node.
    QList<Node> synced = test::boilerHouse();
    synced.append(test::graphNode(u"sys3"_s, NodeType::system, {}, u"Cooling"_s));
    // A node hangs in the tree through its parent's child list, so main has to be replaced as
    // well. Index 0 relies on boilerHouse() listing main first.
    synced[0] = test::graphNode(u"main"_s, NodeType::main, {u"sys1"_s, u"sys2"_s, u"sys3"_s}, u"Boiler house"_s);
    stack.repository->nodes = synced;
    cards->inputs.front().onSyncCompleted();
    settle();
    EXPECT_EQ(loads(), 2);
    EXPECT_TRUE(lastGraphCubit->state().nodes().contains(u"sys3"_s));
    // A second finished sync loads again, although the nodes have not changed since.
    cards->inputs.front().onSyncCompleted();
    settle();
    EXPECT_EQ(loads(), 3);
}

} // namespace
} // namespace tovrin
