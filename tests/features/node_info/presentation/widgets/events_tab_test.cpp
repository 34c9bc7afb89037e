/*
 * Runs the events tab and its event cards as real Qt widgets and checks what they show and how
 * they react to the mouse, the keyboard and accessibility actions. Most tests share one path:
 * events are stored through the harness, `open()` builds the tab and loads them, input is sent to
 * a widget, `settle()` lets the results arrive, and the widgets and cubits are read back. Tests
 * about a single card or description build that widget directly, without a tab. Delays run on a
 * fake scheduler, so a long press or a scroll to a search hit happens only when the test advances
 * time. Expected labels are message keys with their arguments, such as `fileCountOne(count: 1)`.
 */
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/gestures/context_menu_gesture_detector.h"
#include "features/node_info/events_test_stack.h"
#include "features/node_info/presentation/state/event_card_summary_cubit.h"
#include "features/node_info/presentation/state/event_expandable_description_cubit.h"
#include "features/node_info/presentation/state/events_search_cubit.h"
#include "features/node_info/presentation/widgets/assistive_actions.h"
#include "features/node_info/presentation/widgets/event_card_widget.h"
#include "features/node_info/presentation/widgets/event_expandable_description_widget.h"
#include "features/node_info/presentation/widgets/events_list_widget.h"
#include "features/node_info/presentation/widgets/events_tab_parts.h"
#include "features/node_info/presentation/widgets/events_tab_widget.h"
#include "features/node_info/presentation/widgets/field_focus_highlight.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/menus.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {
namespace {

using test::paddedId;

// Long enough to need more than two lines at the width of the test window, and free of line
// breaks, so that only wrapping can make it too tall. A shorter text would fit and leave nothing
// to expand.
const QString kLongDescription = QStringLiteral(
    "The mechanical seal on the drive end was leaking at a steady drip, so the pump was isolated, drained and the "
    "seal cartridge replaced with a new one from stock; the coupling was realigned afterwards and the pump ran "
    "for two hours under load without any further leakage at all.");

// The events tab of the stack's node over the real event storage (with the failures the test asks for);
// toasts and the search focus run in virtual time.
class EventsTabHarness {
public:
    // The toast controller is installed globally before a tab exists, so a toast raised by the tab
    // lands in the controller that the test reads.
    EventsTabHarness() {
        controller = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
        AppToast::setController(controller);
        window.resize(420, 760);
        // A layout constructed with a widget as its parent installs itself there, which is why
        // `window.layout()` is not null on the next line. The window owns it.
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }
    ~EventsTabHarness() {
        // The tab goes first, while the cubit and the storage it was given still exist. Deleting a
        // child also takes it out of its parent, so the window does not delete it a second time.
        // If `open()` was not called the pointer is null and the delete does nothing.
        delete tab;
        test::drainEventLoop();
        test::flushDeletes();
        // The controller is global state: left installed, it would carry over from this test into
        // the next one.
        AppToast::setController(nullptr);
        events->close();
    }

    // An event of the stack's node, `minutes` after the stack's time.
    Event store(const QString& stem, const QString& title, const QString& description, QStringList tags, int minutes) {
        // The offset decides the place in the list, which shows later events first: events stored
        // with 1, 2 and 3 minutes are listed as 3, 2, 1. The one time is passed for both time
        // arguments of the model.
        const DateTime at = test::NodeInfoStack::kNow.add(std::chrono::minutes(minutes));
        const EventModel model(paddedId(stem), stack.owner, stack.node, title, description, std::move(tags), at, at);
        stack.parts.eventWriteOps->createEvent(model);
        return model;
    }

    // Call it once, after the events and attachments of the test are stored, because the load
    // below builds the cards from them. The accessors further down dereference `tab`, so they need
    // this call first.
    void open(bool isCut = false, std::optional<QString> focusEntityId = std::nullopt,
              std::optional<QString> highlightQuery = std::nullopt) {
        EventsTabWidget::Dependencies dependencies;
        dependencies.eventsCubit = events;
        dependencies.imageStorage = stack.storage;
        dependencies.scheduler = scheduler;
        tab = new EventsTabWidget(
            std::move(dependencies), [] { return std::optional<QString>(QStringLiteral("u")); }, stack.node, isCut,
            std::move(focusEntityId), std::move(highlightQuery), &window);
        window.layout()->addWidget(tab);
        window.show();
        // Keyboard focus is only reported inside the active window, and the tests that type or
        // check `hasFocus()` depend on that.
        QApplication::setActiveWindow(&window);
        test::await(events->loadData(stack.node));
        settle();
    }

