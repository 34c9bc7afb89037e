/*
 * Drives the complete widget application inside a test window and lets tests act on it as a user
 * would. A test calls `start` or `launch`, then uses helpers that find widgets by object name or
 * shown text, send them input and let the work finish through `settle`. Results are read on two
 * sides: from the widget tree, and from the SQLite file through short-lived connections of the
 * fixture's own. Time passes through `scheduler`, which the helpers advance by hand.
 * `m_lastRecord` marks how far the `changelogs` table has been read, so each check sees just the
 * records added since the previous one.
 */
#include "widget_app_shell_fixture.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/bottom_sheet/input_bottom_sheet.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/state/observers/bloc_config_impl.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/outputs/console_log_output.h"
#include "core/util/translations.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/state/graph_navigation_service.h"
#include "features/graph/presentation/widgets/graph_bottom_bar_widget.h"
#include "features/graph/presentation/widgets/graph_list_content_widget.h"
#include "features/graph/presentation/widgets/graph_list_navigator.h"
#include "features/graph/presentation/widgets/graph_node_view.h"
#include "features/graph/presentation/widgets/graph_screen.h"
#include "features/graph/presentation/widgets/graph_search_field_widget.h"
#include "features/graph/presentation/widgets/graph_search_overlay_component.h"
#include "features/graph/presentation/widgets/layered_graph_view.h"
#include "features/graph/presentation/widgets/navigator_body.h"
#include "features/graph/presentation/widgets/node_box_widget.h"
#include "features/graph/presentation/widgets/node_options_bottom_sheet_widget.h"
#include "features/graph/presentation/widgets/node_plus_button_widget.h"
#include "features/graph/presentation/widgets/node_widget.h"
#include "features/graph/presentation/widgets/search_item_tile_widget.h"
#include "features/node_info/domain/entities/general_data.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_field.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_table_widget.h"
#include "features/node_info/presentation/widgets/nameplate_tab_widget.h"
#include "features/node_info/presentation/widgets/node_info_screen.h"
#include "features/node_info/presentation/widgets/node_info_screen_component.h"
#include "features/template/presentation/widgets/create_new_template_widget.h"
#include "features/template/presentation/widgets/template_card_widget.h"
#include "features/template/presentation/widgets/templates_body_component.h"
#include "features/template/presentation/widgets/templates_list_widget.h"
#include "features/template/presentation/widgets/templates_screen.h"
#include "shell/application.h"
#include "shell/window/widget_app_shell.h"
#include "support/event_loop_helpers.h"
#include "support/graphics_view_input.h"
#include "support/menus.h"
#include "support/real_clicks.h"
#include "support/temp_dir.h"
#include "support/test_application_platform.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <chrono>

namespace tovrin {

// The service locator is global to the process, so it is emptied before the test registers
// anything. The window must be shown, because several helpers skip widgets for which `isVisible`
// is false, and a child of a hidden window is not visible.
void WidgetAppShellFixture::SetUp() {
    sl().reset();
    window.resize(1280, 720);
    window.show();
}

void WidgetAppShellFixture::TearDown() {
    // Work still waiting on the virtual clock (discovery looking for an address) ends first, so no
    // suspended task outlives the services it holds.
    scheduler->advance(std::chrono::seconds(5));
    // Delivers the events that the advanced clock has queued while the widgets and services they
    // refer to still exist.
    test::drainEventLoop();
    // `takeCentralWidget` hands ownership to the caller, hence the `delete`; it returns null when
    // nothing was launched, which `delete` accepts. The widgets go before the locator is reset, so
    // their destructors run while the services are still registered.
    delete window.takeCentralWidget();
    sl().reset();
    // The logger, the bloc configuration and the translations are global as well, so what one test
    // set up would otherwise carry over into the next.
    AppLogger::uninstall();
    ConsoleLogger::instance().setSinks({});
    BlocConfigImpl::instance().resetForTests();
    Translations::setEchoMode();
}

void WidgetAppShellFixture::start() {
    Application::Platform platform = test::applicationPlatform(scheduler);
    platform.di.restarter = restarter;
    launch(std::move(platform));
}

// Accepts a platform prepared by the test, where `start` uses the standard one.
// `registerUiServices` is always replaced here, so a callback the caller put there is lost.
void WidgetAppShellFixture::launch(Application::Platform platform) {
    auto shell = std::make_shared<WidgetAppShell>(&window);
    // The callback shares ownership of the shell and copies `desktopServices` at this moment, so a
    // test has to set that member before launching. When it is null, nothing is registered for it
    // and only the shell's own registration runs.
    platform.di.registerUiServices = [shell, desktop = desktopServices](ServiceLocator& registry) {
        if (desktop) {
            registry.registerSingleton<DesktopServices>(desktop);
        }
        shell->registerUiServices(registry);
    };
    Application::run(shell, std::move(platform));
    test::drainEventLoop();
}

QString WidgetAppShellFixture::databaseFile() const {
    return test::testDir() + QStringLiteral("/velk_db.sqlite");
}

// Several widgets may carry the same object name, so hidden ones are passed over and the first
// visible button is clicked. A missing button is reported by the return value and not as a test
// failure. Only the event loop is drained: virtual time stands still, so a caller that depends on
// timers must call `settle` itself.
bool WidgetAppShellFixture::clickVisible(const QString& name) {
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>(name)) {
        if (button->isVisible()) {
            test::clickInRunningLoop(button);
            test::drainEventLoop();
            return true;
        }
    }
    return false;
}

