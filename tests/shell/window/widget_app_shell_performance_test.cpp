// A node's performance parameters and their values kept through the tab and the parameter's timeline
// in the whole application, each action stored with its change records.

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/node_info_tab_cubit.h"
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
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/real_clicks.h"
#include "support/ui_grabs.h"
#include "widget_app_shell_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace tovrin {
namespace {

// Two parameters on a node, three values for one and a new name for the other, all typed inline as a
// person would; then the timeline of the one with values, opened from its card, where one value is
// deleted. Every action leaves its rows and its change records, and the tab reloads after the timeline.
TEST_F(NodeInfoEndToEndTest, PerformanceParametersAndValuesAreKeptThroughTheTabAndTheTimeline) {
    // In English, for the pictures.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    // Filled in by addItemInNewProject with the id of the new node. The id then goes into widget
    // names, the expected routes and the SQL below.
    QString pump;
    // An ASSERT that fails inside a helper leaves that helper alone, so the wrapper is needed to
    // stop the test here before an empty id is used.
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Cooling water"), QStringLiteral("Pump P1"), pump));
    // The result is dropped on purpose: newRecords gives what was recorded since its previous
    // call, so the records of the project and the node do not show up in the first comparison
    // below.
    newRecords();

    clickNamed(QStringLiteral("listNodeDetails_") + pump);
    ASSERT_NE(infoScreen(), nullptr);
    clickNamed(QStringLiteral("nodeInfoTab_performance"));
    EXPECT_EQ(infoScreen()->component()->tabCubit()->state(), NodeInfoTab::performance);
    // This pointer is used until the end of the test, also after the timeline has been opened and
    // closed, so the tab has to outlive that visit. Its inputs, tiles and card are asked for again
    // at each use.
    PerformanceTabWidget* tab = infoScreen()->component()->performanceTab();
    ASSERT_NE(tab, nullptr);
    // A node without parameters shows the hint and has no data card at all, so dataCard() is null
    // here rather than hidden.
    ASSERT_NE(tab->hintLabel(), nullptr);
    EXPECT_EQ(tab->dataCard(), nullptr);

    // Return is what commits the text, and settle() lets the resulting work finish before the
    // caller reads the database or the widgets. The visibility check matters because QTest sends
    // keys straight to the widget it is given, on screen or not.
    const auto typeInto = [this](QLineEdit* input, const QString& text) {
        ASSERT_TRUE(input->isVisible());
        QTest::keyClicks(input, text);
        QTest::keyClick(input, Qt::Key_Return);
        settle();
    };
    // Reads the id from the database, since the widgets of a parameter are named after it. No row
    // or several rows with that name give an empty string, which the callers assert against, so a
    // parameter stored twice is caught as well.
    const auto parameterId = [this, &pump](const QString& name) {
        const QStringList ids =
            column(QStringLiteral("SELECT id FROM performance_parameters WHERE node_id = '%1' AND name = '%2'")
                       .arg(pump, name));
        // column() returns text values in single quotes, so 'ab12' has six characters and mid(1,
        // 4) leaves ab12.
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
    // Searches inside the visible tile, because the area names are the same for different
    // parameters. Null means that either the tile or the area is missing, and callers check for it
    // before clicking.
    const auto tileArea = [&shownTile](const QString& id, const QString& area) -> QWidget* {
        QWidget* tile = shownTile(id);
        return tile != nullptr ? tile->findChild<QWidget*>(area) : nullptr;
    };

    // The first parameter, then its value input opens by itself for the first of three values.
    clickNamed(QStringLiteral("performanceAddParameterButton"));
    // Focus is checked by itself because the simulated keys would reach the input without it,
    // while a person typing depends on it.
    ASSERT_TRUE(tab->newNameInput()->hasFocus());
    typeInto(tab->newNameInput(), QStringLiteral("Discharge pressure"));
    EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("performance_parameter add")});
    const QString pressure = parameterId(QStringLiteral("Discharge pressure"));
    ASSERT_FALSE(pressure.isEmpty());
    ASSERT_TRUE(tab->valueInput()->hasFocus());
    // The values are typed out of numeric order so that the later checks can tell the orders
    // apart: as typed 4.1, 4.3, 4.2; newest first 4.2, 4.3, 4.1; sorted 4.1, 4.2, 4.3.
    for (const QString& value : {QStringLiteral("4.1 bar"), QStringLiteral("4.3 bar"), QStringLiteral("4.2 bar")}) {
        // The first value finds the input already open. If it is closed on a later pass, a click
        // on the tile's value area opens it again; the area is looked up afresh because the tiles
        // may have been rebuilt after the last value.
        if (!tab->valueInput()->isVisible()) {
            QWidget* area = tileArea(pressure, QStringLiteral("performanceParameterValueArea"));
            ASSERT_NE(area, nullptr);
            test::clickInRunningLoop(area);
            settle();
        }
        ASSERT_NO_FATAL_FAILURE(typeInto(tab->valueInput(), value));
        // Reading the records in each pass also clears them for the next one, so one add is
        // expected every time and not a growing list.
        EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("performance_value add")}) << value.toStdString();
    }

    // The second parameter; its value input is left blank, and a tap on its name renames it.
    clickNamed(QStringLiteral("performanceAddParameterButton"));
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
    // The input opens with the current name in it. Without the selection the typed keys would be
    // added to the old name instead of replacing it.
    tab->renameInput()->selectAll();
    typeInto(tab->renameInput(), QStringLiteral("Bearing temperature"));
    // Compared field by field, without kinds(), to show that the rename touches the name and the
    // update time and nothing else. Sorting keeps the check independent of the order in which the
    // two were written.
    QStringList renamed = newRecords();
    renamed.sort();
    EXPECT_EQ(renamed, (QStringList{QStringLiteral("performance_parameter update name"),
                                    QStringLiteral("performance_parameter update updated_at")}));

    // Name and position are joined into one text per row: the parameters got 0 and 1 in the order
    // they were added, and the rename did not move the second.
    EXPECT_EQ(column(QStringLiteral("SELECT name || '@' || sort_order FROM performance_parameters WHERE node_id = '%1' "
                                    "ORDER BY sort_order")
                         .arg(pump)),
              (QStringList{QStringLiteral("'Discharge pressure@0'"), QStringLiteral("'Bearing temperature@1'")}));
    QStringList values =
        column(QStringLiteral(
                   "SELECT value FROM performance_values WHERE parameter_id = '%1' AND node_id = '%2' ORDER BY value")
                   .arg(pressure, pump));
    EXPECT_EQ(values,
              (QStringList{QStringLiteral("'4.1 bar'"), QStringLiteral("'4.2 bar'"), QStringLiteral("'4.3 bar'")}));
    // Leaving the value input blank must not store an empty value. The count comes back without
    // quotes because it is a number.
    EXPECT_EQ(
        column(QStringLiteral("SELECT COUNT(*) FROM performance_values WHERE parameter_id = '%1'").arg(temperature)),
        QStringList{QStringLiteral("0")});
    // A change is logged with one row per field, so distinct objects are counted instead of rows:
    // the rename wrote two rows, name and updated_at, but counts as one update.
    EXPECT_EQ(
        column(QStringLiteral("SELECT object_type || ' ' || action_type || ' ' || COUNT(DISTINCT object_id) FROM "
                              "changelogs WHERE object_type LIKE 'performance%' GROUP BY object_type, "
                              "action_type ORDER BY object_type, action_type")),
        (QStringList{QStringLiteral("'performance_parameter add 2'"),
                     QStringLiteral("'performance_parameter update 1'"), QStringLiteral("'performance_value add 3'")}));

    // The rename returned the selection to the first parameter: its card shows the three values.
    ASSERT_NE(shownTile(pressure), nullptr);
    // static_cast does no check at run time, so it relies on the null check above and on the
    // tile's object name belonging to this widget type.
    EXPECT_TRUE(static_cast<PerformanceParameterTileWidget*>(shownTile(pressure))->isSelected());
    ASSERT_NE(tab->dataCard(), nullptr);
    EXPECT_EQ(tab->dataCard()->nameLabel()->text(), QStringLiteral("Discharge pressure"));
    ASSERT_NE(tab->dataCard()->valuesRow(), nullptr);
    // The card lists the values in the order they were typed, the reverse of the timeline below.
    EXPECT_EQ(tab->dataCard()->valuesRow()->shownValues(),
              (QStringList{QStringLiteral("4.1 bar"), QStringLiteral("4.3 bar"), QStringLiteral("4.2 bar")}));
    test::saveGrab(&window, QStringLiteral("shell_node_info_performance"));

    // The card's history control opens the parameter's timeline: every value, newest first.
    auto router = sl().get<AppRouter>();
    // Taken before the deletion, while the row still exists: the id names the delete button and is
    // compared with the last change record at the end.
    const QString newest =
        column(QStringLiteral("SELECT id FROM performance_values WHERE value = '4.2 bar'")).value(0).mid(1).chopped(1);
    ASSERT_FALSE(newest.isEmpty());
    clickNamed(QStringLiteral("performanceHistoryButton"));
    auto* timeline = window.findChild<PerformanceTimelineScreen*>();
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/%1/performance/%2/timeline").arg(pump, pressure));
    EXPECT_EQ(timeline->body()->appBar()->titleLabel()->text(), QStringLiteral("Discharge pressure"));
    // Asks for the list and its entries at each call, so it can be used before and after the
    // deletion, and gives an empty list when there is no list widget. It holds the screen's
    // pointer and must not be called once the timeline is closed.
    const auto shownInTimeline = [timeline] {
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
    EXPECT_TRUE(timeline->body()->changed());
    ASSERT_NE(AppToast::controller().current(), nullptr);
    EXPECT_EQ(AppToast::controller().current()->type(), ToastType::success);
    // The toast is taken away before the next picture.
    AppToast::controller().removeImmediately();
    settle();

    // The calendar marks today, the day of the values.
    clickNamed(QLatin1String(PerformanceTimelineIds::kChooseDate));
    // The same control opens and closes the calendar. The pointer found here is used again after
    // the second click, so closing has to hide the widget and not delete it.
    auto* calendar = window.findChild<QWidget*>(QLatin1String(PerformanceTimelineIds::kCalendar));
    ASSERT_NE(calendar, nullptr);
    EXPECT_TRUE(calendar->isVisible());
    test::saveGrab(&window, QStringLiteral("shell_performance_timeline_calendar"));
    clickNamed(QLatin1String(PerformanceTimelineIds::kChooseDate));
    EXPECT_FALSE(calendar->isVisible());

    // Closed: the tab reloads without the deleted value, in the tile and in the card.
    clickNamed(QLatin1String(PerformanceTimelineIds::kClose));
    // A closed screen waiting for its deferred deletion is still a child of the window, and the
    // search below would find it.
    test::flushDeletes();
    settle();
    EXPECT_EQ(window.findChild<PerformanceTimelineScreen*>(), nullptr);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + pump);
    ASSERT_NE(shownTile(pressure), nullptr);
    // With 4.2 bar gone, the tile falls back to the newest value left, 4.3 bar, and not to the
    // first one typed.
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
    // The log keeps its history: the three adds still count the deleted value, and the deletion
    // comes as a group of its own.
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
    // Nothing was recorded after the deletion: the calendar, closing the timeline and reloading
    // the tab only read.
    EXPECT_TRUE(newRecords().isEmpty());
    // The setting is static and outlasts this test, so animations are left switched on for
    // whatever runs next in the same process.
    AppPageTransitions::setAnimationsEnabled(true);
}

} // namespace
} // namespace tovrin
