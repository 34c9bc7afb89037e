// The main window's size, place and state kept in the preferences from one run to the next, and its
// minimum size: in the window layer, and in the real program started twice on one data folder.
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/storage/file_preference_store.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "shell/window/main_window_geometry.h"
#include "shell/window/widget_app_shell.h"
#include "support/app_process.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Checks the window's geometry at three levels: the functions that read and fit a stored
// rectangle, a main window driven through the shell with a scheduler moved by hand, and the built
// program in a process of its own. A window run restores first, then shows, then registers the
// services that save later changes; a change reaches the store when the save delay has run out or
// the window closes. The fitting cases and the program use fixed screens, while the window tests
// take the test platform's screen through this helper.
QRect primaryArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The size is raised to 800 x 600 and cut to the screen, and the minimum wins when the two
// disagree. The place is kept while the title bar can be reached; otherwise the window is centred.
// For 1000 x 700 on 1920 x 1080 that gives (1920 - 1000) / 2 = 460 and (1080 - 700) / 2 = 190.
TEST(MainWindowGeometryTest, AStoredGeometryIsRaisedToTheMinimumAndBroughtBackOntoAScreen) {
    const QRect wide(0, 0, 1920, 1080);
    // Begins at x = 1920, where the first screen ends, so a window at x = 2100 lies 180 pixels
    // inside it and is off every screen once this one is missing from the list.
    const QRect right(1920, 0, 1280, 1024);
    struct Case {
        const char* label;
        QRect stored;
        QList<QRect> screens;
        QRect expected;
    };
    // Two cases leave the plain rule. Centring 800 x 600 on a 640 x 480 screen would give -80,
    // -60, but the corner is held at 0, 0. With no screens there is nothing to fit to, so the
    // place stays and just the size is raised.
    for (const Case& c : {
             Case{"kept where it was", QRect(200, 150, 1000, 650), {wide}, QRect(200, 150, 1000, 650)},
             Case{"a 400 x 300 request is raised to the minimum",
                  QRect(200, 150, 400, 300),
                  {wide},
                  QRect(200, 150, 800, 600)},
             Case{"on the second screen", QRect(2100, 100, 1000, 700), {wide, right}, QRect(2100, 100, 1000, 700)},
             Case{"partly off the left edge, its title bar still in reach",
                  QRect(-600, 100, 1000, 700),
                  {wide},
                  QRect(-600, 100, 1000, 700)},
             Case{"on a screen that was unplugged", QRect(2100, 100, 1000, 700), {wide}, QRect(460, 190, 1000, 700)},
             Case{"far off every screen", QRect(-5000, -4000, 900, 650), {wide}, QRect(510, 215, 900, 650)},
             Case{"title bar above the screen", QRect(300, -200, 900, 650), {wide}, QRect(510, 215, 900, 650)},
             Case{"larger than the screen it is on", QRect(10, 10, 2500, 1400), {wide}, QRect(10, 10, 1920, 1080)},
             Case{"a screen smaller than the minimum keeps the minimum",
                  QRect(5000, 5000, 900, 700),
                  {QRect(0, 0, 640, 480)},
                  QRect(0, 0, 800, 600)},
             Case{"no screens known", QRect(5000, 5000, 400, 300), {}, QRect(5000, 5000, 800, 600)},
         }) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MainWindowGeometry::fitToScreens(c.stored, c.screens), c.expected);
    }
}

// The height stands for what can spoil a stored geometry: missing, 0, or saved as the text 700, it
// makes the whole result empty even though the other three numbers are good. The maximised flag
// may be absent and then reads as false.
TEST(MainWindowGeometryTest, OnlyAWholeStoredGeometryIsRead) {
    InMemoryPreferenceStore store;
    EXPECT_FALSE(MainWindowGeometry::read(store).has_value());
    store.setInt(MainWindowGeometry::kXKey, 10);
    store.setInt(MainWindowGeometry::kYKey, 20);
    store.setInt(MainWindowGeometry::kWidthKey, 900);
    EXPECT_FALSE(MainWindowGeometry::read(store).has_value());
    store.setInt(MainWindowGeometry::kHeightKey, 0);
    EXPECT_FALSE(MainWindowGeometry::read(store).has_value());
    store.setString(MainWindowGeometry::kHeightKey, QStringLiteral("700"));
    EXPECT_FALSE(MainWindowGeometry::read(store).has_value());
    store.setInt(MainWindowGeometry::kHeightKey, 700);
    const std::optional<MainWindowGeometry::Stored> stored = MainWindowGeometry::read(store);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->normal, QRect(10, 20, 900, 700));
    EXPECT_FALSE(stored->maximized);
}