// Brings the application to rest after an action. The order matters: worker results arrive first,
// then one virtual second lets the timers they started expire, then sheet animations are cut
// short, and the last drain handles whatever those steps posted.
void WidgetAppShellFixture::settle() {
    // File copies run on workers; their ends are delivered to the loop.
    test::drainWorkersAndEventLoop();
    test::drainEventLoop();
    scheduler->advance(std::chrono::seconds(1));
    for (BottomSheet* sheet : window.findChildren<BottomSheet*>()) {
        sheet->finishAnimation();
    }
    test::drainEventLoop();
}

// A sheet that is closing can still be found in the widget tree, so its frame is asked whether it
// is on the way out. Null means that no input sheet is open.
InputBottomSheet* WidgetAppShellFixture::openSheet() const {
    for (InputBottomSheet* sheet : window.findChildren<InputBottomSheet*>()) {
        BottomSheet* frame = BottomSheet::of(sheet);
        if (frame != nullptr && !frame->isClosing()) {
            return sheet;
        }
    }
    return nullptr;
}

// Settles first so that a sheet requested by the preceding click has opened. The text is set
// directly and `submit` is called, without key events; `addThroughGraph` covers the typed route.
void WidgetAppShellFixture::enterName(const QString& name) {
    settle();
    InputBottomSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->field()->setText(name);
    sheet->submit();
    settle();
}

// Needs the templates screen to be present, since the card list is reached through it. The
// comparison is exact, and the first card wins if two share a name.
TemplateCardWidget* WidgetAppShellFixture::cardNamed(const QString& name) {
    for (TemplateCardWidget* card : screen()->body()->list()->cards()) {
        if (card->nameLabel()->text() == name) {
            return card;
        }
    }
    return nullptr;
}

