/*
 * Runs the whole application inside a real main window and checks what the widgets show against
 * what a second connection reads from the SQLite file in the test folder. The fixtures form a
 * chain, each adding helpers for one more screen. A test calls start() directly or through
 * openNewProject(), acts with clicks, keys and menus, and lets settle() run workers, event loop
 * and virtual clock before it looks. The registry, the animation switch and the translations are
 * process-wide, so TearDown() or the test restores them. newRecords() consumes what it returns, so
 * its calls must follow the order of the actions.
 */
#include "core/domain/services/app/app_restarter.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/bottom_sheet/input_bottom_sheet.h"
#include "core/presentation/image_viewer/image_viewer.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/routing/route_fallback_page.h"
#include "core/presentation/state/observers/bloc_config_impl.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/images/optimized_file_image.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/outputs/console_log_output.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/widgets/downgrade_recovery_screen.h"
#include "features/database_recovery/presentation/widgets/migration_failure_screen.h"
#include "features/graph/presentation/state/clipboard_service.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/state/graph_navigation_service.h"
#include "features/graph/presentation/state/graph_view_controller.h"
#include "features/graph/presentation/widgets/graph_actions_interactor.h"
#include "features/graph/presentation/widgets/graph_bottom_bar_widget.h"
#include "features/graph/presentation/widgets/graph_list_content_widget.h"
#include "features/graph/presentation/widgets/graph_list_navigator.h"
#include "features/graph/presentation/widgets/graph_node_view.h"
#include "features/graph/presentation/widgets/graph_screen.h"
#include "features/graph/presentation/widgets/graph_search_field_widget.h"
#include "features/graph/presentation/widgets/graph_search_overlay_component.h"
#include "features/graph/presentation/widgets/layered_graph_view.h"
#include "features/graph/presentation/widgets/list_node_tile_widget.h"
#include "features/graph/presentation/widgets/navigator_body.h"
#include "features/graph/presentation/widgets/node_box_widget.h"
#include "features/graph/presentation/widgets/node_label_widget.h"
#include "features/graph/presentation/widgets/node_options_bottom_sheet_widget.h"
#include "features/graph/presentation/widgets/node_plus_button_widget.h"
#include "features/graph/presentation/widgets/node_widget.h"
#include "features/graph/presentation/widgets/search_item_tile_widget.h"
#include "features/node_info/presentation/state/event_form_cubit.h"
#include "features/node_info/presentation/state/events_search_cubit.h"
#include "features/node_info/presentation/state/nameplate_parameter_table_cubit.h"
#include "features/node_info/presentation/state/node_info_tab_cubit.h"
#include "features/node_info/presentation/widgets/event_card_widget.h"
#include "features/node_info/presentation/widgets/event_details_body.h"
#include "features/node_info/presentation/widgets/event_details_screen.h"
#include "features/node_info/presentation/widgets/event_file_actions_sheet.h"
#include "features/node_info/presentation/widgets/event_form_attachment_section_widget.h"
#include "features/node_info/presentation/widgets/event_form_screen.h"
#include "features/node_info/presentation/widgets/events_list_widget.h"
#include "features/node_info/presentation/widgets/events_tab_widget.h"
#include "features/node_info/presentation/widgets/field_focus_highlight.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_field.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_table_widget.h"
#include "features/node_info/presentation/widgets/nameplate_photos_section_widget.h"
#include "features/node_info/presentation/widgets/nameplate_tab_widget.h"
#include "features/node_info/presentation/widgets/node_info_app_bar_widget.h"
#include "features/node_info/presentation/widgets/node_info_elided_text.h"
#include "features/node_info/presentation/widgets/node_info_page_view.h"
#include "features/node_info/presentation/widgets/node_info_screen.h"
#include "features/node_info/presentation/widgets/node_info_screen_component.h"
#include "features/node_info/presentation/widgets/performance_horizontal_values_row_widget.h"
#include "features/node_info/presentation/widgets/performance_parameter_tile_widget.h"
#include "features/node_info/presentation/widgets/performance_tab_widget.h"
#include "features/node_info/presentation/widgets/performance_timeline_app_bar_widget.h"
#include "features/node_info/presentation/widgets/performance_timeline_entry_widget.h"
#include "features/node_info/presentation/widgets/performance_timeline_ids.h"
#include "features/node_info/presentation/widgets/performance_timeline_list_widget.h"
#include "features/node_info/presentation/widgets/performance_timeline_screen.h"
#include "features/template/presentation/widgets/create_new_template_widget.h"
#include "features/template/presentation/widgets/scan_qr_fab_widget.h"
#include "features/template/presentation/widgets/template_card_widget.h"
#include "features/template/presentation/widgets/template_semantics_ids.h"
#include "features/template/presentation/widgets/templates_body_component.h"
#include "features/template/presentation/widgets/templates_list_widget.h"
#include "features/template/presentation/widgets/templates_screen.h"
#include "features/user/presentation/state/user_cubit.h"
#include "shell/application.h"
#include "shell/lifecycle/discovery_start_listener.h"
#include "shell/window/database_in_use_view.h"
#include "shell/window/discovery_start_listener_view.h"
#include "shell/window/lifecycle_observer_start_listener_view.h"
#include "shell/window/startup_failure_view.h"
#include "shell/window/velk_app.h"
#include "shell/window/widget_app_shell.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/graphics_view_input.h"
#include "support/menus.h"
#include "support/qstring_printers.h"
#include "support/real_clicks.h"
#include "support/test_application_platform.h"
#include "support/ui_grabs.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace tovrin {
namespace {

// Whole start-ups into a real main window, on the process-wide registry, which each test starts empty.
class WidgetAppShellTest : public ::testing::Test {
protected:
    // Some tests call TearDown() and SetUp() themselves in mid-test to play a second start of the
    // program on the same files, so both have to work more than once. The window is shown because
    // the helpers look for visible widgets, and a child of a hidden window does not count as
    // visible.
    void SetUp() override {
        sl().reset();
        window.resize(1280, 720);
        window.show();
    }
    void TearDown() override {
        // Work still waiting on the virtual clock (discovery looking for an address) ends first, so no
        // suspended task outlives the services it holds.
        scheduler->advance(std::chrono::seconds(5));
        // The order keeps the services until their users are gone: pending events run first, then
        // the central widget with its views is deleted, and after that the registry is emptied.
        // takeCentralWidget() hands the widget over to the caller, hence the delete; it gives null
        // when no view was set, and deleting null does nothing.
        test::drainEventLoop();
        delete window.takeCentralWidget();
        sl().reset();
        // What follows is state outside the registry. Left as it was, the logger, its sinks, the
        // bloc configuration and a loaded catalogue would carry over into the next test. In echo
        // mode a text is shown as its key, which is why many tests compare with words such as
        // "rename".
        AppLogger::uninstall();
        ConsoleLogger::instance().setSinks({});
        BlocConfigImpl::instance().resetForTests();
        Translations::setEchoMode();
    }

    // Wires the shell, the fake scheduler and the counting restarter into one platform and runs
    // the application on the window. It can be called again after a TearDown() and SetUp() pair.
    // The loop is drained at the end so that start-up work already queued is done when the caller
    // looks.
    void start() {
        auto shell = std::make_shared<WidgetAppShell>(&window);
        Application::Platform platform = test::applicationPlatform(scheduler);
        platform.di.restarter = restarter;
        // The callback keeps its own copy of the shell's pointer and of desktopServices as it is
        // now. A test that wants a fake desktop therefore has to set the member before start(); a
        // later change would not reach the registry. The fake is registered ahead of the shell's
        // own services.
        platform.di.registerUiServices = [shell, desktop = desktopServices](ServiceLocator& registry) {
            if (desktop) {
                registry.registerSingleton<DesktopServices>(desktop);
            }
            shell->registerUiServices(registry);
        };
        Application::run(shell, std::move(platform));
        test::drainEventLoop();
    }

    // This is the file the application itself opens, so a test can seed it before start() or read
    // it through a connection of its own while the application runs.
    QString databaseFile() const { return test::testDir() + QStringLiteral("/velk_db.sqlite"); }

    // Clicks the visible control of that name as a person would; false when there is none.
    bool clickVisible(const QString& name) {
        // Hidden widgets of the same name are passed over. The loop is left after one click,
        // because the click may delete widgets that the list still points to. Unlike settle(),
        // this helper does not move the virtual clock, which the reset test needs for the time in
        // its file name.
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>(name)) {
            if (button->isVisible()) {
                test::clickInRunningLoop(button);
                test::drainEventLoop();
                return true;
            }
        }
        return false;
    }

    // Reports a successful restart without starting anything, so the test process goes on and a
    // test can tell how often a restart was asked for. The error string is left alone, since
    // nothing fails.
    class CountingRestarter final : public AppRestarter {
    public:
        int calls = 0;
        bool restart(QString*) override {
            ++calls;
            return true;
        }
    };

    // Members live as long as the test object, so the clock and the restart count carry on through
    // a TearDown() and SetUp() pair inside one test. A test with several starts sets the count
    // back by itself.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<CountingRestarter> restarter = std::make_shared<CountingRestarter>();
    // The system's dialogs as the test answers them; the real ones when none is given.
    std::shared_ptr<DesktopServices> desktopServices;
    // Declared last and therefore destroyed first, so whatever still hangs on the window goes
    // before the scheduler and the desktop services above.
    QMainWindow window;
};

TEST_F(WidgetAppShellTest, AFreshStartShowsTheRootViewAtHomeAndCreatesTheOwner) {
    start();
    // The cast tells the views apart. When the database cannot be used, the central widget is a
    // recovery screen or the in-use view, and the cast gives null.
    auto* root = qobject_cast<VelkApp*>(window.centralWidget());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(sl().get<AppRouter>()->currentLocation(), QStringLiteral("/"));
    test::drainEventLoop();
    // A separate connection sees what the application has committed, so one row here means that
    // the owner is stored and not just held in memory.
    db::SqliteConnection connection(databaseFile());
    EXPECT_EQ(connection.select(QStringLiteral("SELECT id FROM users")).size(), 1u);
    // Discovery starts inside the lifecycle start, once the owner is there.
    auto* discovery = root->findChild<DiscoveryStartListenerView*>();
    ASSERT_NE(discovery, nullptr);
    EXPECT_NE(qobject_cast<LifecycleObserverStartListenerView*>(discovery->parentWidget()), nullptr);
    EXPECT_TRUE(discovery->listener()->isStarted());
    test::saveGrab(&window, QStringLiteral("shell_root_view"));
}

// The whole application on a real database: templates created, renamed, duplicated and deleted
// through the home screen.
class TemplatesEndToEndTest : public WidgetAppShellTest {
protected:
    // Brings the application to rest after an action. One second of virtual time lets pending
    // timers fire, such as the pause before a search, and sheets are put at the end of their
    // animation. Both can queue new events, so the loop is drained once more at the end. A state
    // that lasts less than a second is over when this returns; a test that wants to see one moves
    // the clock itself.
    void settle() {
        // File copies run on workers; their ends are delivered to the loop.
        test::drainWorkersAndEventLoop();
        test::drainEventLoop();
        scheduler->advance(std::chrono::seconds(1));
        for (BottomSheet* sheet : window.findChildren<BottomSheet*>()) {
            sheet->finishAnimation();
        }
        test::drainEventLoop();
    }

    // A dismissed sheet can stay a child of the window while it goes away, so its frame is asked
    // whether it is closing. Without that check a sheet on its way out could be taken for the one
    // just opened. A sheet without a frame is skipped as well.
    InputBottomSheet* openSheet() const {
        for (InputBottomSheet* sheet : window.findChildren<InputBottomSheet*>()) {
            BottomSheet* frame = BottomSheet::of(sheet);
            if (frame != nullptr && !frame->isClosing()) {
                return sheet;
            }
        }
        return nullptr;
    }

    // Settles first, because the click that opens the sheet may not have been worked off yet. The
    // text replaces what the field held, so the same helper serves for new names and for renames.
    // The fatal assertion leaves this helper but not the test that called it.
    void enterName(const QString& name) {
        settle();
        InputBottomSheet* sheet = openSheet();
        ASSERT_NE(sheet, nullptr);
        sheet->field()->setText(name);
        sheet->submit();
        settle();
    }

    // Compares the text on the label, so after a rename the new name is the one to ask for. Of
    // several cards with one name the first in the list is returned. The home screen has to exist.
    TemplateCardWidget* cardNamed(const QString& name) {
        for (TemplateCardWidget* card : screen()->body()->list()->cards()) {
            if (card->nameLabel()->text() == name) {
                return card;
            }
        }
        return nullptr;
    }

    // Entries are matched by the text shown, so the argument depends on the language: "delete"
    // without a catalogue, "Delete" with the English one. After the trigger the helper returns at
    // once, since the action may rebuild the list along with the card and its menu.
    void choose(const QString& name, const QString& entry) {
        TemplateCardWidget* card = cardNamed(name);
        ASSERT_NE(card, nullptr) << name.toStdString();
        QMenu* menu = card->openMenu(card->mapToGlobal(card->rect().center()));
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            if (action->text() == entry) {
                action->trigger();
                settle();
                return;
            }
        }
        FAIL() << "no menu entry " << entry.toStdString();
    }

    // Null until start() has shown the home screen. The other helpers of this fixture go through
    // it, so tests assert on it once after the first settle().
    TemplatesScreen* screen() { return window.findChild<TemplatesScreen*>(); }

    // Keeps the order in which the list holds the cards, so a test compares the places as well as
    // the names.
    QStringList cardNames() {
        QStringList names;
        for (TemplateCardWidget* card : screen()->body()->list()->cards()) {
            names << card->nameLabel()->text();
        }
        return names;
    }

    // Gives the first column of each row in the form toDebugString() writes: text in single
    // quotes, numbers bare, so 'Pump' and 2. Queries that need several columns join them with ||
    // into one. The connection is opened for this call and closed on return, so it holds nothing
    // on the application's file in between.
    QStringList column(const QString& sql) {
        db::SqliteConnection connection(databaseFile());
        QStringList values;
        for (const db::SqlRow& row : connection.select(sql)) {
            values << row.entries().front().second.toDebugString();
        }
        return values;
    }
};

// Follows one template through its life and checks the cards or the stored rows along the way. The
// queries on type 'main' work because a template's name is the name of its main node, so creating
// and renaming have to show up there.
TEST_F(TemplatesEndToEndTest, CreateRenameDuplicateAndDeleteThroughTheHomeScreen) {
    // Page changes then happen at once, so the next click meets the new page. The switch is static
    // and is turned on again at the end for later tests.
    AppPageTransitions::setAnimationsEnabled(false);
    start();
    settle();
    ASSERT_NE(screen(), nullptr);

    QTest::mouseClick(screen()->body()->createButton(), Qt::LeftButton);
    enterName(QStringLiteral("Pump"));
    EXPECT_EQ(cardNames(), QStringList{QStringLiteral("Pump")});
    // A single value proves two things at once: the main node exists, and there is exactly one.
    // The quotes are part of the expected text.
    EXPECT_EQ(column(QStringLiteral("SELECT name FROM nodes WHERE type = 'main'")),
              QStringList{QStringLiteral("'Pump'")});

    choose(QStringLiteral("Pump"), QStringLiteral("rename"));
    enterName(QStringLiteral("Pump A"));
    EXPECT_EQ(column(QStringLiteral("SELECT name FROM nodes WHERE type = 'main'")),
              QStringList{QStringLiteral("'Pump A'")});

    // Both copies are taken from the original, whose card is found by its exact name: after the
    // first round "Pump A (Copy 1)" does not match "Pump A".
    choose(QStringLiteral("Pump A"), QStringLiteral("duplicate"));
    choose(QStringLiteral("Pump A"), QStringLiteral("duplicate"));
    EXPECT_EQ(cardNames(), (QStringList{QStringLiteral("Pump A (Copy 2)"), QStringLiteral("Pump A (Copy 1)"),
                                        QStringLiteral("Pump A")}));
    test::saveGrab(&window, QStringLiteral("shell_templates_home"));

    choose(QStringLiteral("Pump A"), QStringLiteral("delete"));
    // Widgets of closed dialogs can still be children of the window, so visibility decides which
    // button is meant. If none is visible the pointer stays null and the test stops before the
    // click.
    QWidget* confirm = nullptr;
    for (QWidget* button : window.findChildren<QWidget*>(QStringLiteral("deleteTemplateConfirmButton"))) {
        if (button->isVisible()) {
            confirm = button;
        }
    }
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    settle();
    // The copies stand on their own: deleting the template they came from leaves two cards here
    // and two rows in projects.
    EXPECT_EQ(cardNames(), (QStringList{QStringLiteral("Pump A (Copy 2)"), QStringLiteral("Pump A (Copy 1)")}));
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM projects")), QStringList{QStringLiteral("2")});
    // The original's change records went with it; the copies never had any.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM changelogs WHERE object_type IN ('projects', 'nodes')")),
              QStringList{QStringLiteral("0")});
    AppPageTransitions::setAnimationsEnabled(true);
}

// The nodes of a tree by their objectName (the first one of each name).
QMap<QString, test::AccessibleNode> byObjectName(const QList<test::AccessibleNode>& nodes) {
    // Passing over names already seen keeps the first node in tree order. A name that is absent
    // gives a default-made node on lookup, so a comparison with it fails instead of crashing.
    QMap<QString, test::AccessibleNode> found;
    for (const test::AccessibleNode& node : nodes) {
        if (!node.objectName.isEmpty() && !found.contains(node.objectName)) {
            found.insert(node.objectName, node);
        }
    }
    return found;
}