TEST(MainWindowGeometryTest, TheWindowIsNeverSmallerThanTheMinimum) {
    InMemoryPreferenceStore store;
    QMainWindow window;
    WidgetAppShell shell(&window);
    // The store is empty, so no rectangle can be restored, but the minimum size must be set all
    // the same. It is what bounds the resize to 400 x 300 below.
    shell.restoreWindowGeometry(store);
    window.show();
    window.resize(400, 300);
    EXPECT_EQ(window.size(), MainWindowGeometry::kMinimumSize);
    EXPECT_EQ(window.minimumSize(), MainWindowGeometry::kMinimumSize);
}

// One run of the window layer: a main window restored from the preferences file before it shows,
// then kept up to date by the registration of the window's services.
struct WindowRun {
    // The order of these members matters. The shell holds the window's address, so it is built
    // after the window and destroyed before it; the store and the scheduler come first and so
    // outlive both.
    std::shared_ptr<PreferenceStore> store;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    ServiceLocator registry;
    QMainWindow window;
    WidgetAppShell shell{&window};

    explicit WindowRun(const QString& preferencesFile) : store(FilePreferenceStore::open(preferencesFile)) {
        shell.restoreWindowGeometry(*store);
        window.show();
        registry.registerSingleton<PreferenceStore>(store);
        registry.registerSingleton<Scheduler>(std::shared_ptr<Scheduler>(scheduler));
        shell.registerUiServices(registry);
    }
};

TEST(MainWindowGeometryTest, AfterARestartTheWindowIsWhereItWasWithItsState) {
    const QString preferences = test::testDir() + QStringLiteral("/preferences.json");
    // Away from the test screen's corner, with its title bar on the screen, so that nothing moves it
    // back onto it (the test platform pushes a window at a negative position in by its frame).
    const QRect area = primaryArea();
    // The size is exactly the minimum, so raising it changes nothing and the later runs can
    // compare the whole rectangle with this one.
    const QRect placed(area.left() + 60, area.top() + 40, MainWindowGeometry::kMinimumSize.width(),
                       MainWindowGeometry::kMinimumSize.height());
    {
        WindowRun first(preferences);
        first.window.setGeometry(placed);
        // A drag is written once it stops, not at every step.
        first.scheduler->advance(MainWindowGeometry::kSaveDelay - 1ms);
        EXPECT_NE(first.store->getInt(MainWindowGeometry::kXKey), placed.x());
        first.scheduler->advance(1ms);
        EXPECT_EQ(first.store->getInt(MainWindowGeometry::kXKey), placed.x());
        first.window.close();
    }
    {
        WindowRun second(preferences);
        EXPECT_EQ(second.window.geometry(), placed);
        EXPECT_FALSE(second.window.isMaximized());
        second.window.showMaximized();
        // What is saved here must be the maximised flag together with the normal rectangle, not
        // the maximised one: the third run needs the old rectangle when it goes back to normal.
        second.scheduler->advance(MainWindowGeometry::kSaveDelay);
        second.window.close();
    }
    {
        WindowRun third(preferences);
        EXPECT_TRUE(third.window.isMaximized());
        // Back from maximised, it has the size and place it had before.
        third.window.showNormal();
        EXPECT_EQ(third.window.geometry(), placed);
        third.window.close();
    }
    // The file holds the place it went back to, written at close without waiting.
    const std::unique_ptr<FilePreferenceStore> last = FilePreferenceStore::open(preferences);
    // The third run does not advance its scheduler, so the save delay cannot have written this.
    // The second run had left the flag true, so false shows that a new write took place.
    EXPECT_EQ(last->getBool(MainWindowGeometry::kMaximizedKey), false);
    EXPECT_EQ(last->getInt(MainWindowGeometry::kWidthKey), placed.width());
}

TEST(MainWindowGeometryTest, APositionOffEveryScreenOpensOnTheScreen) {
    InMemoryPreferenceStore store;
    store.setInt(MainWindowGeometry::kXKey, 9000);
    store.setInt(MainWindowGeometry::kYKey, -7000);
    store.setInt(MainWindowGeometry::kWidthKey, 400);
    store.setInt(MainWindowGeometry::kHeightKey, 300);
    QMainWindow window;
    WidgetAppShell shell(&window);
    shell.restoreWindowGeometry(store);
    window.show();
    EXPECT_EQ(window.size(), MainWindowGeometry::kMinimumSize);
    EXPECT_TRUE(primaryArea().intersects(window.geometry()));
    EXPECT_TRUE(primaryArea().contains(window.geometry().topLeft()));
}