// Opens the card's menu at the card's centre in global coordinates and triggers the entry whose
// text matches exactly. The loop returns on a match, so the failure at the end is reached only
// when no entry fits.
void WidgetAppShellFixture::choose(const QString& name, const QString& entry) {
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

TemplatesScreen* WidgetAppShellFixture::screen() {
    return window.findChild<TemplatesScreen*>();
}

QStringList WidgetAppShellFixture::cardNames() {
    QStringList names;
    for (TemplateCardWidget* card : screen()->body()->list()->cards()) {
        names << card->nameLabel()->text();
    }
    return names;
}

// Returns the first selected column of each row in debug notation, where text keeps its single
// quotes: a stored abc comes back as 'abc', five characters long. Callers either compare with the
// quotes included or strip them, as `nodeId` does.
QStringList WidgetAppShellFixture::column(const QString& sql) {
    db::SqliteConnection connection(databaseFile());
    QStringList values;
    for (const db::SqlRow& row : connection.select(sql)) {
        values << row.entries().front().second.toDebugString();
    }
    return values;
}

GraphListNavigator* WidgetAppShellFixture::graphScreen() const {
    return window.findChild<GraphListNavigator*>();
}

// Creates a project through the templates screen and opens its graph. Page transitions are
// switched off before the launch so that no page change is left half-way when the widgets are
// inspected.
void WidgetAppShellFixture::openNewProject(const QString& name) {
    AppPageTransitions::setAnimationsEnabled(false);
    start();
    settle();
    ASSERT_NE(screen(), nullptr);
    QTest::mouseClick(screen()->body()->createButton(), Qt::LeftButton);
    enterName(name);
    test::flushDeletes();
    // The result is dropped on purpose: the call moves `m_lastRecord` past the records of the
    // project's creation, so the next `newRecords` reports only later changes.
    newRecords();
    ASSERT_NE(cardNamed(name), nullptr) << name.toStdString();
    test::clickInRunningLoop(cardNamed(name));
    settle();
    ASSERT_NE(graphScreen(), nullptr);
}

// Unlike `clickVisible`, this takes any widget type, settles afterwards and records a failure when
// nothing visible has the name. That failure is not fatal, so the caller carries on.
void WidgetAppShellFixture::clickNamed(const QString& name) {
    for (QWidget* widget : window.findChildren<QWidget*>(name)) {
        if (widget->isVisible()) {
            test::clickInRunningLoop(widget);
            settle();
            return;
        }
    }
    ADD_FAILURE() << "no visible " << name.toStdString();
}

// Gives an id only when exactly one node has the name; no match and several matches both give an
// empty string, so names must be unique within a test. The quotes from `column` are cut off: for
// 'abc', `mid(1, 3)` leaves abc.
QString WidgetAppShellFixture::nodeId(const QString& name) {
    const QStringList ids = column(QStringLiteral("SELECT id FROM nodes WHERE name = '%1'").arg(name));
    return ids.size() == 1 ? ids.front().mid(1, ids.front().size() - 2) : QString();
}

void WidgetAppShellFixture::chooseForNode(const QString& name, const QString& entry) {
    const QString id = nodeId(name);
    ASSERT_FALSE(id.isEmpty()) << name.toStdString();
    auto* more = window.findChild<QWidget*>(QStringLiteral("listNodeMore_") + id);
    ASSERT_NE(more, nullptr) << name.toStdString();
    // Only a press is sent, without a release; the menu is then looked up once the application has
    // settled.
    QTest::mousePress(more, Qt::LeftButton);
    settle();
    QMenu* menu = test::openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::triggerMenuEntry(menu, entry)) << "no menu entry " << entry.toStdString();
    settle();
    test::flushDeletes();
}

// Lists the change records written since the previous call, oldest first, each as object type,
// action and field separated by spaces. The call also moves the mark, so a second call with no
// writes in between returns an empty list.
QStringList WidgetAppShellFixture::newRecords() {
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
    // `MAX` over an empty table is NULL; `COALESCE` turns that into 0, which makes the next query
    // start from the first record.
    const auto last = connection.select(QStringLiteral("SELECT COALESCE(MAX(rowid), 0) AS last FROM changelogs"));
    m_lastRecord = last.front().value(QStringLiteral("last")).toInteger();
    return records;
}

// Reduces records to object type and action, in order of first appearance. Sections 0 to 1 of
// "nodes add name" are "nodes add", so a node logged field by field counts once.
QStringList WidgetAppShellFixture::kinds(const QStringList& records) {
    QStringList seen;
    for (const QString& record : records) {
        const QString kind = record.section(QLatin1Char(' '), 0, 1);
        if (!seen.contains(kind)) {
            seen << kind;
        }
    }
    return seen;
}