// What a screen reader meets on the home screen and everything opened from it: every control has a human
// name and a role, the templates are a list of items that open on "press".
TEST_F(TemplatesEndToEndTest, EveryControlOfTheHomeScreenAndWhatItOpensHasAHumanNameAndARole) {
    // The controls are compared by their English names, so the catalogue has to be there before
    // start(). From here on menu entries are chosen by their English text as well.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    AppPageTransitions::setAnimationsEnabled(false);
    start();
    settle();
    ASSERT_NE(screen(), nullptr);
    for (const QString& name : {QStringLiteral("Pump"), QStringLiteral("Mixer")}) {
        QTest::mouseClick(screen()->body()->createButton(), Qt::LeftButton);
        enterName(name);
    }
    // Created in the order Pump, Mixer and shown the other way round. The assertion is fatal
    // because the checks on the tree and on child 1 below build on this order.
    ASSERT_EQ(cardNames(), (QStringList{QStringLiteral("Mixer"), QStringLiteral("Pump")}));

    // The home screen.
    const QList<test::AccessibleNode> home = test::accessibleTree(&window);
    // unnamedControls() returns a list, so comparing it with an empty one prints the culprits when
    // it fails instead of a bare count.
    EXPECT_EQ(test::unnamedControls(home), QStringList());
    const QMap<QString, test::AccessibleNode> named = byObjectName(home);
    ASSERT_TRUE(named.contains(QStringLiteral("templatesList")));
    EXPECT_EQ(named[QStringLiteral("templatesList")].role, QAccessible::List);
    EXPECT_EQ(named[QStringLiteral("templatesList")].name, QStringLiteral("Templates"));
    // The keyboard's focus is not meant to stop on the list as a whole, although a screen reader
    // has to find it.
    EXPECT_FALSE(named[QStringLiteral("templatesList")].focusable);
    EXPECT_EQ(named[QStringLiteral("scanQrFab")].name, QStringLiteral("Scan QR code"));
    EXPECT_EQ(named[QStringLiteral("scanQrFab")].role, QAccessible::PushButton);
    EXPECT_EQ(named[QStringLiteral("createNewTemplateButton")].name, QStringLiteral("Create new template"));
    QStringList cards;
    QStringList options;
    for (const test::AccessibleNode& node : home) {
        // Cards and their option buttons are told apart by prefix. "templateCardOptions_" does not
        // begin with "templateCard_", since an "O" stands where the underscore would be, so the
        // order of the two branches does not matter.
        if (node.objectName.startsWith(QStringLiteral("templateCard_"))) {
            cards << node.name;
            EXPECT_EQ(node.role, QAccessible::ListItem);
            EXPECT_FALSE(node.parentMismatch) << node.name.toStdString();
            // What the mouse can do has to be possible without one: press opens the card, and the
            // menu action brings up its options.
            EXPECT_TRUE(node.actions.contains(QAccessibleActionInterface::pressAction()));
            EXPECT_TRUE(node.actions.contains(QAccessibleActionInterface::showMenuAction()));
        } else if (node.objectName.startsWith(QStringLiteral("templateCardOptions_"))) {
            options << node.name;
        }
    }
    EXPECT_EQ(cards, (QStringList{QStringLiteral("Mixer"), QStringLiteral("Pump")}));
    EXPECT_EQ(options,
              (QStringList{QStringLiteral("Project options for Mixer"), QStringLiteral("Project options for Pump")}));
    // The list reads as a list of exactly its cards.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(screen()->body()->list());
    // Fatal, since child(1) is used right after. The count of two leaves no room for scroll bars
    // or other inner widgets among the children.
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_EQ(list->child(1)->object(), cardNamed(QStringLiteral("Pump")));
    EXPECT_EQ(list->indexOfChild(list->child(1)), 1);

    // The create sheet: the field is named by its label and tied to it.
    QTest::mouseClick(screen()->body()->createButton(), Qt::LeftButton);
    settle();
    // Nothing is entered this time. The sheet is inspected and dismissed, so the two templates
    // stay as they are for the checks that follow.
    InputBottomSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    const QList<test::AccessibleNode> create = test::accessibleTree(&window);
    EXPECT_EQ(test::unnamedControls(create), QStringList());
    EXPECT_EQ(byObjectName(create)[QStringLiteral("inputBottomSheetField")].name, QStringLiteral("Template name"));
    EXPECT_EQ(byObjectName(create)[QStringLiteral("inputBottomSheetField")].role, QAccessible::EditableText);
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(sheet->field());
    // The relation comes as pairs of an interface and its kind; the object of the first pair has
    // to be the sheet's own label widget. The fatal check on the size guards first().
    const auto labels = field->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first().first->object()->objectName(), QStringLiteral("inputBottomSheetLabel"));
    test::saveGrab(&window, QStringLiteral("shell_create_sheet"));
    BottomSheet::of(sheet)->dismiss();
    settle();

    // The options menu.
    QMenu* menu = cardNamed(QStringLiteral("Pump"))->openMenu(cardNamed(QStringLiteral("Pump"))->menuPosition());
    ASSERT_NE(menu, nullptr);
    // The menu is read directly and not through choose(), because the test wants its entries and
    // not the action behind one of them.
    const QList<test::AccessibleNode> entries = test::accessibleTree(menu);
    EXPECT_EQ(test::unnamedControls(entries), QStringList());
    QStringList items;
    for (const test::AccessibleNode& node : entries) {
        // The role filter drops the menu's own node, which is the first in the tree and is checked
        // by name after the loop.
        if (node.role == QAccessible::MenuItem) {
            items << node.name;
        }
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("Rename"), QStringLiteral("Duplicate"), QStringLiteral("Share"),
                                  QStringLiteral("Delete")}));
    EXPECT_EQ(entries.first().name, QStringLiteral("Project options for Pump"));
    menu->close();
    settle();

    // The rename sheet.
    choose(QStringLiteral("Pump"), QStringLiteral("Rename"));
    settle();
    ASSERT_NE(openSheet(), nullptr);
    const QList<test::AccessibleNode> rename = test::accessibleTree(&window);
    EXPECT_EQ(test::unnamedControls(rename), QStringList());
    // The same kind of sheet serves for creating and renaming: the field keeps its label, while
    // the title and the submit button carry the rename texts.
    EXPECT_EQ(byObjectName(rename)[QStringLiteral("inputBottomSheetField")].name, QStringLiteral("Template name"));
    EXPECT_EQ(byObjectName(rename)[QStringLiteral("inputBottomSheetSubmitButton")].name, QStringLiteral("Rename"));
    EXPECT_EQ(byObjectName(rename)[QStringLiteral("bottomSheet")].name, QStringLiteral("Rename template"));
    EXPECT_EQ(byObjectName(rename)[QStringLiteral("bottomSheet")].role, QAccessible::Dialog);
    BottomSheet::of(openSheet())->dismiss();
    settle();

    // The delete dialog.
    choose(QStringLiteral("Pump"), QStringLiteral("Delete"));
    const QList<test::AccessibleNode> dialog = test::accessibleTree(&window);
    EXPECT_EQ(test::unnamedControls(dialog), QStringList());
    EXPECT_EQ(byObjectName(dialog)[QStringLiteral("deleteTemplateConfirmButton")].name, QStringLiteral("Delete"));
    EXPECT_EQ(byObjectName(dialog)[QStringLiteral("appDialog")].name, QStringLiteral("Delete template"));
    test::saveGrab(&window, QStringLiteral("shell_delete_dialog"));
    // Looks through the buttons of the window for a visible one called Cancel; the English text
    // matches because of the catalogue loaded above. The two cards afterwards prove that
    // cancelling deleted nothing.
    for (QAbstractButton* cancel : window.findChildren<QAbstractButton*>()) {
        if (cancel->isVisible() && cancel->accessibleName() == QLatin1String("Cancel")) {
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
    }
    settle();
    EXPECT_EQ(cardNames(), (QStringList{QStringLiteral("Mixer"), QStringLiteral("Pump")}));
    AppPageTransitions::setAnimationsEnabled(true);
}

// The project screen on a real database: a template's tree built, renamed, duplicated and trimmed through
// the list view, each action stored with its change records.
class GraphEndToEndTest : public TemplatesEndToEndTest {
protected:
    // The project's screen, which holds both the graph and the list view. Null while no project is
    // open, so helpers that go through it need an open one.
    GraphListNavigator* graphScreen() const { return window.findChild<GraphListNavigator*>(); }

    // Starts the application, creates a template of that name on the home screen and opens it; the
    // records written so far are taken as seen.
    void openNewProject(const QString& name) {
        // The fatal assertions below end this helper alone. Callers wrap it in
        // ASSERT_NO_FATAL_FAILURE, so that a project that did not open stops the test as well.
        AppPageTransitions::setAnimationsEnabled(false);
        start();
        settle();
        ASSERT_NE(screen(), nullptr);
        QTest::mouseClick(screen()->body()->createButton(), Qt::LeftButton);
        enterName(name);
        test::flushDeletes();
        // Called for its side effect: the records of creating the template are dropped, and the
        // next newRecords() starts with what the test itself does.
        newRecords();
        ASSERT_NE(cardNamed(name), nullptr) << name.toStdString();
        test::clickInRunningLoop(cardNamed(name));
        settle();
        ASSERT_NE(graphScreen(), nullptr);
    }

    // Clicks the visible widget of that name as the window system does.
    void clickNamed(const QString& name) {
        // Returns after the first visible match, because settling may delete the widgets the list
        // still points to. A miss is reported as a plain failure, which does not stop the caller.
        for (QWidget* widget : window.findChildren<QWidget*>(name)) {
            if (widget->isVisible()) {
                test::clickInRunningLoop(widget);
                settle();
                return;
            }
        }
        ADD_FAILURE() << "no visible " << name.toStdString();
    }

    QString nodeId(const QString& name) {
        // The name has to be unique: with no match or with two, the id comes back empty, so tests
        // fetch an id before they duplicate a node. The slice takes the quotes off: from 'abc',
        // five characters with its quotes, it keeps the three that start at index 1.
        const QStringList ids = column(QStringLiteral("SELECT id FROM nodes WHERE name = '%1'").arg(name));
        return ids.size() == 1 ? ids.front().mid(1, ids.front().size() - 2) : QString();
    }

    // The row's menu, opened with its more button, then the entry chosen.
    void chooseForNode(const QString& name, const QString& entry) {
        // Works by name, so it needs a name that occurs once in the database. The row must also be
        // in the level the list shows now, as its button is looked up by the node's id.
        const QString id = nodeId(name);
        ASSERT_FALSE(id.isEmpty()) << name.toStdString();
        auto* more = window.findChild<QWidget*>(QStringLiteral("listNodeMore_") + id);
        ASSERT_NE(more, nullptr) << name.toStdString();
        // The press alone brings up the menu, so no release is sent. The menu is then picked up
        // through test::openMenu().
        QTest::mousePress(more, Qt::LeftButton);
        settle();
        QMenu* menu = test::openMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(test::triggerMenuEntry(menu, entry)) << "no menu entry " << entry.toStdString();
        settle();
        test::flushDeletes();
    }

    // The change records written since the last call: "<object type> <action> <field>", oldest first.
    QStringList newRecords() {
        // Reads from the mark in m_lastRecord to the end of the table and then moves the mark, so
        // a record is returned once. A renamed node gives, for example, "nodes update name" and
        // "nodes update updatedAt": one record for each changed field.
        QStringList records;
        db::SqliteConnection connection(databaseFile());
        const auto rows = connection.select(
            QStringLiteral("SELECT object_type, action_type, field_name FROM changelogs WHERE rowid > %1 ORDER BY "
                           "rowid")
                .arg(m_lastRecord));
        for (const db::SqlRow& row : rows) {
            records << row.value(QStringLiteral("object_type")).toText() + QLatin1Char(' ') +
                           row.value(QStringLiteral("action_type")).toText() + QLatin1Char(' ') +
                           row.value(QStringLiteral("field_name")).toText();
        }
        // MAX over an empty table is null, and COALESCE turns that into 0, the mark from which the
        // next query finds the first record.
        const auto last = connection.select(QStringLiteral("SELECT COALESCE(MAX(rowid), 0) AS last FROM changelogs"));
        m_lastRecord = last.front().value(QStringLiteral("last")).toInteger();
        return records;
    }

    // The distinct "<object type> <action>" pairs among records, in first-seen order.
    static QStringList kinds(const QStringList& records) {
        // An added node writes several records, one for each field, so comparing kinds keeps a
        // test free of the list of fields. Sections 0 to 1 of "nodes update name" are "nodes
        // update". Repeats are dropped, and the order of first sight shows which sort of object
        // was written first.
        QStringList seen;
        for (const QString& record : records) {
            const QString kind = record.section(QLatin1Char(' '), 0, 1);
            if (!seen.contains(kind)) {
                seen << kind;
            }
        }
        return seen;
    }

    // How the English catalogue names a child's type.
    static QString typeName(NodeType type) {
        // Used for the sheet's title, as in "Add System", and for the label above a node's box, as
        // in "System 1". The main node falls to the empty string, so the forty-node test writes
        // its label by hand.
        switch (type) {
        case NodeType::system:
            return QStringLiteral("System");
        case NodeType::subsystem:
            return QStringLiteral("Subsystem");
        case NodeType::item:
            return QStringLiteral("Item");
        case NodeType::part:
            return QStringLiteral("Part");
        default:
            return QString();
        }
    }

    // The graph view of the project screen, while the graph mode shows it.
    LayeredGraphView* graphView() const {
        // The chain can end early in several places: no project open, a body without content, or
        // content without a graph. Each gives null, so callers have one thing to check.
        GraphListNavigator* navigator = graphScreen();
        if (navigator == nullptr || navigator->body()->content() == nullptr) {
            return nullptr;
        }
        GraphScreen* graph = navigator->body()->content()->graphScreen();
        return graph != nullptr ? graph->graphView() : nullptr;
    }

    // The node view whose box shows the name, or null.
    GraphNodeView* nodeViewNamed(const QString& name) const {
        // Compares the text the box shows, which is what a person sees, and not the stored name.
        // The cast passes over graphics items of another kind. Tests look a view up anew after the
        // tree has changed instead of keeping the pointer.
        LayeredGraphView* view = graphView();
        if (view == nullptr) {
            return nullptr;
        }
        for (QGraphicsItem* item : view->nodeItems()) {
            auto* node = qgraphicsitem_cast<GraphNodeView*>(item);
            if (node != nullptr && node->nodeWidget() != nullptr && node->nodeWidget()->box()->shownText() == name) {
                return node;
            }
        }
        return nullptr;
    }

    // The choice sheet of "add a child" that is open and not on its way out, or null.
    NodeOptionsBottomSheetWidget* openChoiceSheet() const {
        // Does for the choice sheet what openSheet() does for the name sheet, with one more
        // condition: it has to be visible. Null is a valid answer here, as for a main node, whose
        // plus button goes straight to the name.
        for (NodeOptionsBottomSheetWidget* choice : window.findChildren<NodeOptionsBottomSheetWidget*>()) {
            BottomSheet* frame = BottomSheet::of(choice);
            if (frame != nullptr && !frame->isClosing() && choice->isVisible()) {
                return choice;
            }
        }
        return nullptr;
    }

    // Adds a child as a person does in the graph: a scroll brings the parent's plus button into the
    // middle of the viewer, a click on it opens the create sheet (or first the choice of what to add),
    // the name is entered. Then the node, its relation and their change records are in the database.
    void addThroughGraph(const QString& parentName, NodeType parentType, NodeType type, const QString& name) {
        // The fatal checks in here end the helper alone, so the caller asks HasFatalFailure()
        // after each call.
        LayeredGraphView* view = graphView();
        ASSERT_NE(view, nullptr);
        GraphNodeView* parent = nodeViewNamed(parentName);
        ASSERT_NE(parent, nullptr) << parentName.toStdString();
        NodePlusButtonWidget* plus = parent->nodeWidget()->plusButton();
        ASSERT_NE(plus, nullptr) << parentName.toStdString();
        // The scroll is the way from the button to the middle: in a viewport of 1000 by 600 with
        // the button at (700, 100) it is (500, 300) minus (700, 100), that is (-200, 200). Once in
        // the middle the button can be clicked, however large the tree has grown.
        const QPointF middle(view->viewport()->width() / 2.0, view->viewport()->height() / 2.0);
        test::trackpadScroll(view, (middle - test::viewportCentreOf(view, plus)).toPoint());
        test::clickInWindowOf(view, test::windowCentreOf(view, plus));
        settle();

        NodeOptionsBottomSheetWidget* choice = openChoiceSheet();
        // What can be added depends on the parent. A main node takes systems, so there is nothing
        // to choose and the name sheet opens at once. An item offers item and part, a system or
        // subsystem offers subsystem and item.
        if (parentType == NodeType::main) {
            EXPECT_EQ(choice, nullptr) << "a main node takes systems only";
        } else {
            ASSERT_NE(choice, nullptr) << parentName.toStdString();
            const QList<NodeType> offered = parentType == NodeType::item
                                                ? QList<NodeType>{NodeType::item, NodeType::part}
                                                : QList<NodeType>{NodeType::subsystem, NodeType::item};
            EXPECT_EQ(choice->nodeTypes(), offered) << parentName.toStdString();
            EXPECT_EQ(choice->titleBar()->title(), QStringLiteral("What do you want to add?"));
            // The option's widget name ends in the stored value of the type, the same text that
            // the type column is compared with further down. After the click the choice has to be
            // gone or closing.
            clickNamed(QStringLiteral("addNodeOption_") + nodeTypeValue(type));
            EXPECT_EQ(openChoiceSheet(), nullptr);
        }
        InputBottomSheet* sheet = openSheet();
        ASSERT_NE(sheet, nullptr) << name.toStdString();
        EXPECT_EQ(sheet->titleBar()->title(), QStringLiteral("Add ") + typeName(type));
        // Taken before the name is entered, since newRecords() at the end moves the mark, and the
        // grouped query in between has to start from the old one.
        const qint64 before = m_lastRecord;
        // The name is typed where the keyboard's focus is, then Return: the sheet's field has it.
        settle();
        // The keys go to whatever widget has the focus, so the test fails if the sheet opens
        // without putting the focus into its field. enterName() skips this part by setting the
        // text directly.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_EQ(focus, sheet->field()) << (focus != nullptr ? focus->objectName().toStdString() : "no focus");
        QTest::keyClicks(focus, name);
        QTest::keyClick(focus, Qt::Key_Return);
        settle();

        // Names in a tree built this way have to differ, or the id comes back empty and the check
        // stops here.
        const QString id = nodeId(name);
        ASSERT_FALSE(id.isEmpty()) << name.toStdString();
        EXPECT_EQ(column(QStringLiteral("SELECT type FROM nodes WHERE id = '%1'").arg(id)),
                  QStringList{QLatin1Char('\'') + nodeTypeValue(type) + QLatin1Char('\'')});
        // The join through the parent's name shows the direction of a relation: the parent is its
        // source and the child its target. One row means that the child hangs on this parent
        // exactly once.
        const QStringList relation = column(
            QStringLiteral("SELECT r.id FROM relations r JOIN nodes p ON p.id = r.source_id WHERE r.target_id = '%1' "
                           "AND p.name = '%2'")
                .arg(id, parentName));
        ASSERT_EQ(relation.size(), 1) << name.toStdString();
        // The records, one for each field, are folded into one line per object, placed by its
        // first record. Two lines are expected, the new node and then its relation, so no other
        // object was touched.
        EXPECT_EQ(
            column(QStringLiteral("SELECT object_type || ' ' || object_id FROM changelogs WHERE rowid > %1 "
                                  "GROUP BY object_type, object_id ORDER BY MIN(rowid)")
                       .arg(before)),
            (QStringList{QStringLiteral("'nodes %1'").arg(id),
                         QStringLiteral("'relations %1'").arg(relation.front().mid(1, relation.front().size() - 2))}));
        // Also moves the mark past this child, so the next call of the helper starts with no
        // records pending.
        EXPECT_EQ(kinds(newRecords()), (QStringList{QStringLiteral("nodes add"), QStringLiteral("relations add")}))
            << name.toStdString();
    }

