#pragma once

// The fixture of the window shell's end-to-end tests: whole start-ups into a real main window, then the
// screens driven as a person drives them, on a real database. The helpers are grouped by the screen
// they work on; each test file drives one screen or feature area.

#include "core/domain/entities/node_type.h"
#include "core/domain/services/app/app_restarter.h"
#include "shell/application.h"
#include "support/fake_scheduler.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tovrin {

class DesktopServices;
class GraphListNavigator;
class GraphNodeView;
class GraphSearchFieldWidget;
class GraphSearchOverlayComponent;
class InputBottomSheet;
class LayeredGraphView;
class NameplateParameterTableWidget;
class NodeInfoScreen;
class NodeOptionsBottomSheetWidget;
class TemplateCardWidget;
class TemplatesScreen;

// Whole start-ups into a real main window, on the process-wide registry, which each test starts empty.
class WidgetAppShellFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void start();
    // Starts the application on this platform into the window, with the window layer's services (and
    // the test's desktop services, when given).
    void launch(Application::Platform platform);
    QString databaseFile() const;

    // Clicks the visible control of that name as a person would; false when there is none.
    bool clickVisible(const QString& name);

    // The home screen: the templates list and its sheets.
    void settle();
    InputBottomSheet* openSheet() const;
    void enterName(const QString& name);
    TemplateCardWidget* cardNamed(const QString& name);
    void choose(const QString& name, const QString& entry);
    TemplatesScreen* screen();
    QStringList cardNames();
    QStringList column(const QString& sql);

    // The project screen: its list view and its graph view.
    GraphListNavigator* graphScreen() const;

    // Starts the application, creates a template of that name on the home screen and opens it; the
    // records written so far are taken as seen.
    void openNewProject(const QString& name);

    // Clicks the visible widget of that name as the window system does.
    void clickNamed(const QString& name);
    QString nodeId(const QString& name);

    // The row's menu, opened with its more button, then the entry chosen.
    void chooseForNode(const QString& name, const QString& entry);

    // The change records written since the last call: "<object type> <action> <field>", oldest first.
    QStringList newRecords();

    // The distinct "<object type> <action>" pairs among records, in first-seen order.
    static QStringList kinds(const QStringList& records);

    // How the English catalogue names a child's type.
    static QString typeName(NodeType type);

    // The graph view of the project screen, while the graph mode shows it.
    LayeredGraphView* graphView() const;

    // The node view whose box shows the name, or null.
    GraphNodeView* nodeViewNamed(const QString& name) const;

    // The choice sheet of "add a child" that is open and not on its way out, or null.
    NodeOptionsBottomSheetWidget* openChoiceSheet() const;

    // Adds a child as a person does in the graph: a scroll brings the parent's plus button into the
    // middle of the viewer, a click on it opens the create sheet (or first the choice of what to add),
    // the name is entered. Then the node, its relation and their change records are in the database.
    void addThroughGraph(const QString& parentName, NodeType parentType, NodeType type, const QString& name);

    // The project search.
    qint64 count(const QString& sql);
    GraphSearchFieldWidget* searchField() const;
    GraphSearchOverlayComponent* panel() const;

    // Types into the field as the user does, then lets the pause, the search and the panel's fade end.
    void typeSearch(const QString& query);
    QStringList hits() const;
    void tapHit(const QString& title);
    std::optional<QString> activeNodeId() const;

    // Every row and every change record of the database.
    qint64 rowsAndRecords();

    // A node's details: its screen and the nameplate page.
    // A new project "Plant" in the list view with one system holding one item, as a person adds them; the
    // item's id lands in `id`.
    void addItemInNewProject(const QString& system, const QString& item, QString& id);
    NodeInfoScreen* infoScreen() const;
    NameplateParameterTableWidget* nameplateTable() const;
    QStringList shownKeys() const;
    QString rowIdOf(const QString& key) const;

    // In the table shown now (the tables of earlier loads may still wait for their deletion).
    QWidget* displayRow(const QString& key) const;

    // The add button, the key, the value and Enter, as a person types them.
    void addParameter(const QString& key, const QString& value);

    // The row's options icon, then the entry.
    void chooseForParameter(const QString& key, const QString& entry);

    // A long press on the row, a move to the lower half of the target row, and the release there.
    void dragParameter(const QString& key, const QString& belowKey);
    QStringList storedNameplate(const QString& nodeId);

    class CountingRestarter final : public AppRestarter {
    public:
        int calls = 0;
        bool restart(QString*) override {
            ++calls;
            return true;
        }
    };

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<CountingRestarter> restarter = std::make_shared<CountingRestarter>();
    // The system's dialogs as the test answers them; the real ones when none is given.
    std::shared_ptr<DesktopServices> desktopServices;
    QMainWindow window;
    // The last change record newRecords() has seen.
    qint64 m_lastRecord = 0;
};

// The suites keep their names; they share the one fixture.
using WidgetAppShellTest = WidgetAppShellFixture;
using TemplatesEndToEndTest = WidgetAppShellFixture;
using GraphEndToEndTest = WidgetAppShellFixture;
using GraphSearchEndToEndTest = WidgetAppShellFixture;
using NodeInfoEndToEndTest = WidgetAppShellFixture;

} // namespace tovrin