// Supplies the wording expected in the title of the name sheet, such as "Add System". Types that
// have no such title, `main` among them, give an empty string.
QString WidgetAppShellFixture::typeName(NodeType type) {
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

// Returns null while the navigator, its content or the graph screen does not exist, so callers can
// test one pointer instead of each step.
LayeredGraphView* WidgetAppShellFixture::graphView() const {
    GraphListNavigator* navigator = graphScreen();
    if (navigator == nullptr || navigator->body()->content() == nullptr) {
        return nullptr;
    }
    GraphScreen* graph = navigator->body()->content()->graphScreen();
    return graph != nullptr ? graph->graphView() : nullptr;
}

GraphNodeView* WidgetAppShellFixture::nodeViewNamed(const QString& name) const {
    LayeredGraphView* view = graphView();
    if (view == nullptr) {
        return nullptr;
    }
    for (QGraphicsItem* item : view->nodeItems()) {
        // The cast yields null for graphics items of another type, which are skipped. The match is
        // made on the text shown in the box, not on the stored name.
        auto* node = qgraphicsitem_cast<GraphNodeView*>(item);
        if (node != nullptr && node->nodeWidget() != nullptr && node->nodeWidget()->box()->shownText() == name) {
            return node;
        }
    }
    return nullptr;
}

NodeOptionsBottomSheetWidget* WidgetAppShellFixture::openChoiceSheet() const {
    for (NodeOptionsBottomSheetWidget* choice : window.findChildren<NodeOptionsBottomSheetWidget*>()) {
        BottomSheet* frame = BottomSheet::of(choice);
        if (frame != nullptr && !frame->isClosing() && choice->isVisible()) {
            return choice;
        }
    }
    return nullptr;
}

// Adds a child node through the graph's plus button and checks the sheets, the stored rows and the
// change log. All earlier records must have been consumed by `newRecords` beforehand, or they will
// appear in the log checks at the end.
void WidgetAppShellFixture::addThroughGraph(const QString& parentName, NodeType parentType, NodeType type,
                                            const QString& name) {
    LayeredGraphView* view = graphView();
    ASSERT_NE(view, nullptr);
    GraphNodeView* parent = nodeViewNamed(parentName);
    ASSERT_NE(parent, nullptr) << parentName.toStdString();
    NodePlusButtonWidget* plus = parent->nodeWidget()->plusButton();
    ASSERT_NE(plus, nullptr) << parentName.toStdString();
    // Scrolls by the distance from the button to the middle of the viewport, so that the click
    // lands well inside it. With a viewport of 800 by 600 and the button at (700, 450), the delta
    // is (400, 300) minus (700, 450), that is (-300, -150). The button's position is computed
    // again for the click because the scroll has moved it.
    const QPointF middle(view->viewport()->width() / 2.0, view->viewport()->height() / 2.0);
    test::trackpadScroll(view, (middle - test::viewportCentreOf(view, plus)).toPoint());
    test::clickInWindowOf(view, test::windowCentreOf(view, plus));
    settle();

    NodeOptionsBottomSheetWidget* choice = openChoiceSheet();
    // For a main node the type is not asked for and the name sheet comes next. Any other parent
    // has to offer its choices first: item and part under an item, subsystem and item otherwise.
    if (parentType == NodeType::main) {
        EXPECT_EQ(choice, nullptr) << "a main node takes systems only";
    } else {
        ASSERT_NE(choice, nullptr) << parentName.toStdString();
        const QList<NodeType> offered = parentType == NodeType::item
                                            ? QList<NodeType>{NodeType::item, NodeType::part}
                                            : QList<NodeType>{NodeType::subsystem, NodeType::item};
        EXPECT_EQ(choice->nodeTypes(), offered) << parentName.toStdString();
        EXPECT_EQ(choice->titleBar()->title(), QStringLiteral("What do you want to add?"));
        clickNamed(QStringLiteral("addNodeOption_") + nodeTypeValue(type));
        EXPECT_EQ(openChoiceSheet(), nullptr);
    }
    InputBottomSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr) << name.toStdString();
    EXPECT_EQ(sheet->titleBar()->title(), QStringLiteral("Add ") + typeName(type));
    // This is the mark left by the last `newRecords` call, not a fresh read of the table. It is
    // the lower bound for the grouped query further down.
    const qint64 before = m_lastRecord;
    // The name is typed where the keyboard's focus is, then Return: the sheet's field has it.
    settle();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_EQ(focus, sheet->field()) << (focus != nullptr ? focus->objectName().toStdString() : "no focus");
    QTest::keyClicks(focus, name);
    QTest::keyClick(focus, Qt::Key_Return);
    settle();

    const QString id = nodeId(name);
    ASSERT_FALSE(id.isEmpty()) << name.toStdString();
    EXPECT_EQ(column(QStringLiteral("SELECT type FROM nodes WHERE id = '%1'").arg(id)),
              QStringList{QLatin1Char('\'') + nodeTypeValue(type) + QLatin1Char('\'')});
    // Exactly one relation must lead from the named parent to the new node, which proves that the
    // node was attached where the click was made.
    const QStringList relation = column(
        QStringLiteral("SELECT r.id FROM relations r JOIN nodes p ON p.id = r.source_id WHERE r.target_id = '%1' "
                       "AND p.name = '%2'")
            .arg(id, parentName));
    ASSERT_EQ(relation.size(), 1) << name.toStdString();
    // Grouping folds the records of one object into a single line, and ordering by the lowest
    // rowid shows which object was logged first: the node, then its relation. Type and id are
    // joined into one text value, so the quotes surround the whole pair.
    EXPECT_EQ(
        column(QStringLiteral("SELECT object_type || ' ' || object_id FROM changelogs WHERE rowid > %1 "
                              "GROUP BY object_type, object_id ORDER BY MIN(rowid)")
                   .arg(before)),
        (QStringList{QStringLiteral("'nodes %1'").arg(id),
                     QStringLiteral("'relations %1'").arg(relation.front().mid(1, relation.front().size() - 2))}));
    // Besides checking the kinds of change, this moves the mark forward, which readies the fixture
    // for another `addThroughGraph`.
    EXPECT_EQ(kinds(newRecords()), (QStringList{QStringLiteral("nodes add"), QStringLiteral("relations add")}))
        << name.toStdString();
}