// The real program, on a screen larger than the minimum, started on a folder whose preferences say where
// the window was; what it writes back on quitting is where its window really stood.
class MainWindowGeometryProcessTest : public ::testing::Test {
protected:
    // Seeds the folder, describes a screen, runs the program until it quits and returns the
    // preferences it left. The checks are EXPECT because a gtest ASSERT returns without a value,
    // which a function returning an object does not allow. A failed step therefore does not stop
    // the run; if the file cannot be read, the result is an empty object and the caller's
    // comparisons fail.
    QJsonObject runOnce(const QJsonObject& seeded) {
        const QString dataDir = test::makeTestSubdir(QStringLiteral("device"));
        test::AppProcess app(QStringLiteral(TOVRIN_EXECUTABLE), dataDir);
        QJsonObject preferences = seeded;
        // Nothing of this test goes to the network.
        preferences.insert(QStringLiteral("feature_flag_sync"), false);
        EXPECT_TRUE(app.seedPreferences(preferences));
        const QString screens = test::testDir() + QStringLiteral("/screens.json");
        // Describes a single screen to Qt's offscreen platform. With both dpi values at 96 and dpr
        // at 1 nothing is scaled, so the numbers in the preferences and on the screen are the same
        // pixels.
        QFile config(screens);
        EXPECT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(QJsonDocument(QJsonObject{{QStringLiteral("screens"),
                                                QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("wide")},
                                                                       {QStringLiteral("x"), 0},
                                                                       {QStringLiteral("y"), 0},
                                                                       {QStringLiteral("width"), 1920},
                                                                       {QStringLiteral("height"), 1080},
                                                                       {QStringLiteral("logicalDpi"), 96},
                                                                       {QStringLiteral("logicalBaseDpi"), 96},
                                                                       {QStringLiteral("dpr"), 1}}}}})
                         .toJson());
        // Closing flushes the text to disk, which has to happen before the program starts and
        // reads it.
        config.close();
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + screens);
        EXPECT_TRUE(app.start(environment));
        const auto started = app.waitFor(
            [](const test::AppLogLine& line) { return line.message == QStringLiteral("App started"); }, 60s);
        EXPECT_TRUE(started.has_value()) << app.tail().toStdString();
        const std::optional<int> exitCode = app.quit();
        EXPECT_EQ(exitCode, std::optional<int>(0)) << app.tail().toStdString();
        QFile file(dataDir + QStringLiteral("/preferences.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // The preferences file has to be opened before its folder is removed. On Unix-like systems
        // the open handle can still read it afterwards, while a later open would fail.
        QDir(dataDir).removeRecursively();
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    static QJsonObject geometry(int x, int y, int width, int height, bool maximized) {
        return QJsonObject{{MainWindowGeometry::kXKey, x},
                           {MainWindowGeometry::kYKey, y},
                           {MainWindowGeometry::kWidthKey, width},
                           {MainWindowGeometry::kHeightKey, height},
                           {MainWindowGeometry::kMaximizedKey, maximized}};
    }
};

// The program must write back the place its window took, so the expected values are the fitted
// ones. In the last case 1000 x 650 is centred on 1920 x 1080: (1920 - 1000) / 2 = 460 and (1080 -
// 650) / 2 = 215.
TEST_F(MainWindowGeometryProcessTest, TheProgramOpensItsWindowWhereThePreferencesSay) {
    struct Case {
        const char* label;
        QJsonObject stored;
        QJsonObject written;
    };
    for (const Case& c : {
             Case{"where it was", geometry(200, 150, 1000, 650, false), geometry(200, 150, 1000, 650, false)},
             Case{"maximised, over its normal place", geometry(200, 150, 1000, 650, true),
                  geometry(200, 150, 1000, 650, true)},
             Case{"a 400 x 300 window raised to the minimum", geometry(200, 150, 400, 300, false),
                  geometry(200, 150, 800, 600, false)},
             Case{"off every screen, centred on it", geometry(6000, 4000, 1000, 650, false),
                  geometry(460, 215, 1000, 650, false)},
         }) {
        SCOPED_TRACE(c.label);
        const QJsonObject written = runOnce(c.stored);
        // Goes through the expected keys alone, since the file may hold others, such as the flag
        // added by runOnce. A key missing from the file gives an undefined value, which equals no
        // number or bool.
        for (auto value = c.written.begin(); value != c.written.end(); ++value) {
            EXPECT_EQ(written.value(value.key()), value.value()) << value.key().toStdString();
        }
    }
}

} // namespace
} // namespace tovrin
