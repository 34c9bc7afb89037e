/*
 * Runs the whole application in process on a SQLite file in the test folder and drives its project
 * search through real widgets. The fixture starts the application, moves virtual time and finds
 * widgets by object name, while short-lived second connections to the same file read ids and
 * counts and add rows. The test builds a chain of nodes through the screens, stores an event and a
 * remark on one of them, then searches and follows two hits. Nearly every step ends in settle(),
 * because the screens change only once events and timers have run.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/input_bottom_sheet.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/state/observers/bloc_config_impl.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/outputs/console_log_output.h"
#include "core/util/translations.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/state/graph_navigation_service.h"
#include "features/graph/presentation/widgets/graph_bottom_bar_widget.h"
#include "features/graph/presentation/widgets/graph_list_navigator.h"
#include "features/graph/presentation/widgets/graph_search_field_widget.h"
#include "features/graph/presentation/widgets/graph_search_overlay_component.h"
#include "features/graph/presentation/widgets/navigator_body.h"
#include "features/graph/presentation/widgets/search_item_tile_widget.h"
#include "features/template/presentation/widgets/create_new_template_widget.h"
#include "features/template/presentation/widgets/template_card_widget.h"
#include "features/template/presentation/widgets/templates_body_component.h"
#include "features/template/presentation/widgets/templates_list_widget.h"
#include "features/template/presentation/widgets/templates_screen.h"
#include "shell/application.h"
#include "shell/window/widget_app_shell.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/real_clicks.h"
#include "support/test_application_platform.h"
#include "support/ui_grabs.h"

#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The project search of the whole application on a real database: a tree built through the screens,
// an event and a remark stored beside it, then found, picked and followed from the search field.
class GraphSearchEndToEndTest : public ::testing::Test {
protected:
    // Empties the service registry first, so nothing registered by an earlier test in the process
    // is picked up. Page transitions are off so that a route change needs no animation time.
    void SetUp() override {
        sl().reset();
        AppPageTransitions::setAnimationsEnabled(false);
        window.resize(1280, 720);
        window.show();
    }
    void TearDown() override {
        // The window is a fixture member and outlives this method, so its content is deleted by
        // hand while the services are still registered. Left in place, the widgets would be
        // destroyed only after the registry had been emptied. If start() never ran there is no
        // central widget, and deleting null does nothing.
        delete window.takeCentralWidget();
        sl().reset();
        // The logger, its sinks, the bloc configuration, the translations and the transition
        // switch are shared by the whole process, so each is put back for the next test.
        AppLogger::uninstall();
        ConsoleLogger::instance().setSinks({});
        BlocConfigImpl::instance().resetForTests();
        Translations::setEchoMode();
        AppPageTransitions::setAnimationsEnabled(true);
    }

    void start() {
        auto shell = std::make_shared<WidgetAppShell>(&window);
        Application::Platform platform = test::applicationPlatform(scheduler);
        // The lambda keeps its own reference to the shell, so the shell is still there whenever
        // the application calls it to register the UI services.
        platform.di.registerUiServices = [shell](ServiceLocator& registry) { shell->registerUiServices(registry); };
        Application::run(shell, std::move(platform));
        settle();
    }

    // The order matters: the first drain lets queued work set its timers, the virtual second then
    // fires those due, sheets are brought to the end of their animation, and the last drain
    // delivers what all this queued.
    void settle() {
        test::drainEventLoop();
        scheduler->advance(std::chrono::seconds(1));
        for (BottomSheet* sheet : window.findChildren<BottomSheet*>()) {
            sheet->finishAnimation();
        }
        test::drainEventLoop();
    }

    QString databaseFile() const { return test::testDir() + QStringLiteral("/velk_db.sqlite"); }

    // Returns the first column of the first row, so the query must yield at least one row, as
    // SELECT COUNT(*) does even on an empty table.
    qint64 count(const QString& sql) {
        db::SqliteConnection connection(databaseFile());
        return connection.select(sql).front().entries().front().second.toInteger();
    }

    // Gives an empty string when the name is missing or borne by several nodes, so node names in
    // the test have to be unique.
    QString nodeId(const QString& name) {
        db::SqliteConnection connection(databaseFile());
        const auto rows =
            connection.select(QStringLiteral("SELECT id FROM nodes WHERE name = ?"), {db::SqlValue(name)});
        return rows.size() == 1 ? rows.front().value(QStringLiteral("id")).toText() : QString();
    }

    // Settles first, since callers come straight from the click that opens the sheet. Only the
    // first sheet that is not closing is filled in and submitted.
    void enterName(const QString& name) {
        settle();
        for (InputBottomSheet* sheet : window.findChildren<InputBottomSheet*>()) {
            BottomSheet* frame = BottomSheet::of(sheet);
            // A sheet on its way out can still be a child of the window; typing into it would lose
            // the name.
            if (frame != nullptr && !frame->isClosing()) {
                sheet->field()->setText(name);
                sheet->submit();
                settle();
                test::flushDeletes();
                return;
            }
        }
        // Records a failure without ending the test, so the steps after it still run.
        ADD_FAILURE() << "no open sheet for " << name.toStdString();
    }

    // Several widgets may share an object name, so hidden ones are passed over and the first
    // visible one gets the click.
    void clickNamed(const QString& name) {
        for (QWidget* widget : window.findChildren<QWidget*>(name)) {
            if (widget->isVisible()) {
                test::clickInRunningLoop(widget);
                settle();
                return;
            }
        }
        ADD_FAILURE() << "no visible " << name.toStdString();
    }

    // Looked up anew on each call, so no pointer is kept across route changes. It is null while no
    // graph screen exists, and the two helpers below dereference it unchecked.
    GraphListNavigator* graphScreen() const { return window.findChild<GraphListNavigator*>(); }
    GraphSearchFieldWidget* searchField() const { return graphScreen()->body()->bottomBar()->searchField(); }
    GraphSearchOverlayComponent* panel() const { return graphScreen()->body()->searchOverlay(); }

    // Types into the field as the user does, then lets the pause, the search and the panel's fade end.
    void typeSearch(const QString& query) {
        test::clickInRunningLoop(searchField());
        test::drainEventLoop();
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(searchField()->hasFocus());
        QTest::keyClicks(searchField(), query);
        settle();
    }

    // Joins title and path in the order shown, so one list comparison checks the texts, the paths
    // and the ranking together.
    QStringList hits() const {
        QStringList texts;
        for (SearchItemTileWidget* tile : panel()->tiles()) {
            texts << tile->title() + QStringLiteral(" | ") + tile->subtitle();
        }
        return texts;
    }

    // Takes the first tile with exactly this title and returns at once, because the click can
    // clear the panel and with it the tiles being looped over.
    void tapHit(const QString& title) {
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
        return graphScreen()->navigationService()->graphCubit()->state().activeNodeId();
    }

    // Every row and every change record of the database.
    qint64 rowsAndRecords() {
        qint64 total = 0;
        // A table name cannot be bound as an SQL parameter, so it is joined into the text from
        // this fixed list.
        for (const char* table : {"users", "projects", "nodes", "relations", "events", "remarks", "changelogs"}) {
            total += count(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table));
        }
        return total;
    }

    // Shared with the application, so advancing it in settle() moves the application's timers.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    QMainWindow window;
};

TEST_F(GraphSearchEndToEndTest, HitsAreFoundByTagAndWordShownWithTheirPathsAndLeadToTheirNodes) {
    start();
    auto* home = window.findChild<TemplatesScreen*>();
    ASSERT_NE(home, nullptr);
    QTest::mouseClick(home->body()->createButton(), Qt::LeftButton);
    enterName(QStringLiteral("Plant"));
    TemplateCardWidget* card = nullptr;
    for (TemplateCardWidget* shown : home->body()->list()->cards()) {
        if (shown->nameLabel()->text() == QStringLiteral("Plant")) {
            card = shown;
        }
    }
    ASSERT_NE(card, nullptr);
    test::clickInRunningLoop(card);
    settle();
    ASSERT_NE(graphScreen(), nullptr);

    // Plant → Feed system → Valve A → Gasket seal, built in the list view.
    clickNamed(QStringLiteral("viewToggleButton"));
    // Row names carry the database id, so each new node's id is read back before it can be opened.
    // Opening a node makes it the parent of the next one created.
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
        // The block closes this connection before the rows are counted and the search begins.
        db::SqliteConnection connection(databaseFile());
        const QString user =
            connection.select(QStringLiteral("SELECT id FROM users")).front().value(QStringLiteral("id")).toText();
        const qint64 at = 1767225600;
        // Tags are stored as a JSON array in a text column. Of the two tags here only "leakage"
        // matches the later "#leak".
        connection.execute(
            QStringLiteral("INSERT INTO events (id, user_id, node_id, title, description, tags, "
                           "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            {db::SqlValue(QStringLiteral("01hevent000000000000000001")), db::SqlValue(user), db::SqlValue(valve),
             db::SqlValue(QStringLiteral("Yearly overhaul")), db::SqlValue(QStringLiteral("Seats replaced")),
             db::SqlValue(QStringLiteral("[\"leakage\",\"urgent\"]")), db::SqlValue(at), db::SqlValue(at)});
        // The remark begins with "Gasket", so one word finds both it and the node "Gasket seal".
        connection.execute(
            QStringLiteral("INSERT INTO remarks (id, user_id, node_id, remark, created_at) VALUES (?, ?, "
                           "?, ?, ?)"),
            {db::SqlValue(QStringLiteral("01hremark00000000000000001")), db::SqlValue(user), db::SqlValue(valve),
             db::SqlValue(QStringLiteral("Gasket worn at the flange")), db::SqlValue(at)});
    }
    // Counted after the direct inserts, so the comparison at the end covers only searching and
    // following hits.
    const qint64 before = rowsAndRecords();
    const QString path = QStringLiteral("Plant / Feed system / Valve A");

    typeSearch(QStringLiteral("#leak"));
    ASSERT_TRUE(panel()->isVisible());
    // Part of a tag is enough, the hit shows the whole tag, and its path is that of the node
    // holding the event; "urgent" must not appear.
    EXPECT_EQ(hits(), QStringList{QStringLiteral("#leakage | ") + path});

    // A word found in a node's name and in a remark: the node first, then the remark.
    searchField()->selectAll();
    // Typing replaces the selected "#leak"; clicking into the field first could drop the selection
    // and leave both words.
    QTest::keyClicks(searchField(), QStringLiteral("gasket"));
    settle();
    // A node's path ends with the node itself, a remark's with the node it is written on.
    EXPECT_EQ(hits(), (QStringList{QStringLiteral("Gasket seal | ") + path + QStringLiteral(" / Gasket seal"),
                                   QStringLiteral("Gasket worn at the flange | ") + path}));
    test::saveGrab(&window, QStringLiteral("shell_graph_search"));

    auto router = sl().get<AppRouter>();
    // A remark leads to its node's own page, makes that node active, empties the field and hides
    // the panel.
    tapHit(QStringLiteral("Gasket worn at the flange"));
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + valve);
    EXPECT_EQ(activeNodeId(), std::optional<QString>(valve));
    EXPECT_EQ(searchField()->text(), QString());
    EXPECT_FALSE(panel()->isVisible());

    router->navigator()->goBack();
    settle();
    test::flushDeletes();
    ASSERT_TRUE(router->currentLocation().startsWith(QStringLiteral("/graph/")));
    typeSearch(QStringLiteral("gasket"));
    // A node hit, by contrast, stays on the graph route and only moves the active node, here from
    // the valve to the gasket.
    tapHit(QStringLiteral("Gasket seal"));
    EXPECT_TRUE(router->currentLocation().startsWith(QStringLiteral("/graph/")));
    EXPECT_EQ(activeNodeId(), std::optional<QString>(gasket));

    // Searching and following hits stored nothing.
    EXPECT_EQ(rowsAndRecords(), before);
}

} // namespace
} // namespace tovrin