    // Handling one event can post another or schedule a widget for deletion, so one pass may leave
    // work behind; three passes let such short chains run out. The fake scheduler is not touched
    // here: a test that waits for a delay has to advance it itself.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            test::drainEventLoop();
            test::flushDeletes();
        }
    }

    // Null both when the tab has no list at all and when the list has no card for the id. The stem
    // is padded the same way as in `store()`, so tests use the short name in both places.
    EventCardWidget* card(const QString& stem) const {
        return tab->list() != nullptr ? tab->list()->cardFor(paddedId(stem)) : nullptr;
    }
    // Titles in the order the list shows them, so comparing the result checks sorting as well as
    // filtering. A tab without a list gives an empty result.
    QStringList shownTitles() const {
        QStringList titles;
        if (tab->list() != nullptr) {
            for (const Event& event : tab->list()->shownEvents()) {
                titles.append(event.title());
            }
        }
        return titles;
    }
    // Without a current toast this is an empty string, so a comparison with an expected key fails
    // instead of dereferencing null.
    QString toastTitle() const { return controller->current() != nullptr ? controller->current()->title() : QString(); }
    QString toastMessage() const {
        return controller->current() != nullptr ? controller->current()->message() : QString();
    }

    // The order of these members matters. The cubit is made from the stack and the controller
    // needs the scheduler, so each is declared after what it uses. Destruction runs backwards: the
    // window and its widgets go before the cubit, and the stack goes last.
    test::EventsStack stack;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<AppToastController> controller;
    std::shared_ptr<EventsCubit> events = stack.makeEventsCubit();
    QWidget window;
    // Owned by the window as its child once `open()` has run, but deleted by the destructor above
    // to control the order.
    EventsTabWidget* tab = nullptr;
};

// The count and the thumbnail follow different rules. Event "two" has a lost and a kept photo:
// both are counted, giving 2, but the thumbnail passes over the lost one and takes `kept.jpg`.
// Event "one" has only a PDF, which counts as 1 and gives no thumbnail.
TEST(EventCardTest, TheAttachmentLineCountsEveryFileAndTheThumbnailIsTheFirstPhotoOnDisk) {
    EventsTabHarness harness;
    const Event one = harness.store(QStringLiteral("one"), QStringLiteral("Filter changed"), QString(), {}, 1);
    const Event two = harness.store(QStringLiteral("two"), QStringLiteral("Seal replaced"), QString(), {}, 2);
    harness.store(QStringLiteral("none"), QStringLiteral("Inspection"), QString(), {}, 3);
    harness.stack.storedAttachment(QStringLiteral("manual"), one.id(), EventAttachmentType::file,
                                   QStringLiteral("attachments/manual.pdf"), true);
    harness.stack.storedAttachment(QStringLiteral("lost"), two.id(), EventAttachmentType::photo,
                                   QStringLiteral("attachments/lost.jpg"), false);
    harness.stack.storedAttachment(QStringLiteral("kept"), two.id(), EventAttachmentType::photo,
                                   QStringLiteral("attachments/kept.jpg"), true);
    // A real picture, so that the grab shows the thumbnail.
    QImage photo(320, 200, QImage::Format_RGB32);
    photo.fill(QColor(70, 120, 170));
    // The format is given outright, so the `.jpg` suffix does not choose the encoder. The picture
    // has to be on disk before `open()` creates the cards.
    photo.save(harness.stack.storageFolder + QStringLiteral("/attachments/kept.jpg"), "PNG");
    harness.open();

    // A null `countKey` means that the card has no count label at all, not an empty one. An empty
    // `thumbnail` means that no thumbnail widget is expected.
    struct Case {
        const char* stem;
        const char* countKey;
        const char* thumbnail;
    };
    const std::vector<Case> cases = {
        {"one", "fileCountOne(count: 1)", ""},
        {"two", "fileCountOther(count: 2)", "attachments/kept.jpg"},
        {"none", nullptr, ""},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.stem);
        EventCardWidget* card = harness.card(QString::fromLatin1(given.stem));
        ASSERT_NE(card, nullptr);
        if (given.countKey == nullptr) {
            EXPECT_EQ(card->body()->fileCountLabel(), nullptr);
        } else {
            ASSERT_NE(card->body()->fileCountLabel(), nullptr);
            EXPECT_EQ(card->body()->fileCountLabel()->text(), QString::fromLatin1(given.countKey));
        }
        const QString thumbnail = QString::fromLatin1(given.thumbnail);
        // Compares two truth values, so one line covers both directions: a missing thumbnail fails
        // where one is expected, and an unexpected one fails too.
        EXPECT_EQ(card->body()->thumbnail() != nullptr, !thumbnail.isEmpty());
        EXPECT_TRUE(thumbnail.isEmpty() ? card->body()->thumbnailPath().isEmpty()
                                        : card->body()->thumbnailPath().endsWith(thumbnail));
    }
    test::saveGrab(&harness.window, QStringLiteral("events_tab_cards"));
}