    // Row id of the last change record that newRecords() has passed; at 0 the next call reads from
    // the start of the table.
    qint64 m_lastRecord = 0;
};

// Builds Pump, Feed system and two valves, then works on them through the row menus. The change
// records are read along the way, so an expectation covers what was done since the one before it.
TEST_F(GraphEndToEndTest, ATreeIsBuiltRenamedDuplicatedAndTrimmedThroughTheListView) {
    ASSERT_NO_FATAL_FAILURE(openNewProject(QStringLiteral("Pump")));
    // The project opens in the graph view; the toggle turns to the list, whose rows have widget
    // names made from the node ids.
    clickNamed(QStringLiteral("viewToggleButton"));
    // The top level lists the main node alone; its row leads into it.
    const QString pump = nodeId(QStringLiteral("Pump"));
    // Leads into the level below Pump. The create buttons there are named by the type they add,
    // here "system".
    clickNamed(QStringLiteral("listNodeOpen_") + pump);

    clickNamed(QStringLiteral("createNodeButton_system"));
    enterName(QStringLiteral("Feed system"));
    EXPECT_EQ(kinds(newRecords()), (QStringList{QStringLiteral("nodes add"), QStringLiteral("relations add")}));
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Feed system")));
    clickNamed(QStringLiteral("createNodeButton_item"));
    enterName(QStringLiteral("Valve A"));
    clickNamed(QStringLiteral("createNodeButton_item"));
    enterName(QStringLiteral("Valve B"));
    // Two items were added since the last look, and the result still reads as for one, because
    // kinds() drops repeats.
    EXPECT_EQ(kinds(newRecords()), (QStringList{QStringLiteral("nodes add"), QStringLiteral("relations add")}));

    chooseForNode(QStringLiteral("Valve A"), QStringLiteral("rename"));
    enterName(QStringLiteral("Valve A1"));
    // The order in which the two fields are recorded is of no interest here, so the records are
    // sorted before the comparison.
    QStringList renamed = newRecords();
    renamed.sort();
    EXPECT_EQ(renamed, (QStringList{QStringLiteral("nodes update name"), QStringLiteral("nodes update updatedAt")}));

    chooseForNode(QStringLiteral("Valve A1"), QStringLiteral("duplicate"));
    clickNamed(QStringLiteral("duplicateNodeConfirmButton"));
    // A duplicate inside the project keeps the name, unlike a duplicated template on the home
    // screen with its "(Copy 1)". From here on nodeId() finds two rows for Valve A1 and gives an
    // empty id.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM nodes WHERE name = 'Valve A1'")),
              QStringList{QStringLiteral("2")});
    EXPECT_EQ(kinds(newRecords()), (QStringList{QStringLiteral("nodes add"), QStringLiteral("relations add")}));

    chooseForNode(QStringLiteral("Valve B"), QStringLiteral("delete"));
    clickNamed(QStringLiteral("deleteNodeConfirmButton"));
    // Its parent relation first, then the node, each with its fields.
    EXPECT_EQ(kinds(newRecords()), (QStringList{QStringLiteral("relations delete"), QStringLiteral("nodes delete")}));
    test::saveGrab(&window, QStringLiteral("shell_graph_list"));

    // Up to the top, where the main node is renamed; the home screen's card follows.
    clickNamed(QStringLiteral("listHeaderHome"));
    // The header leads to the top level, where the main node has a row and so a menu of its own.
    chooseForNode(QStringLiteral("Pump"), QStringLiteral("rename"));
    enterName(QStringLiteral("Pump station"));
    const QStringList mainRenamed = newRecords();
    // The test asks for this one record and does not compare the whole list; if it is not there,
    // the list is printed.
    EXPECT_TRUE(mainRenamed.contains(QStringLiteral("nodes update name")))
        << mainRenamed.join(QLatin1Char('\n')).toStdString();

    // Four nodes are left: Valve B is gone, and Valve A1 is there with its copy. Except for the
    // main node each hangs on one parent, which makes the three relations counted next.
    EXPECT_EQ(column(QStringLiteral("SELECT name || ' ' || type FROM nodes ORDER BY created_at, name")),
              (QStringList{QStringLiteral("'Pump station main'"), QStringLiteral("'Feed system system'"),
                           QStringLiteral("'Valve A1 item'"), QStringLiteral("'Valve A1 item'")}));
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM relations")), QStringList{QStringLiteral("3")});

    // Back off the list, then off the screen.
    auto router = sl().get<AppRouter>();
    // The list takes the first step back for itself and leaves the project open; the second step
    // leaves the project.
    router->navigator()->goBack();
    settle();
    router->navigator()->goBack();
    settle();
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/"));
    // The card carries the main node's new name, so the home screen has followed a change made
    // inside the project.
    EXPECT_EQ(cardNames(), QStringList{QStringLiteral("Pump station")});
    AppPageTransitions::setAnimationsEnabled(true);
}

// "Only this element" copies an item with its nameplate rows, remark, maintenance row and performance
// parameters, each a new row of the copy recorded as an insert; its event and the parameters' values
// stay with the original.
TEST_F(GraphEndToEndTest, ASingleItemIsDuplicatedWithItsDetailsThroughTheListView) {
    ASSERT_NO_FATAL_FAILURE(openNewProject(QStringLiteral("Plant")));
    clickNamed(QStringLiteral("viewToggleButton"));
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Plant")));
    clickNamed(QStringLiteral("createNodeButton_system"));
    enterName(QStringLiteral("Feed system"));
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Feed system")));
    clickNamed(QStringLiteral("createNodeButton_item"));
    enterName(QStringLiteral("Valve A"));
    // Kept now, while the name is unique. After the duplicate there are two nodes called Valve A,
    // and a lookup by name would give nothing.
    const QString valve = nodeId(QStringLiteral("Valve A"));
    ASSERT_FALSE(valve.isEmpty());

    // The valve's details, stored as the node-details screens store them.
    {
        db::SqliteConnection connection(databaseFile());
        const QString user =
            connection.select(QStringLiteral("SELECT id FROM users")).front().value(QStringLiteral("id")).toText();
        const qint64 at = 1767225600;
        // Builds ids of one length: the stem is filled up with zeros to 25 characters and the
        // number makes the 26th. "01hgeneral" and 1 become "01hgeneral", fifteen zeros and "1".
        // The length holds as long as the number has a single digit.
        const auto id = [](const char* stem, int n) {
            return db::SqlValue(QString::fromLatin1(stem).leftJustified(25, QLatin1Char('0')) + QString::number(n));
        };
        const QList<std::pair<QString, QString>> nameplate = {{QStringLiteral("Power"), QStringLiteral("5 kW")},
                                                              {QStringLiteral("Voltage"), QStringLiteral("400 V")}};
        // The rows differ in sort order and time: Power gets 0 and the base time, Voltage gets 1
        // and a time one higher. The copy has to keep the sort order, which the comparison below
        // includes.
        for (int i = 0; i < nameplate.size(); ++i) {
            connection.execute(
                QStringLiteral("INSERT INTO general_datas (id, user_id, node_id, key, value, sort_order, "
                               "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                {id("01hgeneral", i + 1), db::SqlValue(user), db::SqlValue(valve), db::SqlValue(nameplate[i].first),
                 db::SqlValue(nameplate[i].second), db::SqlValue(qint64(i)), db::SqlValue(at + i),
                 db::SqlValue(at + i)});
        }
        connection.execute(QStringLiteral("INSERT INTO remarks (id, user_id, node_id, remark, created_at) VALUES (?, "
                                          "?, ?, ?, ?)"),
                           {id("01hremark", 1), db::SqlValue(user), db::SqlValue(valve),
                            db::SqlValue(QStringLiteral("Gasket worn at the flange")), db::SqlValue(at)});
        connection.execute(QStringLiteral("INSERT INTO maintenance_datas (id, user_id, node_id, key, value, "
                                          "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                           {id("01hmaint", 1), db::SqlValue(user), db::SqlValue(valve),
                            db::SqlValue(QStringLiteral("Interval")), db::SqlValue(QStringLiteral("6 months")),
                            db::SqlValue(at), db::SqlValue(at)});
        connection.execute(QStringLiteral("INSERT INTO events (id, user_id, node_id, title, description, tags, "
                                          "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                           {id("01hevent", 1), db::SqlValue(user), db::SqlValue(valve),
                            db::SqlValue(QStringLiteral("Yearly overhaul")), db::SqlValue(QStringLiteral("Seats")),
                            db::SqlValue(QStringLiteral("[]")), db::SqlValue(at), db::SqlValue(at)});
        const QStringList parameters = {QStringLiteral("Flow"), QStringLiteral("Pressure"), QStringLiteral("Noise")};
        // A parameter and its value share the number i + 1, so the value's parameter_id can be
        // built from the stem instead of being looked up. The values are 10, 11 and 12, and the
        // test shows later that they are not copied.
        for (int i = 0; i < parameters.size(); ++i) {
            connection.execute(QStringLiteral("INSERT INTO performance_parameters (id, user_id, node_id, name, "
                                              "sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                               {id("01hparam", i + 1), db::SqlValue(user), db::SqlValue(valve),
                                db::SqlValue(parameters[i]), db::SqlValue(qint64(i)), db::SqlValue(at),
                                db::SqlValue(at)});
            connection.execute(QStringLiteral("INSERT INTO performance_values (id, parameter_id, user_id, node_id, "
                                              "value, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                               {id("01hvalue", i + 1), id("01hparam", i + 1), db::SqlValue(user), db::SqlValue(valve),
                                db::SqlValue(QString::number(10 + i)), db::SqlValue(at)});
        }
    }
    // Drops the records of building the tree. The rows inserted above write none, as they do not
    // go through the application, so what comes next belongs to the duplicate alone.
    newRecords();

    chooseForNode(QStringLiteral("Valve A"), QStringLiteral("duplicate"));
    clickNamed(QStringLiteral("duplicateNodeConfirmButton"));
    settle();

    const QStringList valves = column(QStringLiteral("SELECT id FROM nodes WHERE name = 'Valve A' ORDER BY id"));
    ASSERT_EQ(valves.size(), 2);
    QString copy;
    // Of the two ids the one that differs from the original is the copy. The comparison is made
    // with the quotes on, as column() returns them, and the slice then takes them off.
    for (const QString& quoted : valves) {
        if (quoted != QLatin1Char('\'') + valve + QLatin1Char('\'')) {
            copy = quoted.mid(1, quoted.size() - 2);
        }
    }
    ASSERT_FALSE(copy.isEmpty());
    // The same details under new ids on the copy; the originals stay as they were.
    const auto detailsOf = [&](const QString& node) {
        // Gives one string for each of four detail tables, with the rows joined by commas, so that
        // original and copy can be compared in a single step. The ids are left out, because those
        // have to differ.
        return QStringList{
            column(QStringLiteral("SELECT key || '=' || value || '@' || sort_order FROM general_datas WHERE node_id "
                                  "= '%1' ORDER BY sort_order")
                       .arg(node))
                .join(QLatin1Char(',')),
            column(QStringLiteral("SELECT remark FROM remarks WHERE node_id = '%1'").arg(node)).join(QLatin1Char(',')),
            column(QStringLiteral("SELECT key || '=' || value FROM maintenance_datas WHERE node_id = '%1'").arg(node))
                .join(QLatin1Char(',')),
            column(QStringLiteral("SELECT name || '@' || sort_order FROM performance_parameters WHERE node_id = '%1' "
                                  "ORDER BY sort_order")
                       .arg(node))
                .join(QLatin1Char(','))};
    };
    EXPECT_EQ(detailsOf(copy), detailsOf(valve));
    // Comparing the two nodes with each other would also hold if both had lost their details; the
    // written-out values rule that out.
    EXPECT_EQ(
        detailsOf(copy),
        (QStringList{QStringLiteral("'Power=5 kW@0','Voltage=400 V@1'"), QStringLiteral("'Gasket worn at the flange'"),
                     QStringLiteral("'Interval=6 months'"), QStringLiteral("'Flow@0','Pressure@1','Noise@2'")}));
    for (const char* table : {"general_datas", "remarks", "maintenance_datas", "performance_parameters"}) {
        // Joins the table to itself on the id: a row would appear if one id were found both at the
        // copy and at the original. Zero rows mean that the copy has ids of its own.
        EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM %1 c JOIN %1 o ON o.id = c.id WHERE c.node_id = '%2' "
                                        "AND o.node_id = '%3'")
                             .arg(QLatin1String(table), copy, valve)),
                  QStringList{QStringLiteral("0")})
            << table;
    }
    // The event stays behind, and so do the values: none at the copy, and three still at the
    // original.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM events WHERE node_id = '%1'").arg(copy)),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM performance_values WHERE node_id = '%1'").arg(copy)),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM performance_values WHERE node_id = '%1'").arg(valve)),
              QStringList{QStringLiteral("3")});

    // Each copied row recorded as an insert, in copy order after the node and its relation.
    EXPECT_EQ(kinds(newRecords()),
              (QStringList{QStringLiteral("nodes add"), QStringLiteral("relations add"),
                           QStringLiteral("general_data add"), QStringLiteral("remark add"),
                           QStringLiteral("maintenance_data add"), QStringLiteral("performance_parameter add")}));
    // Counts objects rather than records, as one object can have a record for each field. Two
    // nameplate rows, one remark, one maintenance row and three parameters are expected. Values
    // and events are asked for too, and having no line for them means that nothing of theirs was
    // recorded.
    EXPECT_EQ(column(QStringLiteral("SELECT object_type || ' ' || COUNT(DISTINCT object_id) FROM changelogs WHERE "
                                    "object_type IN ('general_data', 'remark', 'maintenance_data', "
                                    "'performance_parameter', 'performance_value', 'event') GROUP BY object_type "
                                    "ORDER BY object_type")),
              (QStringList{QStringLiteral("'general_data 2'"), QStringLiteral("'maintenance_data 1'"),
                           QStringLiteral("'performance_parameter 3'"), QStringLiteral("'remark 1'")}));
    test::saveGrab(&window, QStringLiteral("shell_graph_duplicate_with_details"));
    AppPageTransitions::setAnimationsEnabled(true);
}

// A node's details open from its row, on the events page, with the node's name and type in the bar; the
// close button leads back to the list, and the row's menu opens them again.
TEST_F(GraphEndToEndTest, ANodesDetailsOpenFromTheListOnTheEventsPageAndCloseBackToIt) {
    ASSERT_NO_FATAL_FAILURE(openNewProject(QStringLiteral("Plant")));
    clickNamed(QStringLiteral("viewToggleButton"));
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Plant")));
    clickNamed(QStringLiteral("createNodeButton_system"));
    enterName(QStringLiteral("Feed system"));
    const QString feed = nodeId(QStringLiteral("Feed system"));
    ASSERT_FALSE(feed.isEmpty());
    // From here on the test looks and changes nothing. The mark is set now, so that a record
    // written by opening the details would show up in the last check.
    newRecords();
    auto router = sl().get<AppRouter>();
    // Remembered so that both ways back can be compared with the very place they started from.
    const QString list = router->currentLocation();

    clickNamed(QStringLiteral("listNodeDetails_") + feed);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + feed);
    NodeInfoScreen* info = window.findChild<NodeInfoScreen*>();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    EXPECT_EQ(info->objectName(), QStringLiteral("nodeInfoScreen"));
    EXPECT_EQ(info->component()->tabCubit()->state(), NodeInfoTab::events);
    // The tab's state and the page index are separate values that have to agree: events is page 1,
    // and the nameplate test finds its page at 2.
    EXPECT_EQ(info->component()->pageView()->currentPage(), 1);
    EXPECT_EQ(info->component()->appBar()->titleText()->text(), QStringLiteral("Feed system"));
    test::saveGrab(&window, QStringLiteral("shell_node_info_events"));

    clickNamed(QStringLiteral("nodeInfoScreenClose"));
    // A closed page may be deleted later by the loop. Without flushing, findChild() could still
    // find the old screen, both in the null check here and after the second opening.
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), list);
    EXPECT_EQ(window.findChild<NodeInfoScreen*>(), nullptr);

    // The second way in is the row's menu. The screen is looked up again afterwards, because info
    // points to the one that is already deleted.
    chooseForNode(QStringLiteral("Feed system"), QStringLiteral("information"));
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + feed);
    ASSERT_NE(window.findChild<NodeInfoScreen*>(), nullptr);
    EXPECT_EQ(window.findChild<NodeInfoScreen*>()->component()->tabCubit()->state(), NodeInfoTab::events);
    // Closed through the navigator this time and not by the button; both have to lead to the same
    // place.
    router->navigator()->goBack();
    settle();
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), list);
    // Looking stored nothing.
    EXPECT_EQ(newRecords(), QStringList());
    AppPageTransitions::setAnimationsEnabled(true);
}

