/*
 * Runs the whole application in the test process on one device's data folder, then drives and
 * reads its screens as a test asks. startDevice seeds the preferences, builds the platform with
 * realPlatform and launches; openProject needs the home screen that leaves, and the card and tree
 * queries find something once openProject has opened a project. Waits keep the event loop running
 * under a time limit, so the application's timers and tasks go on meanwhile. The data folder
 * override and the animation switch are process-wide, and TearDown puts both back.
 */
#include "whole_app_namespace_fixture.h"

#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/storage/file_preference_store.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/util/translations.h"
#include "features/changelog_sync/presentation/widgets/sync_status_card_component.h"
#include "features/changelog_sync/presentation/widgets/sync_status_card_widget.h"
#include "features/graph/domain/repositories/graph_repository.h"
#include "features/graph/domain/usecases/edit_node.h"
#include "features/graph/presentation/widgets/graph_list_navigator.h"
#include "features/graph/presentation/widgets/list_node_tile_widget.h"
#include "features/template/presentation/widgets/template_card_widget.h"
#include "features/template/presentation/widgets/templates_screen.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/real_clicks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>

namespace tovrin {

namespace {

// A preference store opened once and handed to the registration chain, as the program's entry does.
QCoro::Task<std::shared_ptr<PreferenceStore>> wholeAppOpenedPreferences(std::shared_ptr<PreferenceStore> store) {
    // The store is taken by value, so the coroutine frame holds its own share of it after the
    // calling lambda has returned.
    co_return store;
}

} // namespace

void WholeAppNamespaceFixture::TearDown() {
    // The screens go first (they close their state holders), then the application winds down as at a
    // quit: sync, discovery and the log end before the registry lets go of them.
    delete window.takeCentralWidget();
    // Work queued by the closing screens runs here, while the services it may need are still
    // registered.
    test::drainEventLoop();
    // ownLog is set at the top of startDevice, so a test that never called it skips the shutdown.
    if (ownLog) {
        Application::shutdown();
    }
    // Lifted after the shutdown, so a path asked for while winding down still leads to this
    // device's folder, and before the next test, which must not inherit it.
    AppPaths::setDataDirOverride(std::nullopt);
    AppPageTransitions::setAnimationsEnabled(true);
    WidgetAppShellFixture::TearDown();
}

Application::Platform WholeAppNamespaceFixture::realPlatform(const QString& dataDir) {
    // The override has to come first: the preferences path on the next line is asked of AppPaths.
    AppPaths::setDataDirOverride(dataDir);
    const std::shared_ptr<PreferenceStore> preferences = FilePreferenceStore::open(AppPaths::preferencesFilePath());
    Application::Platform platform;
    platform.di = DIPlatform::system();
    // The one open store is captured, so repeated calls hand out the same instance and not a
    // second one over the same file.
    platform.di.preferences = [preferences] { return wholeAppOpenedPreferences(preferences); };
    // A restart would start the test binary again: none here.
    platform.di.restarter = nullptr;
    // The folder is looked up when the log asks for it, not stored here, so it follows the
    // override in force at that moment.
    platform.logging.applicationSupportDir = []() -> std::optional<QString> {
        return AppPaths::applicationSupportDir();
    };
    platform.logging.deviceInfo = platform.di.deviceInfo;
    platform.logging.packageInfo = platform.di.packageInfo;
    platform.logging.scheduler = platform.di.scheduler;
    platform.logging.clock = platform.di.clock;
    // Log lines for standard error are dropped, which leaves the test's own output readable.
    platform.logging.standardError = [](const QString&) {};
    platform.logging.standardErrorIsTerminal = [] { return false; };
    return platform;
}

// The ASSERT macros return from this method alone; a caller that must stop on a failed start has
// to check for the fatal failure itself.
void WholeAppNamespaceFixture::startDevice(const QString& letter, const QString& deviceName) {
    const QString dataDir = test::netnsDeviceFolder(letter);
    ownLog = std::make_unique<test::AppProcess>(QString(), dataDir);
    // The name has to be in the preference file before realPlatform opens it below.
    ASSERT_TRUE(ownLog->seedPreferences(QJsonObject{{QStringLiteral("lan_sync_device_name"), deviceName}}));
    // No system bus in the namespace: the application runs its own responder and querier, as the
    // program does there.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovrin-no-system-bus");
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    AppPageTransitions::setAnimationsEnabled(false);
    launch(realPlatform(dataDir));
    // At least one project card is required, so a data folder without projects fails here after 60
    // seconds.
    ASSERT_TRUE(waitUntil([this] { return screen() != nullptr && !cardNames().isEmpty(); }, std::chrono::seconds(60)))
        << "the home screen never listed a project";
}

void WholeAppNamespaceFixture::openProject(const QString& name) {
    // The project may still be arriving from another device, so its card gets 30 seconds to
    // appear. The click looks the card up again and keeps no pointer across the wait.
    ASSERT_TRUE(waitUntil([&] { return screen() != nullptr && cardNamed(name) != nullptr; }, std::chrono::seconds(30)))
        << "no project " << name.toStdString();
    test::clickInRunningLoop(cardNamed(name));
    ASSERT_TRUE(waitUntil([this] { return graphScreen() != nullptr && card() != nullptr; }, std::chrono::seconds(30)))
        << "the project screen with its sync card never opened";
}

bool WholeAppNamespaceFixture::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return test::runEventLoopUntil(condition, limit);
}

