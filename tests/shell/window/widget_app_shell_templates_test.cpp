// The whole application on a real database: templates created, renamed, duplicated and deleted
// through the home screen, what a screen reader meets there, and the pages whose screen is not there yet.

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/input_bottom_sheet.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/routing/route_fallback_page.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_logs_screen.h"
#include "features/diagnostic_logs/presentation/widgets/log_history_list_model.h"
#include "features/diagnostic_logs/presentation/widgets/log_history_view_widget.h"
#include "features/template/presentation/widgets/create_new_template_widget.h"
#include "features/template/presentation/widgets/template_card_widget.h"
#include "features/template/presentation/widgets/templates_body_component.h"
#include "features/template/presentation/widgets/templates_list_widget.h"
#include "features/template/presentation/widgets/templates_screen.h"
#include "support/accessibility_tree.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"
#include "widget_app_shell_fixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// No catalogue is loaded here, so the menu entries carry their translation keys: choose() looks
// for "rename", "duplicate" and "delete", while the tests that load en.json ask for "Rename" or
// "Delete". The steps are checked on the cards shown, in the database file, or in both.
TEST_F(TemplatesEndToEndTest, CreateRenameDuplicateAndDeleteThroughTheHomeScreen) {
    AppPageTransitions::setAnimationsEnabled(false);
    start();
    settle();
    ASSERT_NE(screen(), nullptr);

    QTest::mouseClick(screen()->body()->createButton(), Qt::LeftButton);
    enterName(QStringLiteral("Pump"));
    EXPECT_EQ(cardNames(), QStringList{QStringLiteral("Pump")});
    // column() gives a value in its debug form, where text stands in single quotes: a node named
    // Pump comes back as 'Pump' with the quotes, and a count of two as a bare 2.
    EXPECT_EQ(column(QStringLiteral("SELECT name FROM nodes WHERE type = 'main'")),
              QStringList{QStringLiteral("'Pump'")});

    choose(QStringLiteral("Pump"), QStringLiteral("rename"));
    enterName(QStringLiteral("Pump A"));
    EXPECT_EQ(column(QStringLiteral("SELECT name FROM nodes WHERE type = 'main'")),
              QStringList{QStringLiteral("'Pump A'")});

    choose(QStringLiteral("Pump A"), QStringLiteral("duplicate"));
    choose(QStringLiteral("Pump A"), QStringLiteral("duplicate"));
    // Both duplicates are made from the original, so the numbers count its copies: Copy 1, then
    // Copy 2. The list puts the newest first, which leaves the original last.
    EXPECT_EQ(cardNames(), (QStringList{QStringLiteral("Pump A (Copy 2)"), QStringLiteral("Pump A (Copy 1)"),
                                        QStringLiteral("Pump A")}));
    test::saveGrab(&window, QStringLiteral("shell_templates_home"));

    choose(QStringLiteral("Pump A"), QStringLiteral("delete"));
    QWidget* confirm = nullptr;
    // findChildren() looks through the whole window, hidden widgets included, so the visible
    // button is the one of the dialog that is open now. The pointer starts as null, and the
    // assertion below stops the test when no dialog came up.
    for (QWidget* button : window.findChildren<QWidget*>(QStringLiteral("deleteTemplateConfirmButton"))) {
        if (button->isVisible()) {
            confirm = button;
        }
    }
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    settle();
    EXPECT_EQ(cardNames(), (QStringList{QStringLiteral("Pump A (Copy 2)"), QStringLiteral("Pump A (Copy 1)")}));
    // The two copies are projects of their own and outlive the one they were made from.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM projects")), QStringList{QStringLiteral("2")});
    // The original's change records went with it; the copies never had any.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM changelogs WHERE object_type IN ('projects', 'nodes')")),
              QStringList{QStringLiteral("0")});
    // The switch is static and would stay off for the tests that run after this one in the same
    // process.
    AppPageTransitions::setAnimationsEnabled(true);
}