// The query must yield at least one row, as `COUNT(*)` does even on an empty table, because the
// first row is taken without a check.
qint64 WidgetAppShellFixture::count(const QString& sql) {
    db::SqliteConnection connection(databaseFile());
    return connection.select(sql).front().entries().front().second.toInteger();
}

// This accessor, `panel` and `activeNodeId` go straight through `graphScreen`, so a project has to
// be open before they are used.
GraphSearchFieldWidget* WidgetAppShellFixture::searchField() const {
    return graphScreen()->body()->bottomBar()->searchField();
}

GraphSearchOverlayComponent* WidgetAppShellFixture::panel() const {
    return graphScreen()->body()->searchOverlay();
}

void WidgetAppShellFixture::typeSearch(const QString& query) {
    test::clickInRunningLoop(searchField());
    test::drainEventLoop();
    // `QTest::keyClicks` delivers keys to the widget it is given whether or not that widget has
    // focus. The check makes sure that the click alone would have let a user type here.
    ASSERT_TRUE(searchField()->hasFocus());
    QTest::keyClicks(searchField(), query);
    settle();
}

// Each hit is rendered as title and subtitle, for example "Pump | Plant" for a tile with those two
// texts, so title, subtitle and order can be compared in one go.
QStringList WidgetAppShellFixture::hits() const {
    QStringList texts;
    for (SearchItemTileWidget* tile : panel()->tiles()) {
        texts << tile->title() + QStringLiteral(" | ") + tile->subtitle();
    }
    return texts;
}

void WidgetAppShellFixture::tapHit(const QString& title) {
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

std::optional<QString> WidgetAppShellFixture::activeNodeId() const {
    return graphScreen()->navigationService()->graphCubit()->state().activeNodeId();
}

// Adds up the rows of all listed tables, so a test can compare the total before and after an
// action that should write nothing. Including `changelogs` means that an edit in place also shows,
// provided it was logged.
qint64 WidgetAppShellFixture::rowsAndRecords() {
    qint64 total = 0;
    for (const char* table : {"users", "projects", "nodes", "relations", "events", "remarks", "changelogs"}) {
        total += count(QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table));
    }
    return total;
}

// The id is returned through a reference because the fatal `ASSERT` macros can be used only in
// functions returning void. The project, system and item names must differ, since every step looks
// up its node by name.
void WidgetAppShellFixture::addItemInNewProject(const QString& system, const QString& item, QString& id) {
    // A fatal failure inside a helper ends only that helper; this wrapper makes it end the calling
    // function too, instead of clicking on without a project.
    ASSERT_NO_FATAL_FAILURE(openNewProject(QStringLiteral("Plant")));
    clickNamed(QStringLiteral("viewToggleButton"));
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(QStringLiteral("Plant")));
    clickNamed(QStringLiteral("createNodeButton_system"));
    enterName(system);
    clickNamed(QStringLiteral("listNodeOpen_") + nodeId(system));
    clickNamed(QStringLiteral("createNodeButton_item"));
    enterName(item);
    id = nodeId(item);
    ASSERT_FALSE(id.isEmpty());
}

NodeInfoScreen* WidgetAppShellFixture::infoScreen() const {
    return window.findChild<NodeInfoScreen*>();
}

// Null when the info screen is not open or has no nameplate tab yet.
NameplateParameterTableWidget* WidgetAppShellFixture::nameplateTable() const {
    NodeInfoScreen* info = infoScreen();
    if (info == nullptr || info->component()->nameplateTab() == nullptr) {
        return nullptr;
    }
    return info->component()->nameplateTab()->table();
}