TEST(EventCardTest, ALongDescriptionIsCutToTwoLinesAndExpandsAndCollapsesOnATap) {
    EventsTabHarness harness;
    harness.store(QStringLiteral("short"), QStringLiteral("Seal checked"), QStringLiteral("Leaking"), {}, 1);
    harness.store(QStringLiteral("long"), QStringLiteral("Seal replaced"), kLongDescription, {}, 2);
    harness.open();

    EventExpandableDescriptionWidget* fits = harness.card(QStringLiteral("short"))->body()->descriptionWidget();
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(fits->shown().text, QStringLiteral("Leaking"));
    EXPECT_FALSE(fits->shown().tappable);
    // A tap on a text that already fits must not change the state. Otherwise the description would
    // count as expanded with nothing more to show.
    QTest::mouseClick(fits, Qt::LeftButton);
    EXPECT_FALSE(fits->cubit()->state().isExpanded());

    EventExpandableDescriptionWidget* cut = harness.card(QStringLiteral("long"))->body()->descriptionWidget();
    ASSERT_NE(cut, nullptr);
    // Keeps the collapsed text and its tappable flag for the checks below, before any tap changes
    // what is shown.
    const EventExpandableDescriptionWidget::Shown collapsed = cut->shown();
    EXPECT_TRUE(collapsed.tappable);
    EXPECT_TRUE(collapsed.text.endsWith(QStringLiteral("... showMore")));
    // Takes the 12 characters of the suffix off the end. What remains must be a non-empty
    // beginning of the original, which shows that the text is cut at its end and not otherwise
    // altered.
    const QString kept = collapsed.text.left(collapsed.text.size() - QStringLiteral("... showMore").size());
    EXPECT_FALSE(kept.isEmpty());
    EXPECT_TRUE(kLongDescription.startsWith(kept));
    // Two lines high, no more.
    const int lineHeight = cut->heightForWidth(cut->width());
    // The limit is five line spacings rather than exactly two, so the check leaves room for
    // whatever the widget adds around its text.
    EXPECT_LT(lineHeight, QFontMetrics(cut->font()).lineSpacing() * 5);

    QTest::mouseClick(cut, Qt::LeftButton);
    EXPECT_TRUE(cut->cubit()->state().isExpanded());
    // The expanded text is the whole description with the collapse label behind it, so the same
    // widget remains the target for the second tap.
    EXPECT_EQ(cut->shown().text, kLongDescription + QStringLiteral(" showLess"));
    EXPECT_GT(cut->heightForWidth(cut->width()), lineHeight);
    QTest::mouseClick(cut, Qt::LeftButton);
    EXPECT_FALSE(cut->cubit()->state().isExpanded());
    test::saveGrab(&harness.window, QStringLiteral("events_tab_descriptions"));
}

TEST(EventsTabTest, ACutNodeShowsNoAddButtonNoCardMenuAndIgnoresDeleteRequests) {
    // Both modes run the same steps in a fresh harness, and most checks compare with `!isCut`. The
    // uncut run proves that the controls can appear, so their absence in the cut run means
    // something.
    for (const bool isCut : {false, true}) {
        SCOPED_TRACE(isCut ? "cut" : "not cut");
        EventsTabHarness harness;
        const Event event = harness.store(QStringLiteral("one"), QStringLiteral("Seal replaced"), QString(), {}, 1);
        harness.open(isCut);

        EXPECT_EQ(harness.tab->addButton() != nullptr, !isCut);
        if (!isCut) {
            EXPECT_EQ(harness.tab->addButton()->objectName(), QStringLiteral("eventCreateFab"));
            EXPECT_EQ(harness.tab->addButton()->accessibleName(), QStringLiteral("Add event"));
        }
        EventCardBodyWidget* body = harness.card(QStringLiteral("one"))->body();
        EXPECT_EQ(body->hasMenu(), !isCut);
        EXPECT_EQ(body->menuButton()->isVisible(), !isCut);
        EXPECT_EQ(body->menuButton()->accessibleName(),
                  QStringLiteral("eventCard.options(title: ") + body->accessibleName() + QLatin1Char(')'));
        // A cut card offers no menu to assistive technology either.
        EXPECT_EQ(test::assistiveActions(body).contains(QAccessibleActionInterface::showMenuAction()), !isCut);
        // The menu is asked for directly, without going through the hidden button. The card itself
        // has to refuse when it is cut; hiding the button would not be enough.
        body->openMenu(body->mapToGlobal(QPoint(5, 5)));
        EXPECT_EQ(body->menu() != nullptr, !isCut);
        if (body->menu() != nullptr) {
            EXPECT_EQ(test::menuTexts(body->menu()), (QStringList{QStringLiteral("edit"), QStringLiteral("delete")}));
            body->menu()->close();
        }
        // Skips the card and its menu and asks the tab itself, which must also refuse to open the
        // delete dialog for a cut node.
        harness.tab->confirmDeleteEvent(event);
        EXPECT_EQ(harness.tab->deleteDialog() != nullptr, !isCut);
        if (harness.tab->deleteDialog() != nullptr) {
            // Rejecting leaves the event in place and closes the dialog before the harness tears
            // down the tab under it.
            harness.tab->deleteDialog()->reject();
        }
        harness.settle();
    }
}

