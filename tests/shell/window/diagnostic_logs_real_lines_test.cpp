// The log screens in the whole application, in process, on a real log folder: the live viewer, the
// export with options into the file the save dialog is answered with, deleting every stored file, the
// viewer settings across a restart, and the analytics and comparison of session logs the real program
// wrote. Driven by object names as a person drives them.

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/route_paths.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/services/desktop_share_sheet.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/files/log_file_store.h"
#include "core/shared/logger/files/log_file_writer.h"
#include "core/shared/logger/outputs/log_history.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/presentation/state/log_analytics_cubit.h"
#include "features/diagnostic_logs/presentation/state/session_comparison_cubit.h"
#include "features/diagnostic_logs/presentation/widgets/analytics_panel_kit.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_logs_screen.h"
#include "features/diagnostic_logs/presentation/widgets/log_analytics_screen.h"
#include "features/diagnostic_logs/presentation/widgets/log_history_list_model.h"
#include "features/diagnostic_logs/presentation/widgets/log_history_view_widget.h"
#include "features/diagnostic_logs/presentation/widgets/session_comparison_screen.h"
#include "features/template/presentation/widgets/templates_screen.h"
#include "support/app_process.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/test_application_platform.h"
#include "support/ui_grabs.h"
#include "widget_app_shell_fixture.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QMenu>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class DiagnosticLogsRealLinesTest : public WidgetAppShellFixture {
protected:
    void SetUp() override {
        WidgetAppShellFixture::SetUp();
        ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
        AppPageTransitions::setAnimationsEnabled(false);
        // Charts drawn at once, so the screenshots show their final state.
        setAnalyticsChartAnimationsEnabled(false);
    }
    void TearDown() override {
        WidgetAppShellFixture::TearDown();
        AppPageTransitions::setAnimationsEnabled(true);
        setAnalyticsChartAnimationsEnabled(true);
    }

    // Starts the whole application on the test folder, its preferences in `preferences` (kept across
    // starts as the file on disk would be) and its shares through the desktop's save dialog, which the
    // test answers.
    void startOn(std::shared_ptr<PreferenceStore> preferences) {
        Application::Platform platform = test::applicationPlatform(
            scheduler, [preferences]() -> QCoro::Task<std::shared_ptr<PreferenceStore>> { co_return preferences; });
        platform.di.restarter = restarter;
        platform.logging.shareSheet = share;
        platform.di.shareSheet = share;
        launch(std::move(platform));
        settle();
    }

    // Settles until `done` holds, for up to 60 turns of a second of virtual time.
    bool settleUntil(const std::function<bool()>& done) {
        for (int turn = 0; turn < 60 && !done(); ++turn) {
            settle();
        }
        return done();
    }

    AppRouter& router() { return *sl().get<AppRouter>(); }
    QWidget* topPage() { return router().navigator()->topPage(); }

    DiagnosticLogsScreen* openLogsFromTheDrawer() {
        TemplatesScreen* home = screen();
        if (home == nullptr) {
            return nullptr;
        }
        home->openDrawer();
        settle();
        QTest::mouseClick(home->drawer()->findChild<QWidget*>(QStringLiteral("drawerDiagnosticLogsEntry")),
                          Qt::LeftButton);
        settle();
        return qobject_cast<DiagnosticLogsScreen*>(topPage());
    }

    QString logFolder() { return sl().get<LogFileStore>()->resolveDirectory(); }
    QStringList logFiles() { return QDir(logFolder()).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name); }

    QString saveAnswer;
    int saveQuestions = 0;
    std::shared_ptr<DesktopShareSheet> share = std::make_shared<DesktopShareSheet>(
        nullptr,
        [this](QWidget*, const QString&, const QString&) {
            ++saveQuestions;
            return saveAnswer;
        },
        [](QWidget*, const QString&, const QString&) { return QString(); });
};