// Copy, cut and paste through the node menu: a copied subsystem with its children lands under another
// system with new ids, a cut item moves under another subsystem (new id, its source gone), and a cut
// pasted onto its own parent is refused; each paste is stored with its change records.
TEST_F(GraphEndToEndTest, NodesAreCopiedCutAndPastedThroughTheListView) {
    ASSERT_NO_FATAL_FAILURE(openNewProject(QStringLiteral("Plant")));
    clickNamed(QStringLiteral("viewToggleButton"));
    const QString plant = nodeId(QStringLiteral("Plant"));
    // Brings the list to the level of the systems from wherever it is: first the top level, then
    // into Plant. The steps below start from there, because a row can be used while its level is
    // shown.
    const auto toTop = [&] {
        clickNamed(QStringLiteral("listHeaderHome"));
        clickNamed(QStringLiteral("listNodeOpen_") + plant);
    };

    // Plant → Feed → (Pumps → Pump 1, Gauge); Plant → Heat → Burners.
    clickNamed(QStringLiteral("listNodeOpen_") + plant);
    clickNamed(QStringLiteral("createNodeButton_system"));
    enterName(QStringLiteral("Feed"));
    clickNamed(QStringLiteral("createNodeButton_system"));
    enterName(QStringLiteral("Heat"));
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Heat")));
    clickNamed(QStringLiteral("createNodeButton_subsystem"));
    enterName(QStringLiteral("Burners"));
    toTop();
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Feed")));
    clickNamed(QStringLiteral("createNodeButton_item"));
    enterName(QStringLiteral("Gauge"));
    clickNamed(QStringLiteral("createNodeButton_subsystem"));
    enterName(QStringLiteral("Pumps"));
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Pumps")));
    clickNamed(QStringLiteral("createNodeButton_item"));
    enterName(QStringLiteral("Pump 1"));
    // Both ids are kept before the copy is made. Afterwards the names occur twice, and the ids are
    // what tells the originals from their copies in the queries below.
    const QString pumps = nodeId(QStringLiteral("Pumps"));
    const QString pump1 = nodeId(QStringLiteral("Pump 1"));
    ASSERT_FALSE(pumps.isEmpty());
    ASSERT_FALSE(pump1.isEmpty());
    newRecords();

    // Copy "Pumps" with its children, paste it under "Heat".
    toTop();
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Feed")));
    chooseForNode(QStringLiteral("Pumps"), QStringLiteral("copy"));
    // The dialog first has to be told that the children come along; the confirm button then puts
    // the node on the clipboard.
    clickNamed(QStringLiteral("copyOptionOneAndChildren"));
    clickNamed(QStringLiteral("copyNodeConfirmButton"));
    // The expected text goes through tr() as well, so the check holds with a catalogue or without
    // one.
    EXPECT_EQ(AppToast::controller().current()->message(), tovrin::tr(QStringLiteral("nodeCopied")));
    toTop();
    chooseForNode(QStringLiteral("Heat"), QStringLiteral("paste"));
    // Each line reads child, then parent, with the originals left out by their ids. The shape of
    // the copied branch is kept: Pumps hangs under Heat, and Pump 1 under a node called Pumps.
    const QStringList copied =
        column(QStringLiteral("SELECT n.name || ' ' || p.name FROM nodes n JOIN relations r ON r.target_id = n.id "
                              "JOIN nodes p ON p.id = r.source_id WHERE n.name IN ('Pumps', 'Pump 1') AND n.id NOT IN "
                              "('%1', '%2') ORDER BY n.name")
                   .arg(pumps, pump1));
    EXPECT_EQ(copied, (QStringList{QStringLiteral("'Pump 1 Pumps'"), QStringLiteral("'Pumps Heat'")}));
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM nodes WHERE id IN ('%1', '%2')").arg(pumps, pump1)),
              QStringList{QStringLiteral("2")});
    // Sorted, because two nodes and two relations are written and the test leaves open how they
    // take turns.
    QStringList pasted = kinds(newRecords());
    pasted.sort();
    EXPECT_EQ(pasted, (QStringList{QStringLiteral("nodes add"), QStringLiteral("relations add")}));
    // The copy stays for another paste; the paste leaves no node active.
    EXPECT_TRUE(sl().get<ClipboardService>()->currentEntry().has_value());

    // Cut "Gauge": its row dims at once; paste it under "Burners".
    toTop();
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Feed")));
    // Needed twice after the cut: to find the row, which is named by the id, and to show that this
    // id is gone once the node has moved.
    const QString gauge = nodeId(QStringLiteral("Gauge"));
    chooseForNode(QStringLiteral("Gauge"), QStringLiteral("cut"));
    auto* gaugeRow = window.findChild<ListNodeTileWidget*>(QStringLiteral("listNodeTile_") + gauge);
    ASSERT_NE(gaugeRow, nullptr);
    // So far the cut is a mark on the row; the node is moved by the paste that follows.
    EXPECT_TRUE(gaugeRow->isCut());
    test::saveGrab(&window, QStringLiteral("shell_graph_cut_row"));
    toTop();
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Heat")));
    chooseForNode(QStringLiteral("Burners"), QStringLiteral("paste"));
    EXPECT_EQ(AppToast::controller().current()->message(), tovrin::tr(QStringLiteral("moveSuccess")));
    // A move is stored as a new node under the new parent and the removal of the old one. That is
    // why the old id has no row, the name still has one parent, and the records below show both
    // adds and deletes.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM nodes WHERE id = '%1'").arg(gauge)),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(column(QStringLiteral("SELECT p.name FROM nodes n JOIN relations r ON r.target_id = n.id JOIN nodes p "
                                    "ON p.id = r.source_id WHERE n.name = 'Gauge'")),
              QStringList{QStringLiteral("'Burners'")});
    QStringList moved = kinds(newRecords());
    moved.sort();
    EXPECT_EQ(moved, (QStringList{QStringLiteral("nodes add"), QStringLiteral("nodes delete"),
                                  QStringLiteral("relations add"), QStringLiteral("relations delete")}));
    // A copy stays on the clipboard for further pastes, as checked above; a cut is used up by its
    // paste.
    EXPECT_FALSE(sl().get<ClipboardService>()->currentEntry().has_value());

    // A cut pasted onto its own parent: refused, nothing stored, the clipboard emptied.
    toTop();
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Heat")));
    // The same id after the refused paste proves that the node was left alone, as a move would
    // have given it a new one.
    const QString burners = nodeId(QStringLiteral("Burners"));
    chooseForNode(QStringLiteral("Burners"), QStringLiteral("cut"));
    toTop();
    chooseForNode(QStringLiteral("Heat"), QStringLiteral("paste"));
    EXPECT_EQ(AppToast::controller().current()->title(), tovrin::tr(QStringLiteral("warning")));
    EXPECT_EQ(AppToast::controller().current()->message(), tovrin::tr(QStringLiteral("cutPasteSameParentError")));
    EXPECT_EQ(nodeId(QStringLiteral("Burners")), burners);
    EXPECT_TRUE(newRecords().isEmpty());
    EXPECT_FALSE(sl().get<ClipboardService>()->currentEntry().has_value());

    // "Burners" with everything below it, copied under its own subsystem "Nozzles": the subtree as it
    // was, once.
    toTop();
    // Burners holds Gauge and soon the new Nozzles. Pasting a copy of Burners into Nozzles puts
    // the target inside the branch that is copied, so the branch has to be taken as it was before
    // the paste; otherwise the new nodes would be copied again.
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Heat")));
    clickNamed(QStringLiteral("listNodeOpen_") + burners);
    clickNamed(QStringLiteral("createNodeButton_subsystem"));
    enterName(QStringLiteral("Nozzles"));
    const QString nozzles = nodeId(QStringLiteral("Nozzles"));
    toTop();
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Heat")));
    chooseForNode(QStringLiteral("Burners"), QStringLiteral("copy"));
    clickNamed(QStringLiteral("copyOptionOneAndChildren"));
    clickNamed(QStringLiteral("copyNodeConfirmButton"));
    clickNamed(QStringLiteral("listNodeOpen_") + burners);
    // Nozzles still occurs once at this point, so it can be found by name; the paste makes the
    // second one.
    chooseForNode(QStringLiteral("Nozzles"), QStringLiteral("paste"));
    // Two of each, the original and one copy, so the copying did not go on into its own result.
    EXPECT_EQ(column(QStringLiteral("SELECT name || ' ' || COUNT(*) FROM nodes WHERE name IN ('Burners', 'Nozzles', "
                                    "'Gauge') GROUP BY name ORDER BY name")),
              (QStringList{QStringLiteral("'Burners 2'"), QStringLiteral("'Gauge 2'"), QStringLiteral("'Nozzles 2'")}));
    // The original Burners hangs under Heat and is left out by its id; the one that remains has to
    // have Nozzles as its parent.
    EXPECT_EQ(column(QStringLiteral("SELECT p.name FROM nodes n JOIN relations r ON r.target_id = n.id JOIN nodes p "
                                    "ON p.id = r.source_id WHERE n.name = 'Burners' AND n.id <> '%1'")
                         .arg(burners)),
              QStringList{QStringLiteral("'Nozzles'")});
    EXPECT_FALSE(nozzles.isEmpty());

    auto router = sl().get<AppRouter>();
    router->navigator()->goBack();
    settle();
    router->navigator()->goBack();
    settle();
    test::flushDeletes();
    AppPageTransitions::setAnimationsEnabled(true);
}

// A project of forty nodes built only through the graph view, which the project screen opens in: the main
// node's plus button adds systems, a system's or subsystem's offers subsystems and items, an item's items
// and parts. Every node then shows its type and number above its box and a plus button wherever a child
// may be added, and double clicks on the viewer step the zoom.
TEST_F(GraphEndToEndTest, AFortyNodeProjectIsBuiltThroughThePlusButtonsOfTheGraphView) {
    // The sheet titles and node labels are compared in English, as in "Add System" and "System 1",
    // so the catalogue is loaded before the start.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    ASSERT_NO_FATAL_FAILURE(openNewProject(QStringLiteral("Plant")));
    ASSERT_NE(graphView(), nullptr) << "the project screen opens in the graph mode";
    // Compared again after the building and after the double clicks, to show that neither led away
    // from the project.
    const QString graphLocation = sl().get<AppRouter>()->currentLocation();

    // What is added, in order; a child's number is its place among its parent's children.
    struct Planned {
        // parentType decides which choice the parent's plus button has to offer, and label is the
        // text expected above the node's box once the tree is complete.
        QString name;
        NodeType type;
        QString parent;
        NodeType parentType;
        QString label;
    };
    QList<Planned> plan;
    // Counts the planned children of each parent by name. Later it also answers whether a node has
    // children at all, which decides where its plus button sits.
    QHash<QString, int> children;
    const auto planned = [&](const QString& parent, NodeType parentType, NodeType type, const QString& name) {
        // An unknown parent starts at 0, so its first child gets 1. The count runs across the
        // types: S1 gets "Subsystem 1", "Subsystem 2" and "Item 3".
        const int number = ++children[parent];
        plan.append({name, type, parent, parentType, typeName(type) + QLatin1Char(' ') + QString::number(number)});
    };
    // The plan is in building order, with each parent ahead of its children, since a child is
    // added through the plus button of a parent that must already be drawn.
    for (int s = 1; s <= 4; ++s) {
        planned(QStringLiteral("Plant"), NodeType::main, NodeType::system, QStringLiteral("S%1").arg(s));
    }
    for (int s = 1; s <= 4; ++s) {
        const QString system = QStringLiteral("S%1").arg(s);
        planned(system, NodeType::system, NodeType::subsystem, system + QStringLiteral(".U1"));
        planned(system, NodeType::system, NodeType::subsystem, system + QStringLiteral(".U2"));
        planned(system, NodeType::system, NodeType::item, system + QStringLiteral(".I3"));
        for (int u = 1; u <= 2; ++u) {
            const QString subsystem = system + QStringLiteral(".U%1").arg(u);
            for (int i = 1; i <= 2; ++i) {
                const QString item = subsystem + QStringLiteral(".I%1").arg(i);
                planned(subsystem, NodeType::subsystem, NodeType::item, item);
                // Parts go under the items of S1 and of S2.U1, four and two of them. Some items
                // then have a child and others have none, so both positions of the plus button
                // occur on items.
                if (s == 1 || (s == 2 && u == 1)) {
                    planned(item, NodeType::item, NodeType::part, item + QStringLiteral(".P1"));
                }
            }
        }
    }
    planned(QStringLiteral("S4.I3"), NodeType::item, NodeType::item, QStringLiteral("S4.I3.I1"));
    // 4 systems, 12 nodes directly below them, 16 items in the subsystems, 6 parts and 1 item
    // under S4.I3 make 39. The main node is there already and brings it to 40.
    ASSERT_EQ(plan.size(), 39);

    for (const Planned& node : std::as_const(plan)) {
        SCOPED_TRACE(node.name.toStdString());
        addThroughGraph(node.parent, node.parentType, node.type, node.name);
        // A fatal failure inside the helper returns from the helper alone. Without this check the
        // loop would go on to children whose parent was not added.
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM nodes")), QStringList{QStringLiteral("40")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM relations")), QStringList{QStringLiteral("39")});
    EXPECT_EQ(sl().get<AppRouter>()->currentLocation(), graphLocation);

    // Every node drawn once, with its label; the plus button centred below a node with children, in the
    // room at the right of one without, and none on a part.
    LayeredGraphView* view = graphView();
    ASSERT_NE(view, nullptr);
    // A tree of 40 nodes has 39 edges, one for each node but the main one, which matches the
    // relations counted above.
    EXPECT_EQ(view->nodeItems().size(), 40);
    EXPECT_EQ(view->edgeItems().size(), 39);
    // The main node was made with the project and not through the plan. It goes in front now,
    // after the building loop, so that the checks below cover it too.
    plan.prepend({QStringLiteral("Plant"), NodeType::main, QString(), NodeType::none, QStringLiteral("Main 1")});
    for (const Planned& node : std::as_const(plan)) {
        SCOPED_TRACE(node.name.toStdString());
        GraphNodeView* shown = nodeViewNamed(node.name);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->nodeWidget()->label()->shownText(), node.label);
        NodePlusButtonWidget* plus = shown->nodeWidget()->plusButton();
        // A part takes no children, so it has no plus button and nothing more to measure.
        if (node.type == NodeType::part) {
            EXPECT_EQ(plus, nullptr);
            continue;
        }
        ASSERT_NE(plus, nullptr);
        const qreal width = shown->boundingRect().width();
        // The button takes up 34 of the width. With children it is centred at height 78, without
        // them it stands at the right edge at height 29: for a width of 134 that is (50, 78) or
        // (100, 29).
        EXPECT_EQ(plus->pos(), children.contains(node.name) ? QPointF((width - 34) / 2, 78) : QPointF(width - 34, 29));
    }
    test::saveGrab(&window, QStringLiteral("shell_graph_forty_nodes"));

    // Double clicks on a node step the zoom around the clicked point, which glides to the middle of the
    // viewer; the node's details do not open.
    GraphViewController* controller = graphScreen()->interactor()->viewController().get();
    ASSERT_NE(controller, nullptr);
    // The zoom goes through 0.3, 0.7 and 1.1 and then starts again. The loop below expects 0.3
    // first, which needs a scale that is already past 0.7.
    ASSERT_GT(controller->currentScale(), 0.7) << "the next step starts the cycle again";
    GraphNodeView* zoomed = nodeViewNamed(QStringLiteral("S2.U1"));
    ASSERT_NE(zoomed, nullptr);
    const QGraphicsItem* box = zoomed->nodeWidget()->box();
    // Puts the box at a third of the viewport in both directions, away from the middle, so that
    // the first glide is a real movement.
    test::trackpadScroll(view, (QPointF(view->viewport()->width() / 3.0, view->viewport()->height() / 3.0) -
                                test::viewportCentreOf(view, box))
                                   .toPoint());
    for (const qreal step : {0.3, 0.7, 1.1}) {
        SCOPED_TRACE(step);
        const QPoint at = test::windowCentreOf(view, box);
        // The clicked point is turned into graph coordinates before the double click, since the
        // click changes the transform used for it. From the window's coordinates it goes to the
        // viewport's and then backwards through the transform.
        const QPointF graphPoint = controller->transform().inverted(QPointF(view->viewport()->mapFrom(&window, at)));
        test::doubleClickInWindowOf(view, at);
        // Read before settling: the new step already counts as the current scale, while the
        // transform on screen is compared after the glide has ended.
        EXPECT_NEAR(controller->currentScale(), step, 1e-9);
        settle();
        EXPECT_NEAR(controller->transform().scale, step, 1e-9);
        // The view's own matrix has to agree with the controller in width and in height, so the
        // picture is not stretched.
        EXPECT_NEAR(view->transform().m11(), step, 1e-9);
        EXPECT_NEAR(view->transform().m22(), step, 1e-9);
        // The same graph point, mapped with the new transform, must now lie in the middle: (450,
        // 300) in a viewport of 900 by 600.
        const QPointF landed = controller->transform().map(graphPoint);
        EXPECT_NEAR(landed.x(), view->viewport()->width() / 2.0, 1e-6);
        EXPECT_NEAR(landed.y(), view->viewport()->height() / 2.0, 1e-6);
    }
    test::saveGrab(&window, QStringLiteral("shell_graph_forty_nodes_zoomed"));
    EXPECT_EQ(sl().get<AppRouter>()->currentLocation(), graphLocation) << "a double click opens nothing";

    auto router = sl().get<AppRouter>();
    // One step back is enough here, as the project was left in the graph view and not switched to
    // the list.
    router->navigator()->goBack();
    settle();
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/"));
    AppPageTransitions::setAnimationsEnabled(true);
}

// Opening an entry of the drawer whose screen is not there yet leads to a page that says so and has a way
// back; so does every way back of the keyboard and mouse.
TEST_F(TemplatesEndToEndTest, PagesWithoutTheirScreenYetLeadBackHome) {
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    AppPageTransitions::setAnimationsEnabled(false);
    start();
    settle();
    ASSERT_NE(screen(), nullptr);
    auto router = sl().get<AppRouter>();
    // Looks at the top page anew on each call, so it can be used before and after a page change.
    // The cast gives null for a page that is not the fallback.
    const auto fallback = [&router]() { return qobject_cast<RouteFallbackPage*>(router->navigator()->topPage()); };

    // Diagnostic logs from the drawer, back with the app bar's button.
    screen()->openDrawer();
    settle();
    QTest::mouseClick(screen()->drawer()->findChild<QWidget*>(QStringLiteral("drawerDiagnosticLogsEntry")),
                      Qt::LeftButton);
    settle();
    ASSERT_NE(fallback(), nullptr);
    EXPECT_EQ(fallback()->text(), QStringLiteral("This page is not available yet."));
    EXPECT_TRUE(fallback()->backButton()->isVisible());
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(&window)), QStringList());
    test::saveGrab(&window, QStringLiteral("shell_fallback_page"));
    // The page knows the route it was shown for, which proves that the drawer's entry led to its
    // own address.
    EXPECT_EQ(fallback()->path(), QStringLiteral("/settings/diagnostic-logs"));
    QTest::mouseClick(fallback()->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/"));
    // One page on the stack: the fallback was taken off and not covered by a second home page.
    EXPECT_EQ(router->depth(), 1);
    AppPageTransitions::setAnimationsEnabled(true);
}

TEST_F(WidgetAppShellTest, DatabasesThatCannotBeUsedShowTheirRecoveryScreens) {
    {
        // The inner block closes the connection before start(), so the test itself no longer holds
        // the file. The version number marks the file as one from a newer build, which leads to
        // the downgrade screen.
        db::SqliteConnection connection(databaseFile());
        connection.execute(QStringLiteral("PRAGMA user_version = 16"));
    }
    start();
    ASSERT_NE(qobject_cast<DowngradeRecoveryScreen*>(window.centralWidget()), nullptr);
    test::saveGrab(&window, QStringLiteral("shell_downgrade_recovery"));
}

TEST_F(WidgetAppShellTest, AGarbageFileShowsTheMigrationFailureScreen) {
    // The file has content, but not the header that a SQLite file begins with, so it cannot be
    // read as a database at all. That is a different case from a version that is too new, and it
    // has a screen of its own.
    test::writeTextFile(databaseFile(), QByteArray(4096, 'q'));
    start();
    ASSERT_NE(qobject_cast<MigrationFailureScreen*>(window.centralWidget()), nullptr);
    test::saveGrab(&window, QStringLiteral("shell_migration_failure"));
}

TEST_F(WidgetAppShellTest, AFailedStartShowsItsErrorInTheWindow) {
    // The failure view is put into the window by the shell alone, without Application::run(), so
    // showing it does not depend on a start that worked.
    WidgetAppShell shell(&window);
    shell.showStartupFailure(QStringLiteral("preferences unreadable"));
    auto* view = qobject_cast<StartupFailureView*>(window.centralWidget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("startupFailureError"))->text(),
              QStringLiteral("preferences unreadable"));
}