TEST(EventCardTest, ARightClickOrALongPressAnywhereOpensTheMenuAndALongPressIsNoTap) {
    struct Case {
        const char* label;
        bool isCut;
        bool withActions;
    };
    // A menu needs both conditions: actions to offer and a node that is not cut. The second and
    // third cases each take away one of them.
    const std::vector<Case> cases = {
        {"with menu", false, true},
        {"cut", true, true},
        {"no actions", false, false},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.label);
        // The card is built directly from an event in memory, with no tab, no cubit and nothing
        // written to storage.
        test::EventsStack stack;
        const auto scheduler = std::make_shared<test::FakeScheduler>();
        int taps = 0;
        EventCardActions actions;
        actions.onTap = [&taps] { ++taps; };
        if (given.withActions) {
            // The bodies stay empty because nothing here chooses an entry. That the callbacks are
            // set at all is what gives the card something to offer.
            actions.onEdit = [] {};
            actions.onDelete = [] {};
        }
        const DateTime at = test::NodeInfoStack::kNow;
        QWidget window;
        auto* card = new EventCardWidget(Event(paddedId(QStringLiteral("one")), stack.owner, stack.node,
                                               QStringLiteral("Seal replaced"), QString(), {}, at, at),
                                         nullptr, given.isCut, std::move(actions), {}, &window, stack.storage, nullptr,
                                         scheduler);
        (new QVBoxLayout(&window))->addWidget(card);
        window.resize(380, 160);
        window.show();
        EventCardBodyWidget* body = card->body();
        const bool expectMenu = given.withActions && !given.isCut;
        EXPECT_EQ(body->menuButton()->isVisible(), expectMenu);
        // Named after its card: cards of one list do not offer two "options" alike.
        EXPECT_TRUE(body->accessibleName().startsWith(QStringLiteral("Seal replaced, ")));
        EXPECT_EQ(body->menuButton()->accessibleName(),
                  QStringLiteral("eventCard.options(title: ") + body->accessibleName() + QLatin1Char(')'));

        // A point inside the date label, used for both the right click and the press, so that the
        // two menu positions can be compared. Aiming at a child label rather than at the card
        // shows that the gestures work over the card's contents.
        const QPoint onDate(4, 4);
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, onDate, body->dateLabel()->mapToGlobal(onDate));
        // `sendEvent` delivers before it returns, so the menu can be checked on the next line
        // without running the event loop.
        QApplication::sendEvent(body->dateLabel(), &rightClick);
        EXPECT_EQ(body->menu() != nullptr, expectMenu);
        // Filled only when the right click opened a menu, and read only when the long press did.
        // Both follow `expectMenu`, so the default point is not compared in a passing run.
        QPoint rightClickMenuAt;
        if (body->menu() != nullptr) {
            EXPECT_EQ(test::menuTexts(body->menu()), (QStringList{QStringLiteral("edit"), QStringLiteral("delete")}));
            rightClickMenuAt = body->menu()->pos();
            body->menu()->close();
        }

        // Held on the date line: the menu opens where the press is, and the release taps nothing.
        QTest::mousePress(body->dateLabel(), Qt::LeftButton, {}, onDate);
        // Moves virtual time by the whole delay while the button is still down, which makes the
        // press a long one without any real waiting.
        scheduler->advance(ContextMenuGestureDetector::kLongPressDelay);
        EXPECT_EQ(body->menu() != nullptr, expectMenu);
        if (body->menu() != nullptr) {
            EXPECT_EQ(body->menu()->pos(), rightClickMenuAt);
            body->menu()->close();
        }
        QTest::mouseRelease(body->dateLabel(), Qt::LeftButton, {}, onDate);
        // Holds in all three cases. A card with no menu to open must still not take the release of
        // a long press for a tap.
        EXPECT_EQ(taps, 0);
        // A short press is a tap.
        QTest::mousePress(body->dateLabel(), Qt::LeftButton, {}, onDate);
        // Half the delay passes before the release and a full one after it. The press began one
        // and a half delays ago by then, so a timer that the release did not cancel would have
        // opened a menu.
        scheduler->advance(ContextMenuGestureDetector::kLongPressDelay / 2);
        QTest::mouseRelease(body->dateLabel(), Qt::LeftButton, {}, onDate);
        scheduler->advance(ContextMenuGestureDetector::kLongPressDelay);
        // Runs the pending deletions of the menus closed above before `menu()` is expected to be
        // null.
        test::flushDeletes();
        EXPECT_EQ(taps, 1);
        EXPECT_EQ(body->menu(), nullptr);
    }
}