void WholeAppNamespaceFixture::keepRunning(std::chrono::milliseconds period) {
    QElapsedTimer timer;
    timer.start();
    // The limit lies one second past the period, so the elapsed time ends the wait: for 2 s the
    // condition holds at 2000 ms, ahead of the 3000 ms limit.
    test::runEventLoopUntil([&] { return timer.elapsed() >= period.count(); }, period + std::chrono::seconds(1));
}

SyncStatusCardComponent* WholeAppNamespaceFixture::card() const {
    GraphListNavigator* screen = graphScreen();
    return screen != nullptr ? screen->findChild<SyncStatusCardComponent*>() : nullptr;
}

SyncStatusCardWidget* WholeAppNamespaceFixture::cardRow() const {
    SyncStatusCardComponent* shown = card();
    return shown != nullptr ? shown->row() : nullptr;
}

QString WholeAppNamespaceFixture::cardStatus() const {
    SyncStatusCardWidget* row = cardRow();
    // A hidden label counts as no status; in Qt that includes a label whose parent is hidden.
    if (row == nullptr || row->label() == nullptr || !row->label()->isVisible()) {
        return QString();
    }
    // The object name is returned and not the text, so the result does not depend on the language.
    return row->label()->objectName();
}

bool WholeAppNamespaceFixture::pressOnCard(const QString& buttonName) {
    SyncStatusCardComponent* shown = card();
    if (shown == nullptr) {
        return false;
    }
    // Several buttons may carry the name; the first visible one gets the click.
    for (QAbstractButton* button : shown->findChildren<QAbstractButton*>(buttonName)) {
        if (button->isVisible()) {
            test::clickInRunningLoop(button);
            return true;
        }
    }
    return false;
}

bool WholeAppNamespaceFixture::treeShows(const QString& nodeId, const QString& nodeName) const {
    GraphListNavigator* screen = graphScreen();
    if (screen == nullptr) {
        return false;
    }
    // The list view's row of the node, or the graph view's box.
    for (ListNodeTileWidget* tile :
         screen->findChildren<ListNodeTileWidget*>(QStringLiteral("listNodeTile_") + nodeId)) {
        if (tile->isVisible() && tile->node().name().value() == nodeName) {
            return true;
        }
    }
    // The list row is matched by id and name, the box by name alone, so node names should differ
    // within a test's project.
    return nodeViewNamed(nodeName) != nullptr;
}

QStringList WholeAppNamespaceFixture::errorToasts() const {
    QStringList shown;
    // A toast counts for as long as its widget exists; visibility is not asked.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* toast = qobject_cast<AnimatedToast*>(widget); toast != nullptr && toast->type() == ToastType::error) {
            shown << toast->title() + QStringLiteral(": ") + toast->message();
        }
    }
    return shown;
}

// The strings are taken by value because the coroutine still needs them after its first
// suspension, when the caller's arguments may be gone.
QCoro::Task<QString> WholeAppNamespaceFixture::renameNode(QString projectId, QString nodeId, QString name) {
    const std::shared_ptr<GraphRepository> graph = sl().get<GraphRepository>();
    const std::shared_ptr<EditNode> edit = sl().get<EditNode>();
    auto loading = graph->getNodesByProjectId(projectId);
    const FailureOr<QList<Node>> nodes = co_await std::move(loading);
    if (nodes.isLeft()) {
        co_return nodes.left().errorMessage();
    }
    const QList<Node> all = nodes.right();
    for (const Node& node : all) {
        if (node.id().value() == nodeId) {
            auto editing = edit->call(EditNodeParams{node.copyWith(std::nullopt, NodeName(name))});
            const FailureOr<Unit> edited = co_await std::move(editing);
            co_return edited.isLeft() ? edited.left().errorMessage() : QString();
        }
    }
    // An empty result means success, so an unknown id has to give a text of its own.
    co_return QStringLiteral("unknown node ") + nodeId;
}

} // namespace tovrin