// Every line whole (wrapped, never cut), the folders named, and Quit / Try again that work.
TEST_F(WidgetAppShellTest, TheStartupErrorShowsEveryLineTheFoldersAndItsActions) {
    // The text has line breaks of its own and one line far too long for a single row, so the label
    // has to keep the breaks and wrap as well.
    const QString error =
        QStringLiteral("The database cannot be changed: its file or folder is read-only.\n"
                       "attempt to write a readonly database (code 8) in: CREATE TABLE IF NOT EXISTS replay_tombstones "
                       "(object_type TEXT NOT NULL, object_id TEXT NOT NULL, deleted_at INTEGER NOT NULL)\nlast line");
    int retries = 0;
    QString refusal = QStringLiteral("Tovrin cannot start itself again: /gone is not a program it can run");
    // The callback plays a retry that fails: it counts the call, writes the reason into the string
    // it is given and returns false. The window owns the view from here on, and TearDown() deletes
    // it.
    window.setCentralWidget(new StartupFailureView(error, [&](QString* why) {
        ++retries;
        *why = refusal;
        return false;
    }));
    window.resize(800, 600);
    test::drainEventLoop();
    auto* view = qobject_cast<StartupFailureView*>(window.centralWidget());
    ASSERT_NE(view, nullptr);
    auto* shownError = view->findChild<QLabel*>(QStringLiteral("startupFailureError"));
    EXPECT_EQ(shownError->text(), error);
    // Tall enough for all its wrapped lines at the width it got.
    EXPECT_GE(shownError->height(), shownError->heightForWidth(shownError->width()));
    // The window is 800 wide, yet the text may take 640 at most. The height check above uses the
    // width the label really got.
    EXPECT_LE(shownError->width(), 640);
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("startupFailureDataFolder"))->text().contains(test::testDir()));
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("startupFailureLogFolder"))
                    ->text()
                    .contains(QStringLiteral("diagnostic_logs")));
    test::saveGrab(&window, QStringLiteral("shell_startup_failure"));

    auto* retry = view->findChild<QAbstractButton*>(QStringLiteral("startupFailureRetry"));
    ASSERT_NE(retry, nullptr);
    ASSERT_NE(view->findChild<QAbstractButton*>(QStringLiteral("startupFailureQuit")), nullptr);
    QTest::mouseClick(retry, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    // The reason given by the callback has a label of its own, apart from the first error. The
    // button is usable afterwards, so a second try is possible.
    auto* retryError = view->findChild<QLabel*>(QStringLiteral("startupFailureRetryError"));
    EXPECT_TRUE(retryError->isVisible());
    EXPECT_EQ(retryError->text(), refusal);
    EXPECT_TRUE(retry->isEnabled());
}

// A database another program holds: the in-use view, and "Try again" starts the application once the
// lock is gone, never through a recovery screen.
TEST_F(WidgetAppShellTest, ADatabaseInUseShowsItsViewAndTryAgainStartsOnceFree) {
    // The first start creates a proper database, so that the second one meets a file it knows and
    // not an empty one. The TearDown() and SetUp() pair ends that run before the lock is taken.
    start();
    ASSERT_NE(qobject_cast<VelkApp*>(window.centralWidget()), nullptr);
    TearDown();
    SetUp();
    // Held by a pointer so that the connection can be closed in the middle of the test. An
    // exclusive transaction keeps other connections from writing and, outside WAL mode, from
    // reading as well.
    auto other = std::make_unique<db::SqliteConnection>(databaseFile());
    other->execute(QStringLiteral("BEGIN EXCLUSIVE"));
    start();
    auto* view = qobject_cast<DatabaseInUseView*>(window.centralWidget());
    ASSERT_NE(view, nullptr);
    auto* retry = view->findChild<QAbstractButton*>(QStringLiteral("databaseInUse.retry"));
    auto* quit = view->findChild<QAbstractButton*>(QStringLiteral("databaseInUse.quit"));
    ASSERT_NE(retry, nullptr);
    ASSERT_NE(quit, nullptr);
    EXPECT_FALSE(retry->accessibleName().isEmpty());
    EXPECT_FALSE(quit->accessibleName().isEmpty());
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("databaseInUse.message"))->text().contains(databaseFile()));
    test::saveGrab(&window, QStringLiteral("shell_database_in_use"));

    // The lock goes before the button is clicked. The retry then has to bring the same window to
    // the normal start, with no further start() from the test.
    other->execute(QStringLiteral("ROLLBACK"));
    other.reset();
    QTest::mouseClick(retry, Qt::LeftButton);
    test::drainEventLoop();
    EXPECT_NE(qobject_cast<VelkApp*>(window.centralWidget()), nullptr);
    EXPECT_EQ(qobject_cast<MigrationFailureScreen*>(window.centralWidget()), nullptr);
}

// Reset on either recovery screen, clicked through to the end as a person would: the file goes aside
// (with its journal) under the reset name and the program starts again, which then opens a new database.
TEST_F(WidgetAppShellTest, ResetOnEitherRecoveryScreenMovesTheFileAsideAndRestarts) {
    // clicks names the buttons in the order they are pressed: the broken file asks two questions
    // before it is reset, the newer database asks one.
    struct Case {
        const char* name;
        QByteArray file; // empty: a database of a newer version
        QStringList clicks;
    };
    const Case cases[] = {
        {"migration failure",
         QByteArray(4096, 'q'),
         {QStringLiteral("resetDatabaseButton"), QStringLiteral("resetFirstConfirmButton"),
          QStringLiteral("resetFinalConfirmButton")}},
        {"newer database",
         QByteArray(),
         {QStringLiteral("resetToDefaultsButton"), QStringLiteral("resetToDefaultsConfirmButton")}},
    };
    // Both cases run in the same folder. Each round removes its files at the end, so the count of
    // files put aside is right for the second case too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty file stands for the newer database, which has to be made through SQLite itself;
        // the other case is written byte by byte.
        if (c.file.isEmpty()) {
            db::SqliteConnection connection(databaseFile());
            connection.execute(QStringLiteral("PRAGMA user_version = 16"));
        } else {
            test::writeTextFile(databaseFile(), c.file);
        }
        if (c.file.isEmpty()) {
            // A newer build's file is never touched before the reset: its journal goes along with it.
            test::writeTextFile(databaseFile() + QStringLiteral("-journal"), "journal");
        }
        // Read before the application starts, so the comparison below shows that neither the start
        // nor the reset changed a byte.
        const QByteArray before = test::readFileBytes(databaseFile());
        start();
        ASSERT_TRUE(qobject_cast<MigrationFailureScreen*>(window.centralWidget()) != nullptr ||
                    qobject_cast<DowngradeRecoveryScreen*>(window.centralWidget()) != nullptr);
        // clickVisible() leaves the virtual clock alone. The name of the file put aside holds the
        // time in milliseconds, and the check below takes it from the same clock, so the time must
        // not move in between.
        for (const QString& name : c.clicks) {
            ASSERT_TRUE(clickVisible(name)) << name.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(databaseFile()));
        EXPECT_FALSE(QFileInfo::exists(databaseFile() + QStringLiteral("-journal")));
        // The pattern ends in ".sqlite", so a journal put aside, which has "-journal" after that,
        // is not counted.
        const QStringList aside =
            QDir(test::testDir()).entryList({QStringLiteral("velk_db_reset_*.sqlite")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(aside.front(),
                  QStringLiteral("velk_db_reset_%1.sqlite").arg(scheduler->wallClock()->nowMilliseconds()));
        EXPECT_EQ(test::readFileBytes(QDir(test::testDir()).filePath(aside.front())), before);
        if (c.file.isEmpty()) {
            EXPECT_EQ(test::readFileBytes(QDir(test::testDir()).filePath(aside.front() + QStringLiteral("-journal"))),
                      QByteArray("journal"));
        }
        // The counting restarter starts nothing, so the test plays the new run of the program
        // itself with TearDown(), SetUp() and start().
        EXPECT_EQ(restarter->calls, 1);

        // The new start finds no file and begins with an empty database.
        TearDown();
        SetUp();
        start();
        EXPECT_NE(qobject_cast<VelkApp*>(window.centralWidget()), nullptr);
        // The application is shut down before its files are removed. SetUp() then leaves the
        // fixture in the state that the next round and the final TearDown() expect.
        TearDown();
        SetUp();
        for (const QString& name : QDir(test::testDir()).entryList(QDir::Files)) {
            QFile::remove(QDir(test::testDir()).filePath(name));
        }
        // The restarter outlives the round, so its count has to go back to 0 for the next one.
        restarter->calls = 0;
    }
}

// The project search of the whole application on a real database: a tree built through the screens,
// an event and a remark stored beside it, then found, picked and followed from the search field.
class GraphSearchEndToEndTest : public GraphEndToEndTest {
protected:
    // For queries that give a single number, such as a COUNT; column() would return it as text.
    // The query has to return a row, as the first one is taken unasked.
    qint64 count(const QString& sql) {
        db::SqliteConnection connection(databaseFile());
        return connection.select(sql).front().entries().front().second.toInteger();
    }

    // The field and the panel belong to the project's screen, so a project has to be open when
    // either is asked for.
    GraphSearchFieldWidget* searchField() const { return graphScreen()->body()->bottomBar()->searchField(); }
    GraphSearchOverlayComponent* panel() const { return graphScreen()->body()->searchOverlay(); }

    // Types into the field as the user does, then lets the pause, the search and the panel's fade end.
    void typeSearch(const QString& query) {
        // Adds to what the field holds, so a second search needs an empty field or selects the old
        // text first. The focus is asserted because the keys are sent straight to the field and
        // would arrive even where those of a real keyboard would not.
        test::clickInRunningLoop(searchField());
        test::drainEventLoop();
        ASSERT_TRUE(searchField()->hasFocus());
        QTest::keyClicks(searchField(), query);
        settle();
    }

    QStringList hits() const {
        // Puts title and path into one string, as in "#leakage | Plant / Feed system / Valve A",
        // in the order in which the panel holds its tiles.
        QStringList texts;
        for (SearchItemTileWidget* tile : panel()->tiles()) {
            texts << tile->title() + QStringLiteral(" | ") + tile->subtitle();
        }
        return texts;
    }

    void tapHit(const QString& title) {
        // Returns right after the tap, since following a hit can take the tiles away while the
        // loop still runs over them. Deferred deletes are flushed so that the next look does not
        // find widgets on their way out.
        for (SearchItemTileWidget* tile : panel()->tiles()) {
            if (tile->title() == title) {
                test::clickInRunningLoop(tile);
                settle();
                test::flushDeletes();
                return;
            }
        }
        ADD_FAILURE() << "no hit " << title.toStdString();
    }

    std::optional<QString> activeNodeId() const {
        // Empty when no node is active. It is read from the graph's state, so it can be asked
        // while the node's details lie on top of the project.
        return graphScreen()->navigationService()->graphCubit()->state().activeNodeId();
    }

    // Every row and every change record of the database.
    qint64 rowsAndRecords() {
        // Adds seven tables up into one number, to be compared before and after a search. The
        // change records are among them, so a recorded update shows as well, even though it adds
        // no row elsewhere.
        qint64 total = 0;
        for (const char* table : {"users", "projects", "nodes", "relations", "events", "remarks", "changelogs"}) {
            total += count(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table));
        }
        return total;
    }
};

TEST_F(GraphSearchEndToEndTest, HitsAreFoundByTagAndWordShownWithTheirPathsAndLeadToTheirNodes) {
    ASSERT_NO_FATAL_FAILURE(openNewProject(QStringLiteral("Plant")));

    // Plant → Feed system → Valve A → Gasket seal, built in the list view.
    clickNamed(QStringLiteral("viewToggleButton"));
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Plant")));
    clickNamed(QStringLiteral("createNodeButton_system"));
    enterName(QStringLiteral("Feed system"));
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Feed system")));
    clickNamed(QStringLiteral("createNodeButton_item"));
    enterName(QStringLiteral("Valve A"));
    const QString valve = nodeId(QStringLiteral("Valve A"));
    clickNamed(QStringLiteral("listNodeOpen_") + valve);
    clickNamed(QStringLiteral("createNodeButton_part"));
    enterName(QStringLiteral("Gasket seal"));
    const QString gasket = nodeId(QStringLiteral("Gasket seal"));
    ASSERT_FALSE(valve.isEmpty());
    ASSERT_FALSE(gasket.isEmpty());
    clickNamed(QStringLiteral("viewToggleButton"));

    // An event with tags and a remark on the valve, stored as the node-details screens store them.
    {
        db::SqliteConnection connection(databaseFile());
        const QString user =
            connection.select(QStringLiteral("SELECT id FROM users")).front().value(QStringLiteral("id")).toText();
        const qint64 at = 1767225600;
        // The tags are stored as a JSON array in one text column, so a hit on a tag comes from
        // inside that text.
        connection.execute(
            QStringLiteral("INSERT INTO events (id, user_id, node_id, title, description, tags, "
                           "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            {db::SqlValue(QStringLiteral("01hevent000000000000000001")), db::SqlValue(user), db::SqlValue(valve),
             db::SqlValue(QStringLiteral("Yearly overhaul")), db::SqlValue(QStringLiteral("Seats replaced")),
             db::SqlValue(QStringLiteral("[\"leakage\",\"urgent\"]")), db::SqlValue(at), db::SqlValue(at)});
        connection.execute(
            QStringLiteral("INSERT INTO remarks (id, user_id, node_id, remark, created_at) VALUES (?, ?, "
                           "?, ?, ?)"),
            {db::SqlValue(QStringLiteral("01hremark00000000000000001")), db::SqlValue(user), db::SqlValue(valve),
             db::SqlValue(QStringLiteral("Gasket worn at the flange")), db::SqlValue(at)});
    }
    // Counted after the seeding, so the searches are measured against a database that already
    // holds the event and the remark.
    const qint64 before = rowsAndRecords();
    const QString path = QStringLiteral("Plant / Feed system / Valve A");

    // The # makes this a search for tags, and the start of one is enough: "#leak" finds "leakage".
    // The hit is shown under the tag with the path of the event's node, not under the title
    // "Yearly overhaul".
    typeSearch(QStringLiteral("#leak"));
    ASSERT_TRUE(panel()->isVisible());
    EXPECT_EQ(hits(), QStringList{QStringLiteral("#leakage | ") + path});

    // A word found in a node's name and in a remark: the node first, then the remark.
    searchField()->selectAll();
    // The first key replaces the selected text, so the field ends up with "gasket" and not with
    // "#leakgasket". Capitals do not matter, as both hits begin with "Gasket".
    QTest::keyClicks(searchField(), QStringLiteral("gasket"));
    settle();
    EXPECT_EQ(hits(), (QStringList{QStringLiteral("Gasket seal | ") + path + QStringLiteral(" / Gasket seal"),
                                   QStringLiteral("Gasket worn at the flange | ") + path}));
    test::saveGrab(&window, QStringLiteral("shell_graph_search"));

    auto router = sl().get<AppRouter>();
    // A remark belongs to a node's details, so its hit opens the details of the valve and makes
    // the valve the active node. Afterwards the field is empty and the panel hidden.
    tapHit(QStringLiteral("Gasket worn at the flange"));
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + valve);
    EXPECT_EQ(activeNodeId(), std::optional<QString>(valve));
    EXPECT_EQ(searchField()->text(), QString());
    EXPECT_FALSE(panel()->isVisible());

    // Back to the project before the next search, because the search field belongs to the
    // project's screen, which the details page had covered.
    router->navigator()->goBack();
    settle();
    test::flushDeletes();
    ASSERT_TRUE(router->currentLocation().startsWith(QStringLiteral("/graph/")));
    typeSearch(QStringLiteral("gasket"));
    tapHit(QStringLiteral("Gasket seal"));
    // A hit on a node stays in the project: no details page opens, and the node becomes the active
    // one.
    EXPECT_TRUE(router->currentLocation().startsWith(QStringLiteral("/graph/")));
    EXPECT_EQ(activeNodeId(), std::optional<QString>(gasket));

    // Searching and following hits stored nothing.
    EXPECT_EQ(rowsAndRecords(), before);
}

// A node's nameplate kept through its screen in the whole application: parameters added, edited in
// place, dragged to another place, duplicated and deleted, each stored in order with its change records;
// then a search hit on a parameter opens the nameplate page on it, marked.
class NodeInfoEndToEndTest : public GraphSearchEndToEndTest {
protected:
    // A new project "Plant" in the list view with one system holding one item, as a person adds them; the
    // item's id lands in `id`.
    void addItemInNewProject(const QString& system, const QString& item, QString& id) {
        // Passes a fatal failure of the inner helper on; without the macro the steps below would
        // run without a project. The id goes out through a reference because the fatal assertions
        // need a function that returns void.
        ASSERT_NO_FATAL_FAILURE(openNewProject(QStringLiteral("Plant")));
        clickNamed(QStringLiteral("viewToggleButton"));
        clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Plant")));
        clickNamed(QStringLiteral("createNodeButton_system"));
        enterName(system);
        clickNamed(QStringLiteral("listNodeOpen_") + nodeId(system));
        clickNamed(QStringLiteral("createNodeButton_item"));
        enterName(item);
        // Looked up by name, so the item's name has to be new in the database.
        id = nodeId(item);
        ASSERT_FALSE(id.isEmpty());
    }

    // Null once the details are closed and the deferred deletes have run.
    NodeInfoScreen* infoScreen() const { return window.findChild<NodeInfoScreen*>(); }

    NameplateParameterTableWidget* nameplateTable() const {
        // Null when no details are open or the nameplate tab is not there. Tests ask for the table
        // anew after an action, since a reload can put a new one in its place.
        NodeInfoScreen* info = infoScreen();
        if (info == nullptr || info->component()->nameplateTab() == nullptr) {
            return nullptr;
        }
        return info->component()->nameplateTab()->table();
    }

    QStringList shownKeys() const {
        // Keeps the order of the table's rows, which the drag test relies on; empty when there is
        // no table.
        QStringList keys;
        if (NameplateParameterTableWidget* table = nameplateTable()) {
            for (const GeneralData& row : table->rows()) {
                keys << row.key();
            }
        }
        return keys;
    }

    QString rowIdOf(const QString& key) const {
        // With a duplicated parameter the first row of that key is meant. A key that is not shown
        // gives an empty id.
        if (NameplateParameterTableWidget* table = nameplateTable()) {
            for (const GeneralData& row : table->rows()) {
                if (row.key() == key) {
                    return row.id();
                }
            }
        }
        return QString();
    }

    // In the table shown now (the tables of earlier loads may still wait for their deletion).
    QWidget* displayRow(const QString& key) const {
        NameplateParameterTableWidget* table = nameplateTable();
        return table != nullptr ? table->findChild<QWidget*>(QStringLiteral("nameplateParameterRow_") + rowIdOf(key))
                                : nullptr;
    }