TEST(EventsTabTest, ATagChipAndTheSearchTextNarrowTheList) {
    EventsTabHarness harness;
    harness.store(QStringLiteral("a"), QStringLiteral("Seal replaced"), QStringLiteral("Leaking"),
                  {QStringLiteral("pump"), QStringLiteral("done")}, 1);
    harness.store(QStringLiteral("b"), QStringLiteral("Filter changed"), QStringLiteral("Clogged"),
                  {QStringLiteral("filter")}, 2);
    harness.store(QStringLiteral("c"), QStringLiteral("Pump inspected"), QString(), {QStringLiteral("pump")}, 3);
    harness.open();
    // Stored at minutes 1, 2 and 3, listed as "c", "b", "a": the latest comes first. The filtered
    // lists below keep this order.
    EXPECT_EQ(harness.shownTitles(), (QStringList{QStringLiteral("Pump inspected"), QStringLiteral("Filter changed"),
                                                  QStringLiteral("Seal replaced")}));

    // A tap on a tag filters by it and does not open the event.
    auto* tag = harness.card(QStringLiteral("a"))->body()->findChild<QPushButton*>(QStringLiteral("eventTag_pump"));
    ASSERT_NE(tag, nullptr);
    QTest::mouseClick(tag, Qt::LeftButton);
    harness.settle();
    EXPECT_EQ(harness.tab->searchCubit()->state().selectedTag(), QStringLiteral("pump"));
    ASSERT_NE(harness.tab->activeTagFilter(), nullptr);
    EXPECT_EQ(harness.tab->activeTagFilter()->tagLabel()->text(), QStringLiteral("#pump"));
    // "a" and "c" carry the tag and "b" does not. Had the tap also reached the card, it would have
    // counted as opening the event.
    EXPECT_EQ(harness.shownTitles(), (QStringList{QStringLiteral("Pump inspected"), QStringLiteral("Seal replaced")}));
    // The selected tag is drawn highlighted.
    auto* highlighted =
        harness.card(QStringLiteral("c"))->body()->findChild<QPushButton*>(QStringLiteral("eventTag_pump"));
    ASSERT_NE(highlighted, nullptr);
    EXPECT_TRUE(highlighted->property("highlighted").toBool());

    test::saveGrab(&harness.window, QStringLiteral("events_tab_tag_filter"));

    // The text works on top of the tag that is still active: of the two events left, only "a" has
    // "leak" in it. It is found in the description "Leaking", so the search goes beyond titles and
    // ignores case.
    QTest::keyClicks(harness.tab->searchBar()->input(), QStringLiteral("leak"));
    harness.settle();
    EXPECT_EQ(harness.shownTitles(), QStringList{QStringLiteral("Seal replaced")});

    QTest::mouseClick(harness.tab->activeTagFilter()->clearButton(), Qt::LeftButton);
    harness.settle();
    EXPECT_EQ(harness.tab->activeTagFilter(), nullptr);
    // Clearing the tag leaves the typed text alone, so the field has to be emptied too; typing on
    // would give `leak#filt`.
    harness.tab->searchBar()->input()->clear();
    // With a leading `#` the query is matched against tags, and a beginning is enough: `#filt`
    // finds the tag "filter".
    QTest::keyClicks(harness.tab->searchBar()->input(), QStringLiteral("#filt"));
    harness.settle();
    EXPECT_EQ(harness.shownTitles(), QStringList{QStringLiteral("Filter changed")});

    // A filter that leaves nothing shows the empty state under the search bar.
    harness.tab->searchBar()->input()->setText(QStringLiteral("nothing like it"));
    harness.settle();
    // This is the list's own empty state. The list stays in place because the node has events,
    // unlike the tab's empty state for a node that has none.
    EXPECT_TRUE(harness.tab->list()->emptyState()->isVisible());
    EXPECT_TRUE(harness.tab->searchBar()->isVisible());
}

TEST(EventsTabTest, ANodeWithoutEventsShowsTheEmptyState) {
    EventsTabHarness harness;
    harness.open();
    ASSERT_NE(harness.tab->emptyState(), nullptr);
    EXPECT_TRUE(harness.tab->emptyState()->isVisible());
    EXPECT_NE(harness.tab->emptyState()->findChild<QLabel*>(QStringLiteral("noEventsYet")), nullptr);
    // With no events there is no list at all, which is why the harness helpers check it for null.
    // The search bar is still created.
    EXPECT_EQ(harness.tab->list(), nullptr);
    EXPECT_NE(harness.tab->searchBar(), nullptr);
    test::saveGrab(&harness.window, QStringLiteral("events_tab_empty"));
}