// From the drawer to the live viewer with this run's own "App started"; an export of the last 7 days as
// CSV from "Warning" on into the file the save dialog names holds only warnings and errors under the CSV
// header; deleting every stored file leaves one fresh session file; a lowered capacity and "Newest first"
// turned off, then a new application on the same folder: capacity 5000 again, "Newest first" still off.
TEST_F(DiagnosticLogsRealLinesTest, ExportSevenDaysAsCsvFromWarningThenDeleteAllThenRestart) {
    auto preferences = std::make_shared<InMemoryPreferenceStore>();
    startOn(preferences);
    DiagnosticLogsScreen* logs = openLogsFromTheDrawer();
    ASSERT_NE(logs, nullptr);
    bool sawStart = false;
    for (const HistoryLogRecord& record : logs->viewer()->model()->allRecords()) {
        sawStart = sawStart || record.message == QStringLiteral("App started");
    }
    EXPECT_TRUE(sawStart);

    const std::shared_ptr<TaggedLogger> log = AppLogger::tag(QStringLiteral("RealLine"));
    log->i(QStringLiteral("real line info"));
    log->w(QStringLiteral("real line warning"));
    log->e(QStringLiteral("real line error"));
    settle();
    test::saveGrab(&window, QStringLiteral("real_logs_viewer"));

    // Export: 7 days, CSV, from Warning on, into the file the dialog is answered with.
    saveAnswer = QDir(test::testDir()).filePath(QStringLiteral("exported.csv"));
    ASSERT_TRUE(clickVisible(QStringLiteral("diagnosticLogs.export")));
    settle();
    for (const QString& choice :
         {QStringLiteral("diagnosticLogs.period.7 days"), QStringLiteral("diagnosticLogs.format.csv"),
          QStringLiteral("diagnosticLogs.level.Warning")}) {
        ASSERT_TRUE(clickVisible(choice)) << choice.toStdString();
        settle();
    }
    test::saveGrab(&window, QStringLiteral("real_logs_export_sheet"));
    ASSERT_TRUE(clickVisible(QStringLiteral("diagnosticLogs.exportConfirm")));
    ASSERT_TRUE(settleUntil([this] { return QFileInfo::exists(saveAnswer); }));
    EXPECT_EQ(saveQuestions, 1);
    const QStringList lines = QString::fromUtf8(test::readFileBytes(saveAnswer)).split(QLatin1Char('\n'));
    const qsizetype header = lines.indexOf(QStringLiteral("timestamp,level,tag,category,message"));
    ASSERT_GE(header, 0);
    QStringList levels;
    bool sawWarning = false;
    bool sawError = false;
    for (qsizetype i = header + 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty()) {
            continue;
        }
        const QString level = lines[i].section(QLatin1Char(','), 1, 1);
        EXPECT_TRUE(level == QLatin1String("warning") || level == QLatin1String("error")) << lines[i].toStdString();
        sawWarning = sawWarning || lines[i].endsWith(QLatin1String(",real line warning"));
        sawError = sawError || lines[i].endsWith(QLatin1String(",real line error"));
        EXPECT_FALSE(lines[i].contains(QLatin1String("real line info")));
    }
    EXPECT_TRUE(sawWarning);
    EXPECT_TRUE(sawError);

    // Delete all from the log files sheet, after its question: one fresh session file is left.
    const QStringList before = logFiles();
    ASSERT_FALSE(before.isEmpty());
    QAction* filesEntry = logs->actions()->moreMenu()->findChild<QAction*>(QStringLiteral("diagnosticLogs.logFiles"));
    ASSERT_NE(filesEntry, nullptr);
    filesEntry->trigger();
    settle();
    settle();
    test::saveGrab(&window, QStringLiteral("real_logs_files_sheet"));
    ASSERT_TRUE(clickVisible(QStringLiteral("diagnosticLogs.deleteAll")));
    settle();
    ASSERT_TRUE(clickVisible(QStringLiteral("diagnosticLogs.deleteAllConfirmButton")));
    settle();
    log->w(QStringLiteral("after delete all"));
    settle();
    auto flushing = sl().get<LogFileWriter>()->flush();
    test::await(std::move(flushing));
    const QStringList after = logFiles();
    ASSERT_EQ(after.size(), 1) << after.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(before.contains(after.first()));
    EXPECT_TRUE(test::readFileBytes(QDir(logFolder()).filePath(after.first())).contains("after delete all"));

    // The settings: the lowest capacity and oldest first.
    for (BottomSheet* sheet : window.findChildren<BottomSheet*>()) {
        sheet->dismiss();
    }
    settle();
    ASSERT_TRUE(clickVisible(QStringLiteral("diagnosticLogs.toolbar.settings")));
    settle();
    auto* slider = window.findChild<QSlider*>(QStringLiteral("diagnosticLogs.maxHistory"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value() * 100, 5000);
    slider->setValue(slider->minimum());
    settle();
    EXPECT_EQ(sl().get<LogHistory>()->capacity(), 100);
    EXPECT_LE(sl().get<LogHistory>()->size(), 100);
    ASSERT_TRUE(clickVisible(QStringLiteral("diagnosticLogs.newestFirst")));
    settle();
    EXPECT_FALSE(logs->viewer()->isReversed());
    test::saveGrab(&window, QStringLiteral("real_logs_settings"));

    // A new application on the same folder and preferences.
    TearDown();
    SetUp();
    startOn(preferences);
    logs = openLogsFromTheDrawer();
    ASSERT_NE(logs, nullptr);
    EXPECT_EQ(sl().get<LogHistory>()->capacity(), 5000);
    EXPECT_FALSE(logs->viewer()->isReversed());
    EXPECT_EQ(logFiles().size(), 2);
    test::saveGrab(&window, QStringLiteral("real_logs_after_restart"));
}