    // The add button, the key, the value and Enter, as a person types them.
    void addParameter(const QString& key, const QString& value) {
        clickNamed(QStringLiteral("nameplateAddParameterButton"));
        // Fetched after the click, as the add row has to be in the table that is shown from then
        // on. The keys go first to one field and then to the other, and Return in the value field
        // stores the pair.
        NameplateParameterTableWidget* table = nameplateTable();
        ASSERT_NE(table, nullptr);
        ASSERT_NE(table->addRow(), nullptr);
        QTest::keyClicks(table->keyField(), key);
        QTest::keyClicks(table->valueField(), value);
        QTest::keyClick(table->valueField(), Qt::Key_Return);
        settle();
    }

    // The row's options icon, then the entry.
    void chooseForParameter(const QString& key, const QString& entry) {
        QWidget* row = displayRow(key);
        ASSERT_NE(row, nullptr) << key.toStdString();
        auto* options = row->findChild<QWidget*>(QStringLiteral("nameplateParameterOptions"));
        ASSERT_NE(options, nullptr);
        // The press brings up the menu, with no release needed. Its two entries are compared as
        // translation keys, so this helper is for tests that load no catalogue.
        QTest::mousePress(options, Qt::LeftButton);
        settle();
        QMenu* menu = test::openMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(test::menuTexts(menu), (QStringList{QStringLiteral("duplicate"), QStringLiteral("delete")}));
        ASSERT_TRUE(test::triggerMenuEntry(menu, entry)) << entry.toStdString();
        settle();
    }

    // A long press on the row, a move to the lower half of the target row, and the release there.
    void dragParameter(const QString& key, const QString& belowKey) {
        QWidget* row = displayRow(key);
        QWidget* target = displayRow(belowKey);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(target, nullptr);
        // The drop point lies at nine tenths of the target's height, well inside its lower half,
        // which means below that row. Both points are also taken in screen coordinates, because
        // the events go to one row while the target is another.
        const QPointF from(row->width() / 2.0, row->height() / 2.0);
        const QPointF toGlobal = target->mapToGlobal(QPointF(target->width() / 2.0, target->height() * 0.9));
        const QPointF fromGlobal = row->mapToGlobal(from);
        // The events are built by hand, since the button has to stay down while the virtual clock
        // moves.
        QMouseEvent press(QEvent::MouseButtonPress, from, fromGlobal, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &press);
        // The held press is what separates a drag from the tap that opens a row for editing. The
        // time passes on the virtual clock, so the test itself does not wait.
        scheduler->advance(std::chrono::milliseconds(600));
        // Move and release go to the row that was pressed, as Qt does while a button is held, with
        // the position in that row's coordinates. With rows 40 high and no gaps, dragging the
        // first below the third gives y = 2 * 40 + 36 = 116, far outside the row itself.
        const QPointF to = row->mapFromGlobal(toGlobal);
        QMouseEvent move(QEvent::MouseMove, to, toGlobal, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, toGlobal, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(row, &release);
        settle();
    }

    QStringList storedNameplate(const QString& nodeId) {
        // Gives lines such as 'Power=5 kW@0'. Two rows can share a sort order after a duplicate,
        // so time and then id decide between them and the result stays the same from call to call.
        return column(QStringLiteral("SELECT key || '=' || value || '@' || sort_order FROM general_datas WHERE "
                                     "node_id = '%1' ORDER BY sort_order, created_at, id")
                          .arg(nodeId));
    }
};

TEST_F(NodeInfoEndToEndTest, TheNameplateIsKeptThroughTheScreenAndASearchHitOpensItOnTheParameter) {
    QString valve;
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Feed system"), QStringLiteral("Valve A"), valve));
    // Drops the records of building the tree, so the first look inside the loop below sees the
    // first parameter alone.
    newRecords();
    auto router = sl().get<AppRouter>();

    // The details open from the row's left part on the events page; the nameplate tab is a tap away.
    clickNamed(QStringLiteral("listNodeDetails_") + valve);
    ASSERT_NE(infoScreen(), nullptr);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + valve);
    EXPECT_EQ(infoScreen()->component()->tabCubit()->state(), NodeInfoTab::events);
    clickNamed(QStringLiteral("nodeInfoTab_nameplate"));
    EXPECT_EQ(infoScreen()->component()->tabCubit()->state(), NodeInfoTab::nameplate);
    EXPECT_EQ(infoScreen()->component()->pageView()->currentPage(), 2);
    ASSERT_NE(nameplateTable(), nullptr);
    EXPECT_TRUE(nameplateTable()->rows().isEmpty());

    const QList<std::pair<QString, QString>> added = {{QStringLiteral("Power"), QStringLiteral("5 kW")},
                                                      {QStringLiteral("Voltage"), QStringLiteral("400 V")},
                                                      {QStringLiteral("Speed"), QStringLiteral("1450 rpm")}};
    // The records are read in each round, so each parameter has to write records of its own and of
    // no other kind.
    for (const auto& [key, value] : added) {
        ASSERT_NO_FATAL_FAILURE(addParameter(key, value));
        EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("general_data add")}) << key.toStdString();
    }
    ASSERT_EQ(shownKeys().size(), 3);
    // Where a new parameter is placed is left open here. A sorted copy is used to check the names,
    // and the steps below work with the order they find.
    QStringList sortedKeys = shownKeys();
    sortedKeys.sort();
    EXPECT_EQ(sortedKeys, (QStringList{QStringLiteral("Power"), QStringLiteral("Speed"), QStringLiteral("Voltage")}));

    // Edited in place: a tap opens the row, the value is retyped and Enter stores it.
    ASSERT_NE(displayRow(QStringLiteral("Power")), nullptr);
    // The tap turns the row into fields for editing. The table is fetched again afterwards, and
    // its state is asked which row is being edited.
    test::clickInRunningLoop(displayRow(QStringLiteral("Power")));
    settle();
    ASSERT_NE(nameplateTable(), nullptr);
    ASSERT_EQ(nameplateTable()->tableCubit()->state().editingId(),
              std::optional<QString>(rowIdOf(QStringLiteral("Power"))));
    nameplateTable()->valueField()->clear();
    QTest::keyClicks(nameplateTable()->valueField(), QStringLiteral("7.5 kW"));
    QTest::keyClick(nameplateTable()->valueField(), Qt::Key_Return);
    settle();
    QStringList edited = newRecords();
    edited.sort();
    // The value and the time are written and nothing else: the key was not touched and gets no
    // record.
    EXPECT_EQ(edited, (QStringList{QStringLiteral("general_data update updated_at"),
                                   QStringLiteral("general_data update value")}));

    // The first row dragged below the third: the stored order follows what is shown.
    const QStringList before = shownKeys();
    ASSERT_NO_FATAL_FAILURE(dragParameter(before[0], before[2]));
    // With rows A, B and C, dragging A below C gives B, C, A.
    const QStringList dragged{before[1], before[2], before[0]};
    EXPECT_EQ(shownKeys(), dragged);
    const QStringList reordered = newRecords();
    // How many rows get a new number is left open. What counts is that the records are updates
    // alone and that sort_order is among them.
    EXPECT_EQ(kinds(reordered), QStringList{QStringLiteral("general_data update")});
    EXPECT_TRUE(reordered.contains(QStringLiteral("general_data update sort_order")))
        << reordered.join(QLatin1Char('\n')).toStdString();
    QStringList storedKeys;
    // Takes the key out of a line such as 'Voltage=400 V@0': mid(1) drops the quote, and the
    // section before the equals sign is Voltage.
    for (const QString& stored : storedNameplate(valve)) {
        storedKeys << stored.mid(1).section(QLatin1Char('='), 0, 0);
    }
    EXPECT_EQ(storedKeys, dragged);

    // Duplicated through the row menu: a new row with the same key and value at sort order 0.
    ASSERT_NO_FATAL_FAILURE(chooseForParameter(QStringLiteral("Voltage"), QStringLiteral("duplicate")));
    EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("general_data add")});
    // The duplicate has the same key and value as its source, so the two can be told apart by id
    // alone, and the test counts them.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM general_datas WHERE node_id = '%1' AND key = 'Voltage' AND "
                                    "value = '400 V'")
                         .arg(valve)),
              QStringList{QStringLiteral("2")});

    // Deleted through the row menu and its confirmation.
    ASSERT_NO_FATAL_FAILURE(chooseForParameter(QStringLiteral("Speed"), QStringLiteral("delete")));
    // The menu entry brings up a question, and the deletion comes with its confirm button.
    clickNamed(QStringLiteral("deleteParameterConfirm"));
    EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("general_data delete")});
    const QStringList stored = storedNameplate(valve);
    EXPECT_EQ(stored.size(), 3);
    EXPECT_FALSE(stored.join(QLatin1Char(',')).contains(QStringLiteral("Speed")));
    // Power was the first row and was dragged to the last of three places, which is 2 when counted
    // from 0. Neither the duplicate nor the deletion changed that number.
    EXPECT_TRUE(stored.contains(QStringLiteral("'Power=7.5 kW@2'"))) << stored.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(stored.filter(QStringLiteral("Voltage=400 V")).size(), 2);
    EXPECT_EQ(shownKeys().size(), 3);
    test::saveGrab(&window, QStringLiteral("shell_node_info_nameplate"));

    // Back to the project, where the search finds the parameter and opens the nameplate page on it.
    clickNamed(QStringLiteral("nodeInfoScreenClose"));
    test::flushDeletes();
    ASSERT_EQ(infoScreen(), nullptr);
    ASSERT_TRUE(router->currentLocation().startsWith(QStringLiteral("/graph/")));
    typeSearch(QStringLiteral("Power"));
    ASSERT_EQ(hits().size(), 1) << hits().join(QLatin1Char('\n')).toStdString();
    // The id that the hit has to lead to, without its quotes: mid(1) takes off the first and
    // chopped(1) the last.
    const QString power =
        column(QStringLiteral("SELECT id FROM general_datas WHERE key = 'Power'")).value(0).mid(1).chopped(1);
    ASSERT_FALSE(panel()->tiles().isEmpty());
    test::clickInRunningLoop(panel()->tiles().front());
    test::drainEventLoop();
    // settle() is not used here, as it would move the clock by a full second. The mark on the
    // parameter is looked at when 400 milliseconds have passed.
    scheduler->advance(std::chrono::milliseconds(400));
    test::drainEventLoop();
    ASSERT_NE(infoScreen(), nullptr);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + valve);
    EXPECT_EQ(infoScreen()->component()->tabCubit()->state(), NodeInfoTab::nameplate);
    EXPECT_EQ(infoScreen()->component()->pageView()->currentPage(), 2);
    // The id has to travel from the hit to the tab, and the table then marks the field of that
    // very row.
    EXPECT_EQ(infoScreen()->component()->nameplateTab()->focusEntityId(), std::optional<QString>(power));
    ASSERT_NE(nameplateTable(), nullptr);
    EXPECT_TRUE(nameplateTable()->isFieldHighlighted(power));
    test::saveGrab(&window, QStringLiteral("shell_node_info_nameplate_search_hit"));
    AppPageTransitions::setAnimationsEnabled(true);
}

// Photos of a node as a person adds and deletes them: the desktop's image dialog answers three photos,
// which are copied into the images folder and kept as one media item with its records; one deleted
// photo takes its rows and its copy with it.
TEST_F(NodeInfoEndToEndTest, PhotosAreAddedThroughTheImageDialogAndDeletedWithTheirCopies) {
    // Set before the project is opened, because start() runs inside that helper and hands the
    // desktop over to the registry there.
    auto desktop = std::make_shared<test::FakeDesktopServices>();
    desktopServices = desktop;
    QString valve;
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Feed system"), QStringLiteral("Valve A"), valve));
    clickNamed(QStringLiteral("listNodeDetails_") + valve);
    ASSERT_NE(infoScreen(), nullptr);
    clickNamed(QStringLiteral("nodeInfoTab_nameplate"));
    settle();
    newRecords();

    // Three photos where the user keeps them; each large enough to pass as a photo.
    const QString picked = test::makeTestSubdir(QStringLiteral("camera-roll"));
    QStringList photos;
    const QList<QColor> colors{QColor(0x3E, 0x36, 0xD3), QColor(0x84, 0xAB, 0x54), QColor(0xD3, 0x7A, 0x36)};
    // A gradient and a line of text give the JPEG more to store than a plain colour would; the
    // size is asserted to be above 1024 bytes.
    for (int i = 0; i < colors.size(); ++i) {
        QImage image(640, 400, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 640, 400);
        gradient.setColorAt(0, colors.at(i));
        gradient.setColorAt(1, colors.at(i).lighter(170));
        painter.fillRect(image.rect(), gradient);
        painter.setPen(Qt::white);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Nameplate %1").arg(i + 1));
        // The painter has to let go of the image before it is saved.
        painter.end();
        const QString path = QDir(picked).filePath(QStringLiteral("IMG_%1.JPG").arg(i + 1));
        ASSERT_TRUE(image.save(path, "JPG", 95));
        ASSERT_GT(QFileInfo(path).size(), 1024);
        photos << path;
    }
    // The answer is laid ready before the buttons are clicked, so that it is there when the dialog
    // is asked for.
    desktop->answerNext(photos);

    clickNamed(QStringLiteral("nameplateAddPhotoBox"));
    settle();
    // The sheet is brought to its final place so that the picture does not catch it halfway.
    auto* sheet = window.findChild<BottomSheet*>();
    ASSERT_NE(sheet, nullptr);
    sheet->finishAnimation();
    test::saveGrab(&window, QStringLiteral("shell_node_info_photo_sheet"));
    clickNamed(QStringLiteral("addFromGalleryButton"));
    settle();
    scheduler->advance(std::chrono::milliseconds(400));
    settle();

    const QString media = QStringLiteral("SELECT COUNT(*) FROM media_datas WHERE node_id = '%1'").arg(valve);
    // One media item holds the three photos: one row in media_datas, three in images and three
    // links between them. The records come in that order of kinds, with the links last.
    EXPECT_EQ(column(media), QStringList{QStringLiteral("1")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM images")), QStringList{QStringLiteral("3")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM media_data_images")), QStringList{QStringLiteral("3")});
    EXPECT_EQ(kinds(newRecords()), (QStringList{QStringLiteral("media_data add"), QStringLiteral("image add"),
                                                QStringLiteral("media_data_image add")}));
    // Each image is recorded field by field, its paths under "localPath" and "globalPath".
    const QStringList imageFields = column(
        QStringLiteral("SELECT DISTINCT field_name FROM changelogs WHERE object_type = 'image' ORDER BY field_name"));
    EXPECT_TRUE(imageFields.contains(QStringLiteral("'localPath'")) &&
                imageFields.contains(QStringLiteral("'globalPath'")))
        << imageFields.join(QLatin1Char(',')).toStdString();
    const QStringList storedPaths = column(QStringLiteral(
        "SELECT after_value FROM changelogs WHERE object_type = 'image' AND field_name = 'localPath' ORDER BY rowid"));
    // One record for each image gives three paths. They point into the images folder and keep the
    // extension in capitals, .JPG, as the picked files have it.
    ASSERT_EQ(storedPaths.size(), 3);
    for (const QString& path : storedPaths) {
        EXPECT_TRUE(path.contains(QStringLiteral("images/")) && path.contains(QStringLiteral(".JPG")))
            << path.toStdString();
    }
    const QDir images(QDir(test::testDir()).filePath(QStringLiteral("images")));
    const QStringList copies = images.entryList(QDir::Files);
    // Three new files in the images folder, while the picked ones are still in place: the photos
    // were copied and not moved.
    EXPECT_EQ(copies.size(), 3) << copies.join(QLatin1Char(',')).toStdString();
    for (const QString& photo : photos) {
        EXPECT_TRUE(QFileInfo::exists(photo)) << "the picked file stays where it was";
    }

    NameplatePhotosSectionWidget* section = infoScreen()->component()->nameplateTab()->photosSection();
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->photos().size(), 3);
    ASSERT_NE(section->indicator(), nullptr);
    EXPECT_EQ(section->indicator()->text(), QStringLiteral("1 / 3"));
    // The photo shown and the next are decoded on a worker and fade in: the loop runs until they are in.
    const auto shownPhotosIn = [&] {
        // At least two images are asked for, because all_of on an empty list is true and would end
        // the wait before anything is shown.
        const QList<OptimizedFileImage*> decoded = section->findChildren<OptimizedFileImage*>();
        return decoded.size() >= 2 && std::all_of(decoded.cbegin(), decoded.cend(), [](OptimizedFileImage* image) {
                   return image->hasImage() && image->opacity() >= 1;
               });
    };
    // The decoding runs on a real thread, so moving the virtual clock does not finish it, and the
    // wait is in real time with 10 seconds as the limit. The check after the loop tells a finished
    // fade from a wait that ran out.
    QElapsedTimer waited;
    waited.start();
    while (!shownPhotosIn() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 25);
    }
    EXPECT_TRUE(shownPhotosIn());
    test::saveGrab(&window, QStringLiteral("shell_node_info_photos_carousel"));

    // The second photo deleted from the viewer, after its confirmation.
    const QString deletedPath = section->photos().at(1).path;
    // Index 1 opens the viewer on the second photo, whose path was kept above because the
    // section's list will not hold it after the deletion.
    auto* viewer = qobject_cast<ImageViewer*>(section->openViewer(1));
    ASSERT_NE(viewer, nullptr);
    viewer->completeAnimations();
    // The deletion waits for the answer to its question. It is started first, then the question is
    // confirmed, and then its end is awaited; awaiting it at once would mean waiting for a click
    // that comes later in the code.
    auto deleting = viewer->deleteCurrent();
    settle();
    clickNamed(QStringLiteral("deletePhotoConfirm"));
    test::await(std::move(deleting));
    settle();

    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM images")), QStringList{QStringLiteral("2")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM media_data_images")), QStringList{QStringLiteral("2")});
    // The link goes before the image it points to. No record for media_data appears, since the
    // media item stays for the other two photos.
    EXPECT_EQ(kinds(newRecords()),
              (QStringList{QStringLiteral("media_data_image delete"), QStringLiteral("image delete")}));
    EXPECT_FALSE(QFileInfo::exists(deletedPath));
    EXPECT_EQ(images.entryList(QDir::Files).size(), 2);
    AppPageTransitions::setAnimationsEnabled(true);
}