TEST(EventsTabTest, AConfirmedDeleteIsToldWithAToast) {
    struct Case {
        const char* label;
        bool fails;
        const char* title;
        ToastType type;
    };
    const std::vector<Case> cases = {
        {"deleted", false, "eventDeletedSuccessfully", ToastType::success},
        {"failed", true, "failedToDeleteEvent", ToastType::error},
    };
    // Each case needs its own harness, because the first one really removes an event from storage.
    for (const Case& given : cases) {
        SCOPED_TRACE(given.label);
        EventsTabHarness harness;
        harness.store(QStringLiteral("a"), QStringLiteral("Seal replaced"), QString(), {}, 1);
        harness.store(QStringLiteral("b"), QStringLiteral("Filter changed"), QString(), {}, 2);
        harness.open();
        // The failure is armed only after `open()`, so that storing and loading succeed and just
        // the delete fails.
        if (given.fails) {
            harness.stack.scripted->deleteFailing = QStringLiteral("disk full");
        }
        EventCardBodyWidget* body = harness.card(QStringLiteral("a"))->body();
        QTest::mouseClick(body->menuButton(), Qt::LeftButton);
        ASSERT_NE(body->menu(), nullptr);
        ASSERT_TRUE(test::triggerMenuEntry(body->menu(), QStringLiteral("delete")));
        // Lets the chosen entry take effect before the dialog is looked up. Nothing is deleted
        // yet: that takes the click on the confirm button.
        harness.settle();
        ASSERT_NE(harness.tab->deleteDialog(), nullptr);
        auto* text = harness.tab->deleteDialog()->findChild<QLabel*>(QStringLiteral("deleteEventText"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), QStringLiteral("deleteEventText(title: Seal replaced)"));
        auto* confirm = harness.tab->deleteDialog()->findChild<InkButton*>(QStringLiteral("eventDeleteConfirm"));
        ASSERT_NE(confirm, nullptr);
        QTest::mouseClick(confirm, Qt::LeftButton);
        harness.settle();

        EXPECT_EQ(harness.toastTitle(), QString::fromLatin1(given.title));
        // The message key is the title key with "Text" behind it, for example
        // `eventDeletedSuccessfullyText`.
        EXPECT_EQ(harness.toastMessage(), QString::fromLatin1(given.title) + QStringLiteral("Text"));
        EXPECT_EQ(harness.controller->current()->type(), given.type);
        // A failed delete must leave the card where it was, so both titles stay, the later one
        // first. A successful one leaves only "Filter changed".
        const QStringList expected =
            given.fails ? QStringList{QStringLiteral("Filter changed"), QStringLiteral("Seal replaced")}
                        : QStringList{QStringLiteral("Filter changed")};
        EXPECT_EQ(harness.shownTitles(), expected);
        // Takes the toast down at once instead of leaving it to its virtual timing, so none is
        // showing when the harness is destroyed.
        harness.controller->removeImmediately();
    }
}

TEST(EventsTabTest, ASearchHitIsScrolledToATenthOfTheHeightAndMarked) {
    struct Case {
        const char* label;
        const char* focus;
        bool scrolls;
    };
    const std::vector<Case> cases = {
        {"listed half way down", "e06", true},
        {"not stored", "missing", false},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.label);
        EventsTabHarness harness;
        for (int i = 0; i < 12; ++i) {
            // The number is padded to two digits, so 6 gives "e06", the stem the first case looks
            // for. As the latest event is on top, "e11" to "e07" stand above it: five cards, so
            // reaching it takes a scroll.
            harness.store(QStringLiteral("e%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Event %1").arg(i),
                          QStringLiteral("Checked"), {}, i);
        }
        const QString focus = paddedId(QString::fromLatin1(given.focus));
        harness.open(false, focus, QStringLiteral("checked"));
        EventsListWidget* list = harness.tab->list();
        ASSERT_NE(list, nullptr);
        // The focus waits on the fake scheduler, so `settle()` alone would not bring it about.
        // Work already queued runs first, then time moves on for the delayed steps, and only then
        // are the Qt events drained and positions read.
        harness.scheduler->flush();
        harness.scheduler->advance(std::chrono::milliseconds(450));
        harness.settle();

        // Both checks also hold for the id that is not stored: the request is made and remembered,
        // and only the scrolling has no card to go to.
        EXPECT_TRUE(list->isFocusRequested());
        EXPECT_EQ(list->highlightedFieldId(), std::optional<QString>(focus));
        QScrollBar* bar = list->scrollArea()->verticalScrollBar();
        if (given.scrolls) {
            ASSERT_GT(bar->value(), 0);
            FieldFocusHighlight* frame = list->focusKeyFor(focus)->element();
            ASSERT_NE(frame, nullptr);
            EXPECT_TRUE(frame->isHighlighted());
            // Measured in viewport coordinates, so the value already includes the scroll offset.
            // In a viewport 600 pixels high the wanted top is 60, and 58 to 62 pass; the margin
            // absorbs rounding.
            const int top = frame->mapTo(list->scrollArea()->viewport(), QPoint(0, 0)).y();
            const int wanted = list->scrollArea()->viewport()->height() / 10;
            EXPECT_LE(std::abs(top - wanted), 2);
        } else {
            // An unknown id must leave the list at its start rather than move it to some other
            // card.
            EXPECT_EQ(bar->value(), 0);
        }
    }
}