// The session logs of two runs of the real program: the analytics route opened with the first file's
// path, then the comparison of both files taken from the source picker's stored files; both screens
// looked at 1280 and 500 px wide.
TEST_F(DiagnosticLogsRealLinesTest, AnalyticsAndComparisonOfTwoRunsOfTheRealProgram) {
    for (int run = 0; run < 2; ++run) {
        test::AppProcess app(QStringLiteral(TOVRIN_EXECUTABLE), test::testDir());
        ASSERT_TRUE(app.seedPreferences(QJsonObject{{QStringLiteral("feature_flag_sync"), false}}));
        // The folder's lines span both runs: this run's start is looked for after the first run's lines.
        const qsizetype earlier = app.lines().size();
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(
            app.waitFor([](const test::AppLogLine& line) { return line.message == QLatin1String("App started"); },
                        std::chrono::seconds(60), earlier))
            << app.tail().toStdString();
        ASSERT_EQ(app.quit(), 0) << app.tail().toStdString();
    }
    const QStringList programFiles =
        QDir(test::testDir() + QStringLiteral("/diagnostic_logs"))
            .entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed);
    ASSERT_EQ(programFiles.size(), 2) << programFiles.join(QLatin1Char(' ')).toStdString();

    startOn(std::make_shared<InMemoryPreferenceStore>());
    ASSERT_EQ(QDir(logFolder()).canonicalPath(),
              QDir(test::testDir() + QStringLiteral("/diagnostic_logs")).canonicalPath());
    const QString first = programFiles[0];
    const QString second = programFiles[1];
    const auto linesOf = [this](const QString& name) {
        qsizetype count = 0;
        for (const QByteArray& line : test::readFileBytes(QDir(logFolder()).filePath(name)).split('\n')) {
            count += line.trimmed().isEmpty() ? 0 : 1;
        }
        return count;
    };

    // Analytics of the first run's file.
    router().push(QLatin1String(RoutePaths::logAnalytics), QDir(logFolder()).filePath(first));
    auto* analytics = qobject_cast<LogAnalyticsScreen*>(topPage());
    ASSERT_NE(analytics, nullptr);
    ASSERT_TRUE(settleUntil([analytics] { return analytics->cubit()->state().is<LogAnalyticsLoaded>(); }))
        << analytics->cubit()->state().toString().toStdString();
    const auto* loaded = analytics->cubit()->state().as<LogAnalyticsLoaded>();
    EXPECT_EQ(loaded->sourceLabel, first);
    EXPECT_EQ(loaded->analytics.totalEntries, linesOf(first));
    EXPECT_GT(loaded->analytics.totalEntries, 0);
    test::saveGrab(&window, QStringLiteral("real_analytics_1280"));
    window.resize(500, 720);
    settle();
    test::saveGrab(&window, QStringLiteral("real_analytics_500"));
    window.resize(1280, 720);
    settle();
    router().pop();
    settle();

    // The comparison, each side picked from the stored files.
    router().push(QLatin1String(RoutePaths::sessionComparison));
    auto* comparison = qobject_cast<SessionComparisonScreen*>(topPage());
    ASSERT_NE(comparison, nullptr);
    settle();
    const std::pair<QString, QString> picks[] = {{QStringLiteral("sessionSlotA"), first},
                                                 {QStringLiteral("sessionSlotB"), second}};
    for (const auto& [slot, file] : picks) {
        ASSERT_TRUE(clickVisible(slot)) << slot.toStdString();
        settle();
        settle();
        ASSERT_TRUE(clickVisible(QStringLiteral("storedFile.") + file)) << file.toStdString();
        settle();
        ASSERT_TRUE(settleUntil([comparison] { return !comparison->cubit()->state().is<SessionComparisonLoading>(); }));
    }
    const auto* compared = comparison->cubit()->state().as<SessionComparisonLoaded>();
    ASSERT_NE(compared, nullptr) << comparison->cubit()->state().toString().toStdString();
    EXPECT_EQ(compared->comparison.sessionA.sourceLabel, first);
    EXPECT_EQ(compared->comparison.sessionB.sourceLabel, second);
    EXPECT_EQ(compared->comparison.sessionA.totalEntries, linesOf(first));
    EXPECT_EQ(compared->comparison.sessionB.totalEntries, linesOf(second));
    EXPECT_EQ(compared->comparison.totalDelta, linesOf(second) - linesOf(first));
    EXPECT_EQ(comparison->selector()->slotA()->label(), first);
    EXPECT_EQ(comparison->selector()->slotB()->label(), second);
    test::saveGrab(&window, QStringLiteral("real_comparison_1280"));
    window.resize(500, 720);
    settle();
    test::saveGrab(&window, QStringLiteral("real_comparison_500"));
    window.resize(1280, 720);
    settle();
}

} // namespace
} // namespace tovrin