// Two parameters on a node, three values for one and a new name for the other, all typed inline as a
// person would; then the timeline of the one with values, opened from its card, where one value is
// deleted. Every action leaves its rows and its change records, and the tab reloads after the timeline.
TEST_F(NodeInfoEndToEndTest, PerformanceParametersAndValuesAreKeptThroughTheTabAndTheTimeline) {
    // In English, for the pictures.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    QString pump;
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Cooling water"), QStringLiteral("Pump P1"), pump));
    newRecords();

    clickNamed(QStringLiteral("listNodeDetails_") + pump);
    ASSERT_NE(infoScreen(), nullptr);
    clickNamed(QStringLiteral("nodeInfoTab_performance"));
    EXPECT_EQ(infoScreen()->component()->tabCubit()->state(), NodeInfoTab::performance);
    PerformanceTabWidget* tab = infoScreen()->component()->performanceTab();
    ASSERT_NE(tab, nullptr);
    // A node without parameters shows a hint and has no data card yet.
    ASSERT_NE(tab->hintLabel(), nullptr);
    EXPECT_EQ(tab->dataCard(), nullptr);

    // Types into the given field and ends with Return, the key that stores the text. The
    // visibility check ends the lambda alone, so the loop below wraps its call in
    // ASSERT_NO_FATAL_FAILURE.
    const auto typeInto = [this](QLineEdit* input, const QString& text) {
        ASSERT_TRUE(input->isVisible());
        QTest::keyClicks(input, text);
        QTest::keyClick(input, Qt::Key_Return);
        settle();
    };
    // Works like nodeId(), but within this pump: the result is an empty string unless exactly one
    // parameter has the name.
    const auto parameterId = [this, &pump](const QString& name) {
        const QStringList ids =
            column(QStringLiteral("SELECT id FROM performance_parameters WHERE node_id = '%1' AND name = '%2'")
                       .arg(pump, name));
        return ids.size() == 1 ? ids.front().mid(1, ids.front().size() - 2) : QString();
    };
    // In the list shown now (those of earlier states may still wait for their deletion).
    const auto shownTile = [tab](const QString& id) -> QWidget* {
        for (QWidget* tile : tab->findChildren<QWidget*>(QStringLiteral("performanceParameterTile_") + id)) {
            if (tile->isVisible()) {
                return tile;
            }
        }
        return nullptr;
    };
    const auto tileArea = [&shownTile](const QString& id, const QString& area) -> QWidget* {
        // Null when the tile is not shown or has no such part, so callers assert before they
        // click.
        QWidget* tile = shownTile(id);
        return tile != nullptr ? tile->findChild<QWidget*>(area) : nullptr;
    };

    // The first parameter, then its value input opens by itself for the first of three values.
    clickNamed(QStringLiteral("performanceAddParameterButton"));
    // The focus shows that a person can type at once, without another click.
    ASSERT_TRUE(tab->newNameInput()->hasFocus());
    typeInto(tab->newNameInput(), QStringLiteral("Discharge pressure"));
    EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("performance_parameter add")});
    const QString pressure = parameterId(QStringLiteral("Discharge pressure"));
    ASSERT_FALSE(pressure.isEmpty());
    // After the name is stored the focus moves on to a value field for the new parameter, without
    // a tap.
    ASSERT_TRUE(tab->valueInput()->hasFocus());
    for (const QString& value : {QStringLiteral("4.1 bar"), QStringLiteral("4.3 bar"), QStringLiteral("4.2 bar")}) {
        // The input is open for the first value. When it is closed after storing one, a tap on the
        // value part of the tile opens it again, so the loop works in both cases.
        if (!tab->valueInput()->isVisible()) {
            QWidget* area = tileArea(pressure, QStringLiteral("performanceParameterValueArea"));
            ASSERT_NE(area, nullptr);
            test::clickInRunningLoop(area);
            settle();
        }
        ASSERT_NO_FATAL_FAILURE(typeInto(tab->valueInput(), value));
        EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("performance_value add")}) << value.toStdString();
    }

    // The second parameter; its value input is left blank, and a tap on its name renames it.
    clickNamed(QStringLiteral("performanceAddParameterButton"));
    // This parameter gets a name and no value, so the count of its values further down has to be
    // 0.
    typeInto(tab->newNameInput(), QStringLiteral("Bearing temp"));
    EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("performance_parameter add")});
    const QString temperature = parameterId(QStringLiteral("Bearing temp"));
    ASSERT_FALSE(temperature.isEmpty());
    QWidget* name = tileArea(temperature, QStringLiteral("performanceParameterNameArea"));
    ASSERT_NE(name, nullptr);
    test::clickInRunningLoop(name);
    settle();
    ASSERT_TRUE(tab->renameInput()->hasFocus());
    EXPECT_EQ(tab->renameInput()->text(), QStringLiteral("Bearing temp"));
    // The field starts with the old name, which is selected so that the typed one takes its place.
    tab->renameInput()->selectAll();
    typeInto(tab->renameInput(), QStringLiteral("Bearing temperature"));
    QStringList renamed = newRecords();
    renamed.sort();
    EXPECT_EQ(renamed, (QStringList{QStringLiteral("performance_parameter update name"),
                                    QStringLiteral("performance_parameter update updated_at")}));

    // New parameters are added at the end, with 0 for the first and 1 for the second; the rename
    // did not move the second one.
    EXPECT_EQ(column(QStringLiteral("SELECT name || '@' || sort_order FROM performance_parameters WHERE node_id = '%1' "
                                    "ORDER BY sort_order")
                         .arg(pump)),
              (QStringList{QStringLiteral("'Discharge pressure@0'"), QStringLiteral("'Bearing temperature@1'")}));
    // Sorted by text, which for these three is also the order of their size. The order of entry is
    // checked on the card further down.
    QStringList values =
        column(QStringLiteral(
                   "SELECT value FROM performance_values WHERE parameter_id = '%1' AND node_id = '%2' ORDER BY value")
                   .arg(pressure, pump));
    EXPECT_EQ(values,
              (QStringList{QStringLiteral("'4.1 bar'"), QStringLiteral("'4.2 bar'"), QStringLiteral("'4.3 bar'")}));
    EXPECT_EQ(
        column(QStringLiteral("SELECT COUNT(*) FROM performance_values WHERE parameter_id = '%1'").arg(temperature)),
        QStringList{QStringLiteral("0")});
    // Counts an object once, so the rename is 1 although it wrote two records, one for each field.
    EXPECT_EQ(
        column(QStringLiteral("SELECT object_type || ' ' || action_type || ' ' || COUNT(DISTINCT object_id) FROM "
                              "changelogs WHERE object_type LIKE 'performance%' GROUP BY object_type, "
                              "action_type ORDER BY object_type, action_type")),
        (QStringList{QStringLiteral("'performance_parameter add 2'"),
                     QStringLiteral("'performance_parameter update 1'"), QStringLiteral("'performance_value add 3'")}));

    // The rename returned the selection to the first parameter: its card shows the three values.
    ASSERT_NE(shownTile(pressure), nullptr);
    // shownTile() returns a plain widget found by its name, hence the cast to ask whether it is
    // selected.
    EXPECT_TRUE(static_cast<PerformanceParameterTileWidget*>(shownTile(pressure))->isSelected());
    ASSERT_NE(tab->dataCard(), nullptr);
    EXPECT_EQ(tab->dataCard()->nameLabel()->text(), QStringLiteral("Discharge pressure"));
    ASSERT_NE(tab->dataCard()->valuesRow(), nullptr);
    // Oldest first, in the order typed: 4.1, 4.3, 4.2. The timeline lists the same values the
    // other way round.
    EXPECT_EQ(tab->dataCard()->valuesRow()->shownValues(),
              (QStringList{QStringLiteral("4.1 bar"), QStringLiteral("4.3 bar"), QStringLiteral("4.2 bar")}));
    test::saveGrab(&window, QStringLiteral("shell_node_info_performance"));

    // The card's history control opens the parameter's timeline: every value, newest first.
    auto router = sl().get<AppRouter>();
    // The value typed last is the newest. Its id is needed for the name of its delete button and
    // for the last check on the change records.
    const QString newest =
        column(QStringLiteral("SELECT id FROM performance_values WHERE value = '4.2 bar'")).value(0).mid(1).chopped(1);
    ASSERT_FALSE(newest.isEmpty());
    clickNamed(QStringLiteral("performanceHistoryButton"));
    auto* timeline = window.findChild<PerformanceTimelineScreen*>();
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/%1/performance/%2/timeline").arg(pump, pressure));
    EXPECT_EQ(timeline->body()->appBar()->titleLabel()->text(), QStringLiteral("Discharge pressure"));
    const auto shownInTimeline = [timeline] {
        // Reads the list anew on each call, because a deletion can replace it; without a list the
        // result is empty.
        QStringList shown;
        if (PerformanceTimelineListWidget* list = timeline->body()->list()) {
            for (PerformanceTimelineEntryWidget* entry : list->entries()) {
                shown << entry->valueLabel()->text();
            }
        }
        return shown;
    };
    EXPECT_EQ(shownInTimeline(),
              (QStringList{QStringLiteral("4.2 bar"), QStringLiteral("4.3 bar"), QStringLiteral("4.1 bar")}));
    test::saveGrab(&window, QStringLiteral("shell_performance_timeline"));

    // The newest value deleted through its confirmation.
    clickNamed(PerformanceTimelineIds::deleteButton(newest));
    clickNamed(QLatin1String(PerformanceTimelineIds::kDeleteConfirm));
    EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("performance_value delete")});
    EXPECT_EQ(shownInTimeline(), (QStringList{QStringLiteral("4.3 bar"), QStringLiteral("4.1 bar")}));
    // Tells that something was changed in the timeline. After the close the tab has to show the
    // values that are left.
    EXPECT_TRUE(timeline->body()->changed());
    ASSERT_NE(AppToast::controller().current(), nullptr);
    EXPECT_EQ(AppToast::controller().current()->type(), ToastType::success);
    // The toast is taken away before the next picture.
    AppToast::controller().removeImmediately();
    settle();

    // The calendar marks today, the day of the values.
    clickNamed(QLatin1String(PerformanceTimelineIds::kChooseDate));
    auto* calendar = window.findChild<QWidget*>(QLatin1String(PerformanceTimelineIds::kCalendar));
    ASSERT_NE(calendar, nullptr);
    EXPECT_TRUE(calendar->isVisible());
    test::saveGrab(&window, QStringLiteral("shell_performance_timeline_calendar"));
    // The same button that opened the calendar closes it again.
    clickNamed(QLatin1String(PerformanceTimelineIds::kChooseDate));
    EXPECT_FALSE(calendar->isVisible());

    // Closed: the tab reloads without the deleted value, in the tile and in the card.
    clickNamed(QLatin1String(PerformanceTimelineIds::kClose));
    // The closed screen is removed first, so that findChild() gives null, and the second settle
    // lets the tab finish loading again.
    test::flushDeletes();
    settle();
    EXPECT_EQ(window.findChild<PerformanceTimelineScreen*>(), nullptr);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + pump);
    ASSERT_NE(shownTile(pressure), nullptr);
    // The tile shows the latest value that is left. With 4.2 deleted this is 4.3, the one entered
    // before it.
    EXPECT_EQ(static_cast<PerformanceParameterTileWidget*>(shownTile(pressure))->valueLabel()->text(),
              QStringLiteral("4.3 bar"));
    ASSERT_NE(tab->dataCard(), nullptr);
    ASSERT_NE(tab->dataCard()->valuesRow(), nullptr);
    EXPECT_EQ(tab->dataCard()->valuesRow()->shownValues(),
              (QStringList{QStringLiteral("4.1 bar"), QStringLiteral("4.3 bar")}));
    test::saveGrab(&window, QStringLiteral("shell_node_info_performance_after_timeline"));

    values =
        column(QStringLiteral("SELECT value FROM performance_values WHERE node_id = '%1' ORDER BY value").arg(pump));
    EXPECT_EQ(values, (QStringList{QStringLiteral("'4.1 bar'"), QStringLiteral("'4.3 bar'")}));
    // The same counts as before, with one more line for the deleted value. The three adds stay,
    // although one of these values is gone.
    EXPECT_EQ(column(QStringLiteral("SELECT object_type || ' ' || action_type || ' ' || COUNT(DISTINCT object_id) FROM "
                                    "changelogs WHERE object_type LIKE 'performance%' GROUP BY object_type, "
                                    "action_type ORDER BY object_type, action_type")),
              (QStringList{
                  QStringLiteral("'performance_parameter add 2'"), QStringLiteral("'performance_parameter update 1'"),
                  QStringLiteral("'performance_value add 3'"), QStringLiteral("'performance_value delete 1'")}));
    // The deletion is the last change recorded, and names the deleted value.
    EXPECT_EQ(column(QStringLiteral(
                  "SELECT object_type || ' ' || action_type || ' ' || object_id FROM changelogs ORDER BY rowid DESC "
                  "LIMIT 1")),
              QStringList{QStringLiteral("'performance_value delete ") + newest + QLatin1Char('\'')});
    // The records were last read right after the deletion, so an empty result means that the
    // calendar, the close and the loading of the tab wrote nothing.
    EXPECT_TRUE(newRecords().isEmpty());
    AppPageTransitions::setAnimationsEnabled(true);
}