TEST(EventsTabTest, TheSearchFieldShowsTheQueryAgainAfterAReload) {
    EventsTabHarness harness;
    harness.store(QStringLiteral("a"), QStringLiteral("Seal replaced"), QStringLiteral("Leaking"), {}, 1);
    harness.store(QStringLiteral("b"), QStringLiteral("Filter changed"), QStringLiteral("Clogged"), {}, 2);
    harness.open();
    QTest::keyClicks(harness.tab->searchBar()->input(), QStringLiteral("seal"));
    harness.settle();
    EXPECT_EQ(harness.shownTitles(), QStringList{QStringLiteral("Seal replaced")});

    // Loads the events again while a query is active, which can make the tab rebuild its contents.
    test::await(harness.events->refreshData());
    harness.settle();

    // The search bar is fetched from the tab again, since a pointer kept from before the reload
    // might refer to a deleted widget. The field, the cubit and the list are then checked
    // separately, as the three could drift apart.
    ASSERT_NE(harness.tab->searchBar(), nullptr);
    EXPECT_EQ(harness.tab->searchBar()->input()->text(), QStringLiteral("seal"));
    EXPECT_EQ(harness.tab->searchCubit()->state().query(), QStringLiteral("seal"));
    EXPECT_EQ(harness.shownTitles(), QStringList{QStringLiteral("Seal replaced")});
}

// What a tap, a right click and a tag tap do, assistive technology does with the card's actions and the
// keyboard with its keys.
TEST(EventCardTest, ACardOpensAndShowsItsMenuByActionsAndKeysAsByTheMouse) {
    // `act` performs one way of input on the card's body; `taps` and `menu` say what must follow.
    // Each row expects exactly one of the two, so an input that both opens the event and shows the
    // menu fails.
    struct Case {
        const char* label;
        std::function<void(EventCardBodyWidget*)> act;
        int taps;
        bool menu;
    };
    // Builds an `act` for a key. The inner lambda outlives this call, so it copies the key and
    // modifiers instead of referring to them.
    const auto key = [](Qt::Key pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return [pressed, modifiers](EventCardBodyWidget* body) {
            // A key belongs to the widget with the focus, so the card takes it first, with the
            // reason it would have if the user had tabbed to it.
            body->setFocus(Qt::TabFocusReason);
            QTest::keyClick(body, pressed, modifiers);
        };
    };
    const auto action = [](const QString& name) {
        return [name](EventCardBodyWidget* body) { EXPECT_TRUE(test::runAssistiveAction(body, name)); };
    };
    const std::vector<Case> cases = {
        {"click", [](EventCardBodyWidget* body) { QTest::mouseClick(body->dateLabel(), Qt::LeftButton); }, 1, false},
        {"press action", action(QAccessibleActionInterface::pressAction()), 1, false},
        {"Enter", key(Qt::Key_Return), 1, false},
        {"Space", key(Qt::Key_Space), 1, false},
        {"right click",
         [](EventCardBodyWidget* body) {
             QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(4, 4),
                                          body->dateLabel()->mapToGlobal(QPoint(4, 4)));
             QApplication::sendEvent(body->dateLabel(), &rightClick);
         },
         0, true},
        {"show-menu action", action(QAccessibleActionInterface::showMenuAction()), 0, true},
        {"menu key", key(Qt::Key_Menu), 0, true},
        {"Shift+F10", key(Qt::Key_F10, Qt::ShiftModifier), 0, true},
    };
    // One stack serves all cases: the event is built in memory and nothing is stored, so no case
    // can affect another. The counters and the card are new for each.
    test::EventsStack stack;
    const auto scheduler = std::make_shared<test::FakeScheduler>();
    for (const Case& given : cases) {
        SCOPED_TRACE(given.label);
        int taps = 0;
        QStringList tagTaps;
        EventCardActions actions;
        actions.onTap = [&taps] { ++taps; };
        actions.onEdit = [] {};
        actions.onDelete = [] {};
        // Tag presses are recorded apart from card taps, so the end of the loop can tell which of
        // the two a press reached.
        actions.onTagTap = [&tagTaps](const QString& tag) { tagTaps << tag; };
        const DateTime at = test::NodeInfoStack::kNow;
        QWidget window;
        auto* card =
            new EventCardWidget(Event(paddedId(QStringLiteral("one")), stack.owner, stack.node,
                                      QStringLiteral("Seal replaced"), QString(), {QStringLiteral("pump")}, at, at),
                                nullptr, false, std::move(actions), {}, &window, stack.storage, nullptr, scheduler);
        (new QVBoxLayout(&window))->addWidget(card);
        window.resize(380, 180);
        window.show();
        QApplication::setActiveWindow(&window);
        EventCardBodyWidget* body = card->body();
        EXPECT_EQ(test::accessibleRole(body), QAccessible::ListItem);
        EXPECT_TRUE(test::accessibleState(body).focusable);

        given.act(body);
        test::flushDeletes();
        EXPECT_EQ(taps, given.taps);
        EXPECT_EQ(body->menu() != nullptr, given.menu);
        if (body->menu() != nullptr) {
            EXPECT_EQ(test::menuTexts(body->menu()), (QStringList{QStringLiteral("edit"), QStringLiteral("delete")}));
            body->menu()->close();
        }
        // A tag's press filters as a tap on it does, and opens nothing.
        ASSERT_EQ(body->tagWidgets().size(), 1);
        EXPECT_EQ(test::accessibleRole(body->tagWidgets().first()), QAccessible::ListItem);
        EXPECT_TRUE(test::runAssistiveAction(body->tagWidgets().first(), QAccessibleActionInterface::pressAction()));
        EXPECT_EQ(tagTaps, QStringList{QStringLiteral("pump")});
        // The count is still the one from `act`: 1 after a click stays 1, and 0 after a right
        // click stays 0.
        EXPECT_EQ(taps, given.taps);
    }
}