// An empty list means either that the table has no rows or that there is no table; use
// `nameplateTable` to tell the two apart.
QStringList WidgetAppShellFixture::shownKeys() const {
    QStringList keys;
    if (NameplateParameterTableWidget* table = nameplateTable()) {
        for (const GeneralData& row : table->rows()) {
            keys << row.key();
        }
    }
    return keys;
}

// If several rows share a key, the first one in table order is used, and `displayRow`,
// `chooseForParameter` and `dragParameter` inherit that choice.
QString WidgetAppShellFixture::rowIdOf(const QString& key) const {
    if (NameplateParameterTableWidget* table = nameplateTable()) {
        for (const GeneralData& row : table->rows()) {
            if (row.key() == key) {
                return row.id();
            }
        }
    }
    return QString();
}

QWidget* WidgetAppShellFixture::displayRow(const QString& key) const {
    NameplateParameterTableWidget* table = nameplateTable();
    return table != nullptr ? table->findChild<QWidget*>(QStringLiteral("nameplateParameterRow_") + rowIdOf(key))
                            : nullptr;
}

// The add button must bring up an entry row, which `addRow` confirms before anything is typed.
// Return is pressed in the value field, after both texts are in, to submit the row.
void WidgetAppShellFixture::addParameter(const QString& key, const QString& value) {
    clickNamed(QStringLiteral("nameplateAddParameterButton"));
    NameplateParameterTableWidget* table = nameplateTable();
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->addRow(), nullptr);
    QTest::keyClicks(table->keyField(), key);
    QTest::keyClicks(table->valueField(), value);
    QTest::keyClick(table->valueField(), Qt::Key_Return);
    settle();
}

void WidgetAppShellFixture::chooseForParameter(const QString& key, const QString& entry) {
    QWidget* row = displayRow(key);
    ASSERT_NE(row, nullptr) << key.toStdString();
    auto* options = row->findChild<QWidget*>(QStringLiteral("nameplateParameterOptions"));
    ASSERT_NE(options, nullptr);
    QTest::mousePress(options, Qt::LeftButton);
    settle();
    QMenu* menu = test::openMenu();
    ASSERT_NE(menu, nullptr);
    // The full menu is compared, so an additional, missing or reordered entry is reported even
    // when the wanted one is there.
    EXPECT_EQ(test::menuTexts(menu), (QStringList{QStringLiteral("duplicate"), QStringLiteral("delete")}));
    ASSERT_TRUE(test::triggerMenuEntry(menu, entry)) << entry.toStdString();
    settle();
}

// Plays a press, hold, move and release by hand. The events go to the dragged row throughout, as
// Qt does for the widget that took the press, so positions over the target are mapped back into
// that row and may lie outside its bounds.
void WidgetAppShellFixture::dragParameter(const QString& key, const QString& belowKey) {
    QWidget* row = displayRow(key);
    QWidget* target = displayRow(belowKey);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(target, nullptr);
    const QPointF from(row->width() / 2.0, row->height() / 2.0);
    // Aims at nine tenths of the target's height, in its lower half: for a row 40 pixels high that
    // is y = 36, with the middle at 20. The point is fixed before the press, so rows shifting
    // during the drag do not change it.
    const QPointF toGlobal = target->mapToGlobal(QPointF(target->width() / 2.0, target->height() * 0.9));
    const QPointF fromGlobal = row->mapToGlobal(from);
    QMouseEvent press(QEvent::MouseButtonPress, from, fromGlobal, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &press);
    // The hold is measured on the virtual clock, so it takes no real time and is not affected by a
    // slow machine.
    scheduler->advance(std::chrono::milliseconds(600));
    const QPointF to = row->mapFromGlobal(toGlobal);
    // In Qt a move names no causing button but lists those still held, while a release names its
    // button and no longer lists it as held. The two events follow that convention.
    QMouseEvent move(QEvent::MouseMove, to, toGlobal, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, toGlobal, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(row, &release);
    settle();
}

// Describes each stored parameter as key, value and sort order, still quoted by `column`: key
// Power, value 5 and order 2 give 'Power=5@2'. Equal sort orders are resolved by creation time and
// then id, which keeps the result stable. In SQL a NULL in any of the three makes the whole text
// NULL.
QStringList WidgetAppShellFixture::storedNameplate(const QString& nodeId) {
    return column(QStringLiteral("SELECT key || '=' || value || '@' || sort_order FROM general_datas WHERE "
                                 "node_id = '%1' ORDER BY sort_order, created_at, id")
                      .arg(nodeId));
}

} // namespace tovrin