// Three events seeded on a node with their tags and attachments, the files where the application keeps
// them; in the whole application the list is narrowed by a tag, one event opened, one of its files and
// then the event itself deleted, as a person does it. The attachments' deletes are recorded before the
// event's, and the list no longer shows it.
TEST_F(NodeInfoEndToEndTest, EventsAreFilteredOpenedAndDeletedWithTheirAttachments) {
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    auto desktop = std::make_shared<test::FakeDesktopServices>();
    desktopServices = desktop;
    QString pump;
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Cooling water"), QStringLiteral("Pump P1"), pump));

    // The ids are chosen here, so that cards, locations and change records can be named in the
    // checks without looking them up.
    const QString seal = QStringLiteral("01hevent0000000000000seal1");
    const QString filter = QStringLiteral("01hevent000000000000filter");
    const QString check = QStringLiteral("01hevent0000000000000check");
    const QString report = QStringLiteral("01hattach00000000000report");
    {
        const QDir storage(test::testDir());
        ASSERT_TRUE(storage.mkpath(QStringLiteral("attachments")));
        // Writes a plain JPEG under the stored name and reports whether the save worked. The
        // painter has to end before that, as it still holds the image.
        const auto writePhoto = [&storage](const QString& name, const QColor& color) {
            QImage image(640, 420, QImage::Format_RGB32);
            QPainter painter(&image);
            painter.fillRect(image.rect(), color);
            painter.setPen(Qt::white);
            painter.drawText(image.rect(), Qt::AlignCenter, name);
            painter.end();
            return image.save(storage.filePath(QStringLiteral("attachments/") + name), "JPG", 90);
        };
        ASSERT_TRUE(writePhoto(QStringLiteral("01hphoto00000000000000seal.jpg"), QColor(0x3E, 0x6E, 0xA8)));
        ASSERT_TRUE(writePhoto(QStringLiteral("01hphoto0000000000000shaft.jpg"), QColor(0x84, 0x6B, 0x34)));
        ASSERT_TRUE(writePhoto(QStringLiteral("01hphoto0000000000000check.jpg"), QColor(0x4F, 0x8A, 0x56)));
        QFile pdf(storage.filePath(QStringLiteral("attachments/01hfile0000000000000report.pdf")));
        ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
        pdf.write("%PDF-1.4 seal replacement report");
        pdf.close();

        // The files are on disk before the rows are written, because an attachment's row takes its
        // size from its file.
        db::SqliteConnection connection(databaseFile());
        const QString user =
            connection.select(QStringLiteral("SELECT id FROM users")).front().value(QStringLiteral("id")).toText();
        const qint64 at = 1767225600;
        // The last argument moves the event by minutes: 10 becomes 600 seconds after the base
        // time. The vibration check at 30 is therefore the newest and the seal at 10 the oldest,
        // which gives the order expected in the list.
        const auto event = [&](const QString& id, const QString& title, const QString& description, const char* tags,
                               qint64 minutes) {
            connection.execute(
                QStringLiteral("INSERT INTO events (id, user_id, node_id, title, description, tags, created_at, "
                               "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                {db::SqlValue(id), db::SqlValue(user), db::SqlValue(pump), db::SqlValue(title),
                 db::SqlValue(description), db::SqlValue(QString::fromLatin1(tags)), db::SqlValue(at + minutes * 60),
                 db::SqlValue(at + minutes * 60)});
        };
        event(seal, QStringLiteral("Mechanical seal replaced"),
              QStringLiteral("The drive-end seal leaked; cartridge replaced and the coupling realigned."),
              R"(["pump","done"])", 10);
        event(filter, QStringLiteral("Strainer cleaned"), QStringLiteral("Basket strainer clogged with scale."),
              R"(["filter"])", 20);
        event(check, QStringLiteral("Vibration check"), QString(), R"(["pump","issue"])", 30);
        const auto attachment = [&](const QString& id, const QString& eventId, const char* type, const QString& file,
                                    const QString& name) {
            // An attachment has two names: the path under attachments, which the application uses,
            // and the one the user knows, such as seal-report.final.pdf.
            connection.execute(
                QStringLiteral("INSERT INTO event_attachments (id, event_id, type, file_path, file_name, file_size, "
                               "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {db::SqlValue(id), db::SqlValue(eventId), db::SqlValue(QString::fromLatin1(type)),
                 db::SqlValue(QStringLiteral("attachments/") + file), db::SqlValue(name),
                 db::SqlValue(QFileInfo(storage.filePath(QStringLiteral("attachments/") + file)).size()),
                 db::SqlValue(at)});
        };
        attachment(QStringLiteral("01hattach0000000000000seal"), seal, "photo",
                   QStringLiteral("01hphoto00000000000000seal.jpg"), QStringLiteral("seal.jpg"));
        attachment(QStringLiteral("01hattach000000000000shaft"), seal, "photo",
                   QStringLiteral("01hphoto0000000000000shaft.jpg"), QStringLiteral("shaft.jpg"));
        attachment(report, seal, "file", QStringLiteral("01hfile0000000000000report.pdf"),
                   QStringLiteral("seal-report.final.pdf"));
        attachment(QStringLiteral("01hattach000000000000check"), check, "photo",
                   QStringLiteral("01hphoto0000000000000check.jpg"), QStringLiteral("check.jpg"));
    }
    newRecords();
    auto router = sl().get<AppRouter>();

    clickNamed(QStringLiteral("listNodeDetails_") + pump);
    ASSERT_NE(infoScreen(), nullptr);
    EventsTabWidget* tab = infoScreen()->component()->eventsTab();
    ASSERT_NE(tab, nullptr);
    // Captures the pointer by reference, since the tab is fetched again after the event is deleted
    // and the lambda must then read the new one. Without a list the result is empty.
    const auto shownTitles = [&tab] {
        QStringList titles;
        if (tab->list() != nullptr) {
            for (const Event& event : tab->list()->shownEvents()) {
                titles << event.title();
            }
        }
        return titles;
    };
    EXPECT_EQ(shownTitles(), (QStringList{QStringLiteral("Vibration check"), QStringLiteral("Strainer cleaned"),
                                          QStringLiteral("Mechanical seal replaced")}));

    // A tap on a "#pump" chip keeps the two pump events.
    clickNamed(QStringLiteral("eventTag_pump"));
    // The chosen tag is held in the search state, and the list follows it: Strainer cleaned is
    // tagged "filter" and drops out.
    EXPECT_EQ(tab->searchCubit()->state().selectedTag(), QStringLiteral("pump"));
    EXPECT_EQ(shownTitles(),
              (QStringList{QStringLiteral("Vibration check"), QStringLiteral("Mechanical seal replaced")}));
    EventCardWidget* sealCard = tab->list()->cardFor(seal);
    ASSERT_NE(sealCard, nullptr);
    ASSERT_NE(sealCard->body()->fileCountLabel(), nullptr);
    // Photos and other files are counted together: two photos and one report.
    EXPECT_EQ(sealCard->body()->fileCountLabel()->text(), QStringLiteral("3 files"));
    // Hidden images count as done, so they cannot hold up the wait; an empty list does not, as
    // there is nothing to see yet. The wait is in real time, with a limit of 10 seconds, and the
    // condition is checked once more for the result.
    const auto waitForImages = [](QWidget* root) {
        const auto decoded = [root] {
            const QList<OptimizedFileImage*> images = root->findChildren<OptimizedFileImage*>();
            return !images.isEmpty() && std::all_of(images.cbegin(), images.cend(), [](OptimizedFileImage* image) {
                return !image->isVisible() || (image->hasImage() && image->opacity() >= 1);
            });
        };
        QElapsedTimer waited;
        waited.start();
        while (!decoded() && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 25);
        }
        return decoded();
    };
    EXPECT_TRUE(waitForImages(tab->list()));
    test::saveGrab(&window, QStringLiteral("shell_node_info_events_filtered"));

    // The seal event's details: two photos, one file, three attachments counted.
    test::clickInRunningLoop(sealCard->body()->dateLabel());
    settle();
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/%1/event/%2").arg(pump, seal));
    auto* details = window.findChild<EventDetailsScreen*>();
    ASSERT_NE(details, nullptr);
    EventDetailsBody* body = details->body();
    EXPECT_EQ(body->titleLabel()->text(), QStringLiteral("Mechanical seal replaced"));
    ASSERT_NE(body->carousel(), nullptr);
    EXPECT_EQ(body->fileCountLabel()->text(), QStringLiteral("3 files"));
    // The photos go into the carousel, so the report is the one tile left.
    ASSERT_EQ(body->fileTiles().size(), 1);
    // The tile shows the name the user knows the file by.
    EXPECT_EQ(static_cast<QAbstractButton*>(body->fileTiles().first())->text(),
              QStringLiteral("seal-report.final.pdf"));
    EXPECT_TRUE(waitForImages(body->carousel()));
    test::saveGrab(&window, QStringLiteral("shell_event_details"));

    // The report deleted through its tile's sheet, after its confirmation.
    test::clickInRunningLoop(body->fileTiles().first());
    settle();
    ASSERT_NE(window.findChild<EventFileActionsSheet*>(), nullptr);
    // Two steps lie between the sheet and the deletion: the entry brings up a question, and its
    // confirm button deletes the file.
    clickNamed(QStringLiteral("eventFileDelete"));
    clickNamed(QStringLiteral("deleteFileConfirm"));
    settle();
    // The open screen follows the deletion without being opened again: no tile is left and the
    // count falls from 3 to 2, in step with the rows.
    EXPECT_TRUE(body->fileTiles().isEmpty());
    EXPECT_EQ(body->fileCountLabel()->text(), QStringLiteral("2 files"));
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM event_attachments WHERE event_id = '%1'").arg(seal)),
              QStringList{QStringLiteral("2")});
    EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("event_attachment delete")});

    // Then the event, from the options menu: the screen closes onto the list, which no longer has it.
    clickNamed(QStringLiteral("eventDetailsOptions"));
    QMenu* menu = test::openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(test::menuTexts(menu), (QStringList{QStringLiteral("Edit"), QStringLiteral("Delete")}));
    ASSERT_TRUE(test::triggerMenuEntry(menu, QStringLiteral("Delete")));
    settle();
    clickNamed(QStringLiteral("deleteEventConfirm"));
    settle();
    test::flushDeletes();
    // The details page closes by itself after the deletion; the test takes no step back.
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + pump);
    EXPECT_EQ(window.findChild<EventDetailsScreen*>(), nullptr);
    // shownTitles() sees this assignment, as it refers to the variable and not to the pointer it
    // held before.
    tab = infoScreen()->component()->eventsTab();
    ASSERT_NE(tab, nullptr);
    // Strainer cleaned is still stored but not shown, so the filter on "pump" has lasted through
    // the visit to the details.
    EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Vibration check")});

    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM events WHERE id = '%1'").arg(seal)),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM event_attachments WHERE event_id = '%1'").arg(seal)),
              QStringList{QStringLiteral("0")});
    // Each deleted row once, in the order its records were written: the three attachments, then the event.
    const QStringList deletes = column(QStringLiteral(
        "SELECT object_type || ' ' || object_id FROM changelogs WHERE action_type = 'delete' AND object_type IN "
        "('event', 'event_attachment') GROUP BY object_type, object_id ORDER BY MIN(rowid), MAX(rowid)"));
    // The report comes first because it was deleted on its own earlier. The two photos follow as
    // part of deleting the event, and the event itself is last.
    EXPECT_EQ(deletes, (QStringList{QStringLiteral("'event_attachment ") + report + QLatin1Char('\''),
                                    QStringLiteral("'event_attachment 01hattach0000000000000seal'"),
                                    QStringLiteral("'event_attachment 01hattach000000000000shaft'"),
                                    QStringLiteral("'event ") + seal + QLatin1Char('\'')}));
    // Stricter than the order of first records above: not one delete record of an attachment may
    // come after the first one of the event.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM changelogs WHERE object_type = 'event_attachment' AND "
                                    "action_type = 'delete' AND rowid > (SELECT MIN(rowid) FROM changelogs WHERE "
                                    "object_type = 'event' AND action_type = 'delete')")),
              QStringList{QStringLiteral("0")});
    // Each file went with the last row naming it; the other event's photo stays.
    const QDir stored(test::testDir());
    EXPECT_FALSE(QFileInfo::exists(stored.filePath(QStringLiteral("attachments/01hfile0000000000000report.pdf"))));
    EXPECT_FALSE(QFileInfo::exists(stored.filePath(QStringLiteral("attachments/01hphoto00000000000000seal.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(stored.filePath(QStringLiteral("attachments/01hphoto0000000000000shaft.jpg"))));
    EXPECT_TRUE(QFileInfo::exists(stored.filePath(QStringLiteral("attachments/01hphoto0000000000000check.jpg"))));
    // No file was handed to the desktop to be opened, although the report's sheet of actions was
    // used.
    EXPECT_TRUE(desktop->opened.isEmpty());
    test::saveGrab(&window, QStringLiteral("shell_node_info_events_after_delete"));
    AppPageTransitions::setAnimationsEnabled(true);
}

// A close from the window over an event form with unsaved changes asks the form's discard question
// first: keeping the changes keeps the window, discarding them closes it, and nothing is saved.
TEST_F(NodeInfoEndToEndTest, ClosingTheWindowOverAnUnsavedEventFormAsksFirst) {
    AppPageTransitions::setAnimationsEnabled(false);
    QString pump;
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Cooling water"), QStringLiteral("Pump P1"), pump));
    clickNamed(QStringLiteral("listNodeDetails_") + pump);
    clickNamed(QStringLiteral("eventCreateFab"));
    test::flushDeletes();
    auto* screen = window.findChild<EventFormScreen*>();
    ASSERT_NE(screen, nullptr);
    // The typed title is the unsaved change that the window has to ask about.
    QTest::keyClicks(screen->component()->titleField(), QStringLiteral("Seal replaced"));
    // Looks without clicking and without failing the test, unlike clickNamed(), so it can be used
    // inside an assertion.
    const auto visibleButton = [this](const QString& name) -> QWidget* {
        for (QWidget* widget : window.findChildren<QWidget*>(name)) {
            if (widget->isVisible()) {
                return widget;
            }
        }
        return nullptr;
    };

    // close() returns false when the close event is refused. The loop then runs before the test
    // looks for the question.
    EXPECT_FALSE(window.close());
    settle();
    ASSERT_NE(visibleButton(QStringLiteral("discardChangesCancel")), nullptr);
    // A second close while the question is up asks nothing more.
    EXPECT_FALSE(window.close());
    settle();
    // findChildren() counts hidden widgets too, so there is one question in the window and no
    // second one behind it.
    EXPECT_EQ(window.findChildren<QWidget*>(QStringLiteral("discardChangesCancel")).size(), 1);
    clickNamed(QStringLiteral("discardChangesCancel"));
    EXPECT_TRUE(window.isVisible());
    // The same form object with its text has to be there, not a new one opened in its place.
    ASSERT_EQ(window.findChild<EventFormScreen*>(), screen);
    EXPECT_EQ(screen->component()->titleField()->text(), QStringLiteral("Seal replaced"));

    // The third close is the one that gets confirmed. The confirm button closes the window by
    // itself, as the test does not call close() again.
    EXPECT_FALSE(window.close());
    settle();
    clickNamed(QStringLiteral("discardChangesConfirm"));
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM events")), QStringList{QStringLiteral("0")});
    AppPageTransitions::setAnimationsEnabled(true);
}

// Without unsaved work the window closes with no question.
TEST_F(NodeInfoEndToEndTest, ClosingTheWindowWithNothingUnsavedClosesWithoutAQuestion) {
    // The home screen has nothing to save. What close() returns is not used, because the result is
    // judged by the window's visibility after the loop has run.
    start();
    window.close();
    settle();
    EXPECT_FALSE(window.isVisible());
    // Hidden widgets would be found as well, so no question is left anywhere in the window.
    EXPECT_TRUE(window.findChildren<QWidget*>(QStringLiteral("discardChangesConfirm")).isEmpty());
}

TEST_F(NodeInfoEndToEndTest, AnEventIsCreatedWithTagsAndPickedFilesThenItsTitleEdited) {
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    AppPageTransitions::setAnimationsEnabled(false);
    auto desktop = std::make_shared<test::FakeDesktopServices>();
    desktopServices = desktop;
    QString pump;
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Cooling water"), QStringLiteral("Pump P1"), pump));
    // Two files where the user keeps them, outside the storage folder.
    const QDir picked(test::makeTestSubdir(QStringLiteral("picked")));
    test::writeTextFile(picked.filePath(QStringLiteral("report-final.pdf")), QByteArray("%PDF-1.4 seal report"));
    test::writeTextFile(picked.filePath(QStringLiteral("readings.csv")), QByteArray("time,bar\n10:00,4.2\n"));
    newRecords();
    auto router = sl().get<AppRouter>();

    clickNamed(QStringLiteral("listNodeDetails_") + pump);
    ASSERT_NE(infoScreen(), nullptr);
    clickNamed(QStringLiteral("eventCreateFab"));
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/%1/event/new").arg(pump));
    auto* screen = window.findChild<EventFormScreen*>();
    ASSERT_NE(screen, nullptr);
    EventFormScreenComponent* form = screen->component();
    QTest::keyClicks(form->titleField(), QStringLiteral("Seal replaced"));
    QTest::keyClicks(form->descriptionField(), QStringLiteral("Cartridge seal changed, coupling realigned."));
    // Two typed tags, each ended by a blank, and one standard tag.
    QTest::keyClicks(form->tagEntry(), QStringLiteral("pump seal "));
    // A blank ends a typed tag, so "pump seal " gives two tags, the second one because of the
    // blank at its end. The standard tag is added behind them.
    clickNamed(QStringLiteral("eventFormStandardTag_done"));
    EXPECT_EQ(form->formCubit()->state().tags(),
              (QStringList{QStringLiteral("pump"), QStringLiteral("seal"), QStringLiteral("done")}));
    // The dialog's answer has an order, which the attachments have to keep: the report first, the
    // readings second.
    desktop->answerNext(QStringList{picked.filePath(QStringLiteral("report-final.pdf")),
                                    picked.filePath(QStringLiteral("readings.csv"))});
    ASSERT_NE(form->fileSection()->addTile(), nullptr);
    test::clickInRunningLoop(form->fileSection()->addTile());
    settle();
    // Fatal, since at(1) is read next. The files are pending at this point: they are chosen in the
    // form, while the event they belong to is not stored yet.
    ASSERT_EQ(form->formCubit()->state().pendingFiles().size(), 2);
    EXPECT_FALSE(form->formCubit()->state().pendingFiles().at(1).isLoading());
    EXPECT_EQ(form->limitsIndicator()->countLabel()->text(), QStringLiteral("2/15"));
    test::saveGrab(&window, QStringLiteral("shell_event_form_new"));

    clickNamed(QStringLiteral("eventFormSave"));
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + pump);
    // Saving closes the form by itself and leads back to the node the event belongs to.
    EXPECT_EQ(window.findChild<EventFormScreen*>(), nullptr);
    const QStringList eventIds = column(QStringLiteral("SELECT id FROM events WHERE node_id = '%1'").arg(pump));
    ASSERT_EQ(eventIds.size(), 1);
    // Text comes back quoted.
    const auto unquoted = [](QString text) { return text.mid(1, text.size() - 2); };
    const QString eventId = unquoted(eventIds.first());
    // The three columns are joined with bars for a single comparison. The tags are stored as a
    // JSON array in the order in which they were added.
    EXPECT_EQ(column(QStringLiteral("SELECT title || '|' || description || '|' || tags FROM events WHERE id = '%1'")
                         .arg(eventId)),
              QStringList{QStringLiteral("'Seal replaced|Cartridge seal changed, coupling realigned.|"
                                         "[\"pump\",\"seal\",\"done\"]'")});
    // Rows written at the same time are told apart by rowid, so the order of the picked files can
    // be checked.
    const QStringList files = column(
        QStringLiteral("SELECT file_name || '|' || type || '|' || file_path FROM event_attachments WHERE event_id = "
                       "'%1' ORDER BY created_at, rowid")
            .arg(eventId));
    ASSERT_EQ(files.size(), 2);
    // A stored file gets a new name of 26 small letters and digits and keeps its extension. The
    // name report-final.pdf therefore lives on in file_name and not in the path.
    const QRegularExpression stored(QStringLiteral("^attachments/[0-9a-z]{26}\\.(pdf|csv)$"));
    for (int i = 0; i < files.size(); ++i) {
        const QStringList parts = unquoted(files.at(i)).split(QLatin1Char('|'));
        ASSERT_EQ(parts.size(), 3);
        EXPECT_EQ(parts.at(0), i == 0 ? QStringLiteral("report-final.pdf") : QStringLiteral("readings.csv"));
        EXPECT_EQ(parts.at(1), QStringLiteral("file"));
        EXPECT_TRUE(stored.match(parts.at(2)).hasMatch()) << parts.at(2).toStdString();
        EXPECT_TRUE(parts.at(2).endsWith(i == 0 ? QStringLiteral(".pdf") : QStringLiteral(".csv")));
        // The path is stored relative to the data folder, so it is joined with that folder before
        // the file is looked for.
        EXPECT_TRUE(QFileInfo::exists(QDir(test::testDir()).filePath(parts.at(2)))) << parts.at(2).toStdString();
    }
    // Exactly two files are in the folder, so the copying left no extra file behind.
    EXPECT_EQ(QDir(QDir(test::testDir()).filePath(QStringLiteral("attachments")))
                  .entryList(QDir::Files | QDir::NoDotAndDotDot)
                  .size(),
              2);
    const QStringList created = newRecords();
    EXPECT_EQ(kinds(created), (QStringList{QStringLiteral("event add"), QStringLiteral("event_attachment add")}));
    // kinds() drops repeats, so the number of recorded attachments is counted separately.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(DISTINCT object_id) FROM changelogs WHERE object_type = "
                                    "'event_attachment' AND action_type = 'add'")),
              QStringList{QStringLiteral("2")});

    // The title edited from the event's details: the form opens with the event and saves only the change.
    EventsTabWidget* tab = infoScreen()->component()->eventsTab();
    ASSERT_NE(tab, nullptr);
    ASSERT_NE(tab->list(), nullptr);
    EventCardWidget* card = tab->list()->cardFor(eventId);
    ASSERT_NE(card, nullptr);
    test::clickInRunningLoop(card->body()->dateLabel());
    settle();
    test::flushDeletes();
    ASSERT_NE(window.findChild<EventDetailsScreen*>(), nullptr);
    clickNamed(QStringLiteral("eventDetailsOptions"));
    QMenu* menu = test::openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::triggerMenuEntry(menu, QStringLiteral("Edit")));
    settle();
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/%1/event/%2/edit").arg(pump, eventId));
    // The variables are used again for the second form; the first one was deleted after its save.
    screen = window.findChild<EventFormScreen*>();
    ASSERT_NE(screen, nullptr);
    form = screen->component();
    settle();
    EXPECT_EQ(form->titleField()->text(), QStringLiteral("Seal replaced"));
    // The two files count as existing ones now and no longer as pending, and a form that has just
    // been filled from the stored event has no unsaved changes.
    EXPECT_EQ(form->formCubit()->state().existingFiles().size(), 2);
    EXPECT_FALSE(form->hasUnsavedChanges());
    form->titleField()->selectAll();
    // Typed with blanks around it. The title stored below has none, so they are trimmed on the way
    // to the database.
    QTest::keyClicks(form->titleField(), QStringLiteral("  Seal and bearing replaced "));
    test::saveGrab(&window, QStringLiteral("shell_event_form_edit"));
    clickNamed(QStringLiteral("eventFormSave"));
    test::flushDeletes();
    // An edit returns to the details it was opened from, while creating the event returned to the
    // node.
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/%1/event/%2").arg(pump, eventId));
    EXPECT_EQ(column(QStringLiteral("SELECT title FROM events WHERE id = '%1'").arg(eventId)),
              QStringList{QStringLiteral("'Seal and bearing replaced'")});
    // Saving a new title leaves the attachments alone: two rows as before, and no record of theirs
    // among the kinds below.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM event_attachments WHERE event_id = '%1'").arg(eventId)),
              QStringList{QStringLiteral("2")});
    const QStringList updated = newRecords();
    EXPECT_EQ(kinds(updated), QStringList{QStringLiteral("event update")});
    EXPECT_TRUE(updated.contains(QStringLiteral("event update title"))) << updated.join(QLatin1Char(',')).toStdString();
    auto* details = window.findChild<EventDetailsScreen*>();
    ASSERT_NE(details, nullptr);
    // The details were opened with the old title, so they have to follow the edit when the form
    // closes.
    EXPECT_EQ(details->body()->titleLabel()->text(), QStringLiteral("Seal and bearing replaced"));
    EXPECT_TRUE(desktop->opened.isEmpty());
    AppPageTransitions::setAnimationsEnabled(true);
}

} // namespace
} // namespace tovrin