// A description written on several lines is shown on several lines, in the card as in the details.
TEST(EventCardTest, ADescriptionKeepsItsLineBreaks) {
    // The window is not shown in this test. Heights and texts are asked for at an explicit width
    // of 360, so no layout has to run first.
    QWidget window;
    auto* lines = new EventExpandableDescriptionWidget(QStringLiteral("Valve A\nValve B"),
                                                       std::make_shared<EventExpandableDescriptionCubit>(), &window);
    // The same words with a space for the line break. They fit on one line at this width, so any
    // extra height of `lines` comes from the break and not from wrapping.
    auto* flat = new EventExpandableDescriptionWidget(QStringLiteral("Valve A Valve B"),
                                                      std::make_shared<EventExpandableDescriptionCubit>(), &window);
    // Mixes both kinds of line ending, `\r\n` and `\n`, in one text of three short lines.
    auto* three = new EventExpandableDescriptionWidget(QStringLiteral("One\r\nTwo\nThree"),
                                                       std::make_shared<EventExpandableDescriptionCubit>(), &window);
    EXPECT_EQ(lines->description(), QStringLiteral("Valve A\nValve B"));
    EXPECT_EQ(lines->accessibleName(), QStringLiteral("Valve A\nValve B"));
    const int oneLine = flat->heightForWidth(360);
    EXPECT_GT(lines->heightForWidth(360), oneLine);
    // Two written lines are exactly what the collapsed form allows, so nothing is cut and there is
    // nothing to tap.
    EXPECT_FALSE(lines->shownFor(360).tappable);
    // Three written lines are more than two: cut with "show more", which a press shows in full.
    EXPECT_TRUE(three->shownFor(360).tappable);
    // The press takes no width, so the widget is first given the one used in the other checks.
    three->resize(360, three->heightForWidth(360));
    EXPECT_TRUE(test::runAssistiveAction(three, QAccessibleActionInterface::pressAction()));
    EXPECT_TRUE(three->cubit()->state().isExpanded());
    // Expanded, it needs more height than the two-line text, so the third line is really shown.
    EXPECT_GT(three->heightForWidth(360), lines->heightForWidth(360));
}

// The events tab read by a screen reader: every control named, the cards a list whose items (and the
// options of each) tell one card from another, also for two events of one title and one tag.
TEST(EventsTabTest, EveryControlOfTheTabIsNamedAndTheCardsReadApart) {
    EventsTabHarness harness;
    // The two events share title and tag and differ only in description and time, so a name made
    // from the title alone would be the same for both cards and for their option buttons.
    harness.store(QStringLiteral("a"), QStringLiteral("Seal replaced"), QStringLiteral("Leaking"),
                  {QStringLiteral("pump"), QStringLiteral("done")}, 1);
    harness.store(QStringLiteral("b"), QStringLiteral("Seal replaced"), QStringLiteral("Leaking\nagain"),
                  {QStringLiteral("pump")}, 2);
    harness.open();
    const QList<test::AccessibleNode> tree = test::accessibleTree(harness.tab);
    // Both helpers return the offending names, so an empty list is a pass and a failure prints
    // which controls are wrong.
    EXPECT_EQ(test::unnamedControls(tree), QStringList());
    EXPECT_EQ(test::sharedNamesInGroups(tree), QStringList());
    int cards = 0;
    bool list = false;
    bool magnifier = false;
    for (const test::AccessibleNode& node : tree) {
        // Cards are counted, so a missing or doubled one shows. The list and the magnifier need
        // only one match anywhere in the tree, so their flags stay set once found.
        cards += node.objectName == QStringLiteral("eventCardBody") ? 1 : 0;
        list = list || (node.objectName == QStringLiteral("eventsListScroll") && node.role == QAccessible::List &&
                        node.name == QStringLiteral("events"));
        magnifier = magnifier || node.name == QStringLiteral("eventsSearch.focus");
    }
    EXPECT_EQ(cards, 2);
    EXPECT_TRUE(list);
    EXPECT_TRUE(magnifier);
    // Pressing the magnifier puts the keyboard in the search field.
    for (QAction* action : harness.tab->searchBar()->input()->actions()) {
        // Triggers each action of the input rather than looking for the magnifier, so the check
        // relies on no other action taking the focus away again.
        action->trigger();
    }
    EXPECT_TRUE(harness.tab->searchBar()->input()->hasFocus());
    test::saveGrab(&harness.window, QStringLiteral("events_tab_cards"));
}

} // namespace
} // namespace tovrin