// The nodes of a tree by their objectName (the first one of each name).
QMap<QString, test::AccessibleNode> byObjectName(const QList<test::AccessibleNode>& nodes) {
    // The first node of a name wins, and nodes without a name are left out. Looking up an absent
    // name with [] gives a default-made node, whose empty name then fails the comparison that
    // asked for it.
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
    // The names are compared in English, so the catalogue is loaded before start() builds the
    // first texts. The path begins at the source folder of the test, and TearDown() puts the echo
    // mode back afterwards.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    AppPageTransitions::setAnimationsEnabled(false);
    start();
    settle();
    ASSERT_NE(screen(), nullptr);
    for (const QString& name : {QStringLiteral("Pump"), QStringLiteral("Mixer")}) {
        QTest::mouseClick(screen()->body()->createButton(), Qt::LeftButton);
        enterName(name);
    }
    // Pump was created first and still comes second, as the newest template leads the list. The
    // accessibility checks below rely on this order, with Pump as child 1.
    ASSERT_EQ(cardNames(), (QStringList{QStringLiteral("Mixer"), QStringLiteral("Pump")}));

    // The home screen.
    const QList<test::AccessibleNode> home = test::accessibleTree(&window);
    EXPECT_EQ(test::unnamedControls(home), QStringList());
    const QMap<QString, test::AccessibleNode> named = byObjectName(home);
    ASSERT_TRUE(named.contains(QStringLiteral("templatesList")));
    EXPECT_EQ(named[QStringLiteral("templatesList")].role, QAccessible::List);
    EXPECT_EQ(named[QStringLiteral("templatesList")].name, QStringLiteral("Templates"));
    EXPECT_FALSE(named[QStringLiteral("templatesList")].focusable);
    EXPECT_EQ(named[QStringLiteral("scanQrFab")].name, QStringLiteral("Scan QR code"));
    EXPECT_EQ(named[QStringLiteral("scanQrFab")].role, QAccessible::PushButton);
    EXPECT_EQ(named[QStringLiteral("createNewTemplateButton")].name, QStringLiteral("Create new template"));
    QStringList cards;
    QStringList options;
    for (const test::AccessibleNode& node : home) {
        // The two prefixes do not overlap: after "templateCard" one goes on with "_" and the other
        // with "Options_", so an options button is not taken for a card. Both lists keep the order
        // of the tree, which has to be the order of the cards.
        if (node.objectName.startsWith(QStringLiteral("templateCard_"))) {
            cards << node.name;
            EXPECT_EQ(node.role, QAccessible::ListItem);
            EXPECT_FALSE(node.parentMismatch) << node.name.toStdString();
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
    // Stops here on any other count, because child(1) is dereferenced next. Index 1 is Pump, and
    // asking the list for the index of that same child has to give 1 again, so both directions
    // agree.
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_EQ(list->child(1)->object(), cardNamed(QStringLiteral("Pump")));
    EXPECT_EQ(list->indexOfChild(list->child(1)), 1);

    // The create sheet: the field is named by its label and tied to it.
    QTest::mouseClick(screen()->body()->createButton(), Qt::LeftButton);
    settle();
    InputBottomSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    const QList<test::AccessibleNode> create = test::accessibleTree(&window);
    EXPECT_EQ(test::unnamedControls(create), QStringList());
    EXPECT_EQ(byObjectName(create)[QStringLiteral("inputBottomSheetField")].name, QStringLiteral("Template name"));
    EXPECT_EQ(byObjectName(create)[QStringLiteral("inputBottomSheetField")].role, QAccessible::EditableText);
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(sheet->field());
    // The relation is asked from the field's side. Exactly one object may label it, and that
    // object has to be the label widget of the sheet.
    const auto labels = field->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first().first->object()->objectName(), QStringLiteral("inputBottomSheetLabel"));
    test::saveGrab(&window, QStringLiteral("shell_create_sheet"));
    BottomSheet::of(sheet)->dismiss();
    settle();

    // The options menu.
    QMenu* menu = cardNamed(QStringLiteral("Pump"))->openMenu(cardNamed(QStringLiteral("Pump"))->menuPosition());
    ASSERT_NE(menu, nullptr);
    const QList<test::AccessibleNode> entries = test::accessibleTree(menu);
    EXPECT_EQ(test::unnamedControls(entries), QStringList());
    QStringList items;
    for (const test::AccessibleNode& node : entries) {
        // The tree also holds the menu itself, as its first node, so the entries are picked by
        // role. The menu's own name, with the template in it, is checked separately below.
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
    // The cancel button is found by its accessible name among the visible buttons, which works
    // because the English catalogue is loaded. The cards afterwards show that leaving the dialog
    // deleted nothing.
    for (QAbstractButton* cancel : window.findChildren<QAbstractButton*>()) {
        if (cancel->isVisible() && cancel->accessibleName() == QLatin1String("Cancel")) {
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
    }
    settle();
    EXPECT_EQ(cardNames(), (QStringList{QStringLiteral("Mixer"), QStringLiteral("Pump")}));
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
    // Asks the router again on each call, so the same lambda speaks of whichever page is on top at
    // that moment. Null means that the top page is not the fallback.
    const auto fallback = [&router]() { return qobject_cast<RouteFallbackPage*>(router->navigator()->topPage()); };

    // Diagnostic logs from the drawer: the live viewer over this run's own history; back with the app bar's
    // button.
    screen()->openDrawer();
    settle();
    QTest::mouseClick(screen()->drawer()->findChild<QWidget*>(QStringLiteral("drawerDiagnosticLogsEntry")),
                      Qt::LeftButton);
    settle();
    auto* logs = qobject_cast<DiagnosticLogsScreen*>(router->navigator()->topPage());
    ASSERT_NE(logs, nullptr);
    EXPECT_EQ(fallback(), nullptr);
    bool sawStart = false;
    // The viewer's model is searched for one message written during this run's start, which shows
    // that the history is filled. The flag stays set once the message was seen, whatever records
    // follow.
    for (const HistoryLogRecord& record : logs->viewer()->model()->allRecords()) {
        sawStart = sawStart || record.message == QStringLiteral("App started");
    }
    EXPECT_TRUE(sawStart);
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(&window)), QStringList());
    test::saveGrab(&window, QStringLiteral("shell_diagnostic_logs"));
    QTest::mouseClick(logs->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/"));
    // Depth 1 means that the home page is alone on the stack: the way back removed the page
    // instead of putting a second home page on top of it.
    EXPECT_EQ(router->depth(), 1);

    // A page whose screen is not there yet says so and leads back.
    router->push(QStringLiteral("/share-project/p1"));
    settle();
    // Fatal, because the page is dereferenced in the lines that follow. It was reached by pushing
    // the route directly, without a control of the home screen.
    ASSERT_NE(fallback(), nullptr);
    EXPECT_EQ(fallback()->text(), QStringLiteral("This page is not available yet."));
    EXPECT_TRUE(fallback()->backButton()->isVisible());
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(&window)), QStringList());
    test::saveGrab(&window, QStringLiteral("shell_fallback_page"));
    QTest::mouseClick(fallback()->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/"));
    EXPECT_EQ(router->depth(), 1);
    AppPageTransitions::setAnimationsEnabled(true);
}

} // namespace
} // namespace tovrin
