// The analytics and session-comparison screens: views by state, layouts by width, the panels' texts and
// chart contents, the source picker, the entry list's filters, reading progress with cancel, and names
// for a screen reader. Charts are checked by what their series hold, not by pixels.

#include "core/presentation/adaptive/form_factor.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/util/translations.h"
#include "features/diagnostic_logs/presentation/state/log_analytics_cubit.h"
#include "features/diagnostic_logs/presentation/state/session_comparison_cubit.h"
#include "features/diagnostic_logs/presentation/widgets/analytics_panels.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_log_colors.h"
#include "features/diagnostic_logs/presentation/widgets/imported_logs_list_widget.h"
#include "features/diagnostic_logs/presentation/widgets/log_analytics_screen.h"
#include "features/diagnostic_logs/presentation/widgets/log_reading_view.h"
#include "features/diagnostic_logs/presentation/widgets/log_source_picker_widget.h"
#include "features/diagnostic_logs/presentation/widgets/session_comparison_panels.h"
#include "features/diagnostic_logs/presentation/widgets/session_comparison_screen.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fake_wall_clock.h"
#include "support/inline_isolate_runner.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPieSeries>
#include <QtCharts/QPieSlice>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>

#include <gtest/gtest.h>

#include <chrono>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Answers each path after its own virtual delay; a path listed as slow reports progress and its first
// entries at once, then waits until cancelled or its delay has run.
class ScreensTestParser final : public LogFileParser {
public:
    explicit ScreensTestParser(std::shared_ptr<test::FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    // Entries by path. A path with an empty list parses successfully to no entries, while a path
    // missing here ends in an exception, so an empty file and an unreadable one are different
    // cases.
    QHash<QString, QList<LogEntry>> files;
    // Virtual waiting time by path. A path without an entry waits 0 ms but still goes through the
    // scheduler, so a test can slow down one file and leave the others as they are.
    QHash<QString, std::chrono::milliseconds> delays;
    // The token of the most recently started parse. Each new parse overwrites it, so a test that
    // needs the token of one particular read has to copy it while that read is the latest.
    std::shared_ptr<LogParseCancellation> lastCancellation;

    QCoro::Task<QList<LogEntry>> parseFile(QString path) override {
        // The empty observer carries neither callbacks nor a token, so this way in reports no
        // progress, shows no first entries and skips the cancel check, but shares the delay and
        // the failure for a missing path.
        auto task = parseFileObserved(std::move(path), {});
        co_return co_await std::move(task);
    }

    QCoro::Task<QList<LogEntry>> parseFileObserved(QString path, LogParseObserver observer) override {
        // The path and observer are taken by value and the scheduler and entries are copied into
        // locals, so all of them live in the coroutine until it ends. The map itself is read again
        // after the wait, so the parser must outlive its running parses.
        const std::shared_ptr<test::FakeScheduler> scheduler = m_scheduler;
        lastCancellation = observer.cancellation;
        const QList<LogEntry> entries = files.value(path);
        // Sent before the first suspension, so a test sees it while the parse is still waiting. 25
        // of 100 is a quarter, which the reading tests find as 250 on the progress bar.
        if (observer.onProgress) {
            observer.onProgress(LogParseProgress{25, 100, entries.size()});
        }
        // At most two entries are handed over: 30 entries give 2, a single one gives 1, and an
        // empty or missing file gives no call at all.
        if (observer.onFirstEntries && !entries.isEmpty()) {
            observer.onFirstEntries(entries.mid(0, 2));
        }
        auto waiting = scheduler->delay(delays.value(path, 0ms));
        co_await std::move(waiting);
        // The token is looked at once, after the delay has run. A parse cancelled during a 60 s
        // delay therefore throws when virtual time reaches its end, which is why the cancel tests
        // advance 61 s before they await the task. A cancelled read of a missing path reports the
        // cancel, as this check comes first.
        if (observer.cancellation && observer.cancellation->isCancelled()) {
            throw LogParseCancelledException(u"Log parsing cancelled"_s);
        }
        if (!files.contains(path)) {
            throw TovrinException(u"unreadable "_s + path);
        }
        co_return entries;
    }

private:
    std::shared_ptr<test::FakeScheduler> m_scheduler;
};

// Runs each background job one virtual second after it is handed over.
class ScreensLaterRunner final : public IsolateRunnerInterface {
public:
    explicit ScreensLaterRunner(std::shared_ptr<test::FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    // Raised when a job is handed over, before its delay, so jobs that are still waiting are
    // counted too.
    int jobs = 0;

protected:
    QCoro::Task<void> runJob(std::function<void()> job) override {
        ++jobs;
        // The job is held by the coroutine during the wait and runs on the thread that advances
        // the scheduler. Until then a test can check what a widget shows without its result.
        auto waiting = m_scheduler->delay(1s);
        co_await std::move(waiting);
        job();
    }

private:
    std::shared_ptr<test::FakeScheduler> m_scheduler;
};

// A store held in memory. It returns the list in the order the test gave it and takes the first
// element as the latest, so a test has to put the newest file first. The delete calls answer
// without changing the list.
class ScreensTestStore final : public LogFileStore {
public:
    QList<LogFileMetadata> stored;
    QString resolveDirectory() override { return u"/logs"_s; }
    QList<LogFileMetadata> listFiles() override { return stored; }
    std::optional<LogFileMetadata> latest() override {
        return stored.isEmpty() ? std::nullopt : std::optional(stored.first());
    }
    bool deleteFile(const QString&) override { return true; }
    int deleteAll() override { return 0; }
    QStringList applyRetention() override { return {}; }
};

// Builds one entry at an offset from 12:00:00 on 1 April 2026. Offsets above 59 carry over into
// minutes: 780 seconds gives 12:13:00.
LogEntry screensEntry(int second, LogLevel level, LogCategory category, QString message = u"m"_s,
                      std::optional<QString> tag = std::nullopt) {
    LogEntry e;
    e.timestamp = DateTime::local(2026, 4, 1, 12, 0, 0).add(std::chrono::seconds(second));
    e.level = level;
    e.category = category;
    e.message = std::move(message);
    e.tag = std::move(tag);
    return e;
}

// 40 entries, 20 seconds apart, from 12:00:00 to 12:13:00. The error test comes first, so 0 and
// 20, which are also multiples of 4, count as errors. That makes 4 errors (0, 10, 20, 30), 8
// warnings and 28 infos. The seven message texts repeat, and the network category falls on the 14
// multiples of 3. Tests rely on these numbers, so changing a divisor changes their expectations.
QList<LogEntry> screensSessionA() {
    QList<LogEntry> entries;
    for (int i = 0; i < 40; ++i) {
        const LogLevel level = i % 10 == 0 ? LogLevel::error : (i % 4 == 0 ? LogLevel::warning : LogLevel::info);
        const LogCategory category =
            i % 3 == 0 ? LogCategory::network : (i % 3 == 1 ? LogCategory::database : LogCategory::sync);
        entries.append(
            screensEntry(i * 20, level, category, u"message %1"_s.arg(i % 7), i % 2 == 0 ? u"Peer"_s : u"Db"_s));
    }
    return entries;
}

// 30 entries, 30 seconds apart, ending at 12:14:30. Multiples of 5 are errors even when they are
// even, which leaves 6 errors, 12 debug and 12 info entries. Levels, categories and the tag differ
// from session A, so a comparison has something to show on both sides.
QList<LogEntry> screensSessionB() {
    QList<LogEntry> entries;
    for (int i = 0; i < 30; ++i) {
        const LogLevel level = i % 5 == 0 ? LogLevel::error : (i % 2 == 0 ? LogLevel::debug : LogLevel::info);
        entries.append(screensEntry(i * 30, level, i % 2 == 0 ? LogCategory::network : LogCategory::userAction,
                                    u"other %1"_s.arg(i % 5), u"Ui"_s));
    }
    return entries;
}

// A bare result for building a panel without running an analysis. The start equals the end, so the
// duration is zero until a test moves the end, and the total is not tied to any counts: a test
// that sets counts chooses a total to go with them.
LogAnalytics screensAnalytics(qint64 total) {
    LogAnalytics a;
    a.totalEntries = total;
    a.startTime = DateTime::local(2026, 4, 1, 12, 0, 0);
    a.endTime = a.startTime;
    return a;
}

// A bucket starting at the given minute after 12:00. A zero count is left unset instead of stored
// as 0, so the timeline test also covers a level that the bucket does not mention.
TimelineBucket screensBucket(int minute, qint64 errors, qint64 infos) {
    TimelineBucket bucket;
    bucket.start = DateTime::local(2026, 4, 1, 12, minute, 0);
    if (errors > 0) {
        bucket.levelCounts.set(LogLevel::error, errors);
    }
    if (infos > 0) {
        bucket.levelCounts.set(LogLevel::info, infos);
    }
    return bucket;
}

// Finds the first descendant of the type that is not hidden with respect to the root. A panel that
// exists but is hidden counts as missing here, while a plain findChild would return it. The root
// itself is not considered.
template <typename T>
T* visibleChild(QWidget* root) {
    for (T* child : root->findChildren<T*>()) {
        if (child->isVisibleTo(root)) {
            return child;
        }
    }
    return nullptr;
}

class LogAnalyticsScreensTest : public ::testing::Test {
protected:
    LogAnalyticsScreensTest() {
        // The sheet scheduler and the chart animation switch are shared by the whole process, not
        // held by the fixture, so the destructor has to undo both. With animations off, the charts
        // do not depend on real time passing.
        BottomSheetService::setScheduler(scheduler);
        setAnalyticsChartAnimationsEnabled(false);
        parser->files.insert(u"/logs/a.log"_s, screensSessionA());
        parser->files.insert(u"/logs/b.log"_s, screensSessionB());
        // Present with no entries, so reading it succeeds. Leaving it out would turn the
        // empty-file test into one for an unreadable file.
        parser->files.insert(u"/logs/empty.log"_s, {});
        // b.log comes first, as the later of the two, and the picker test clicks the first row
        // expecting it. This list feeds the picker while the parser has its own map, so the paths
        // must match in both for a picked file to load.
        store->stored = {LogFileMetadata{u"/logs/b.log"_s, u"b.log"_s, DateTime::local(2026, 4, 2, 9, 5), 1536},
                         LogFileMetadata{u"/logs/a.log"_s, u"a.log"_s, DateTime::local(2026, 4, 1, 14, 7), 0}};
    }
    // Puts the shared settings back to no test scheduler and animations on, so tests that run
    // later do not inherit this fixture's choices. The animation switch is set to true outright,
    // not to a remembered value.
    ~LogAnalyticsScreensTest() override {
        BottomSheetService::setScheduler(nullptr);
        setAnalyticsChartAnimationsEnabled(true);
    }

    // Builds a new cubit and screen over the fixture's shared use cases and settles them. A file
    // without a delay is loaded on return; one given a long delay beforehand is still being read,
    // which the test for leaving the screen uses. No path means the screen starts from the current
    // session.
    std::unique_ptr<LogAnalyticsScreen> analyticsScreen(std::optional<QString> path, int width = 1280) {
        auto cubit = std::make_shared<LogAnalyticsCubit>(
            LogAnalyticsCubit::Dependencies{parse, import, current, convert, analyze, history});
        auto screen =
            std::make_unique<LogAnalyticsScreen>(LogAnalyticsScreen::Dependencies{cubit, getFiles, std::move(path)});
        screen->resize(width, 720);
        screen->show();
        settle();
        return screen;
    }

    // The counterpart for comparing sessions. It takes no path: the screen starts with both sides
    // empty, and tests fill them through loadSide or by calling the cubit directly.
    std::unique_ptr<SessionComparisonScreen> comparisonScreen(int width = 1280) {
        auto cubit = std::make_shared<SessionComparisonCubit>(SessionComparisonCubit::Dependencies{
            parse, analyze, std::make_shared<CompareLogSessions>(), import, history, convert, current});
        auto screen = std::make_unique<SessionComparisonScreen>(SessionComparisonScreen::Dependencies{cubit, getFiles});
        screen->resize(width, 720);
        screen->show();
        settle();
        return screen;
    }

    // Lets everything finish that is due now, without reaching later delays: a 60 s parse is still
    // waiting afterwards. Finished work can post events and those can schedule new work, so the
    // two steps are repeated three times. Deferred deletes come last, so that widgets replaced on
    // the way are gone before a test searches the tree.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            scheduler->flush();
            test::drainEventLoop();
        }
        test::flushDeletes();
    }

    // Opens the picker through the given button and answers it with the named row; none dismisses it.
    LogSourcePickerWidget* openPicker(QWidget* context, QAbstractButton* opener) {
        // The picker is only opened here: the caller clicks a row or the close button and then
        // calls closeSheets. The result is null when no sheet is open or the topmost one holds
        // another widget. The picker sits inside its sheet, so tests fetch a new pointer for each
        // opening.
        opener->click();
        settle();
        BottomSheet* sheet = BottomSheet::topmostIn(context);
        return sheet != nullptr ? qobject_cast<LogSourcePickerWidget*>(sheet->content()) : nullptr;
    }

    // Loads one side and lets its parse finish in virtual time.
    void loadSide(SessionComparisonScreen& screen, QCoro::Task<void> (SessionComparisonCubit::*load)(QString),
                  const QString& path) {
        // The load is started first and awaited only after settling, because its parse waits on
        // virtual time that moves on only when the scheduler is driven. This suits files without a
        // delay; a slow one would still be unfinished at the await, so the reading tests call the
        // cubit themselves and advance the time.
        auto loading = (screen.cubit().get()->*load)(path);
        settle();
        test::await(std::move(loading));
        settle();
    }

    // Moves virtual time 10 ms beyond the closing animation, so its end is certainly reached, then
    // lets the work that follows a closed sheet run. Checks on what a picker choice did belong
    // after this call.
    void closeSheets() {
        scheduler->advance(BottomSheet::kCloseDuration + 10ms);
        settle();
    }

    // Members are initialised in the order they are declared, and each one below is built from
    // those above it: clock, scheduler, parser, parse. Moving one above something it needs would
    // hand over a pointer that is not initialised yet. The scheduler and the analysis share this
    // clock.
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
    std::shared_ptr<ScreensTestParser> parser = std::make_shared<ScreensTestParser>(scheduler);
    std::shared_ptr<ParseLogFile> parse = std::make_shared<ParseLogFile>(parser);
    std::shared_ptr<test::InlineIsolateRunner> runner = std::make_shared<test::InlineIsolateRunner>();
    std::shared_ptr<AnalyzeLogEntries> analyze = std::make_shared<AnalyzeLogEntries>(runner, clock);
    std::optional<QString> nextPick;
    // How often the dialog was asked, which lets a test tell a cancelled import from a row that
    // did nothing.
    int picks = 0;
    // The lambda reads nextPick when it is called, not when it is built, so a test can change the
    // answer between two imports.
    std::shared_ptr<ImportExternalLogFile> import =
        std::make_shared<ImportExternalLogFile>([this]() -> QCoro::Task<std::optional<QString>> {
            ++picks;
            co_return nextPick;
        });
    std::shared_ptr<ScreensTestStore> store = std::make_shared<ScreensTestStore>();
    std::shared_ptr<GetCurrentSessionFile> current = std::make_shared<GetCurrentSessionFile>(store);
    std::shared_ptr<GetLogFiles> getFiles = std::make_shared<GetLogFiles>(store);
    std::shared_ptr<ConvertHistoryLogs> convert = std::make_shared<ConvertHistoryLogs>();
    // No test here adds to this history, so a screen opened without a path finds no entries in it.
    std::shared_ptr<LogHistory> history = std::make_shared<LogHistory>(100);
};

TEST(DiagnosticLogFormatsTest, DurationsSizesBandsAndDeltasReadAsDefined) {
    using std::chrono::milliseconds;
    // At most two units are shown and the rest is cut off, not rounded: 3 h 59 min 59 s stays 3h
    // 59m, and 59.9 s reads 59s. With hours present the seconds are dropped. The sign is dropped
    // as well, so -45 s reads 45s; the delta text further down adds its own sign.
    const struct {
        DateTime::Duration duration;
        const char* text;
    } durations[] = {
        {std::chrono::hours(2) + std::chrono::minutes(5) + std::chrono::seconds(9), "2h 5m"},
        {std::chrono::hours(3) + std::chrono::minutes(59) + std::chrono::seconds(59), "3h 59m"},
        {std::chrono::minutes(1), "1m 0s"},
        {milliseconds(59900), "59s"},
        {milliseconds(800), "0s"},
        {-std::chrono::seconds(45), "45s"},
    };
    for (const auto& row : durations) {
        EXPECT_EQ(formatLogDuration(row.duration), QString::fromUtf8(row.text));
    }
    // Sizes are divided by 1024 and shown with one decimal: 1536 / 1024 = 1.5, and 12800 / 1024 =
    // 12.5 in the row's subtitle.
    EXPECT_EQ(formatLogFileSize(1536), u"1.5 KB"_s);
    EXPECT_EQ(formatLogFileSize(0), u"0.0 KB"_s);
    EXPECT_EQ(StoredFilesList::subtitleFor({u"/l/x.log"_s, u"x.log"_s, DateTime::local(2025, 11, 3, 14, 7), 12800}),
              u"03.11.2025 14:07  ·  12.5 KB"_s);

    // Both limits belong to the better band: 70 is still good and 40 still a warning, so the pairs
    // 70/69 and 40/39 pin each edge.
    const struct {
        int score;
        HealthBand band;
    } bands[] = {{100, HealthBand::good},   {70, HealthBand::good},     {69, HealthBand::warning},
                 {40, HealthBand::warning}, {39, HealthBand::critical}, {0, HealthBand::critical}};
    for (const auto& row : bands) {
        EXPECT_EQ(healthBandOf(row.score), row.band) << row.score;
    }

    const ComparisonColors colors{QColor(Qt::blue), QColor(Qt::red), QColor(Qt::gray),
                                  QColor::fromRgba(DiagnosticLogColors::kSuccessGreen), QColor(Qt::red)};
    // The flag of the integer look says whether growth is good, so +5 is better with true and
    // worse with false. Error rates under half a point either way are neutral and get no plus
    // sign: 0.4 reads 0.4pp, while 0.5 already reads +0.5pp and counts as worse. A shorter
    // duration is better, and a zero duration keeps its plus, unlike the integer zero.
    const struct {
        DeltaLook look;
        const char* text;
        QColor color;
    } deltas[] = {
        {integerDeltaLook(5, true, colors), "+5", colors.better},
        {integerDeltaLook(-3, false, colors), "-3", colors.better},
        {integerDeltaLook(5, false, colors), "+5", colors.worse},
        {integerDeltaLook(0, false, colors), "0", colors.neutral},
        {errorRateDeltaLook(0.4, colors), "0.4pp", colors.neutral},
        {errorRateDeltaLook(-0.4, colors), "-0.4pp", colors.neutral},
        {errorRateDeltaLook(0.5, colors), "+0.5pp", colors.worse},
        {errorRateDeltaLook(-0.6, colors), "-0.6pp", colors.better},
        {durationDeltaLook(-std::chrono::seconds(45), colors), "-45s", colors.better},
        {durationDeltaLook(DateTime::Duration(0), colors), "+0s", colors.neutral},
        {durationDeltaLook(std::chrono::minutes(2), colors), "+2m 0s", colors.worse},
    };
    for (const auto& row : deltas) {
        EXPECT_EQ(row.look.text, QString::fromUtf8(row.text));
        EXPECT_EQ(row.look.color, row.color) << row.text;
    }
}

TEST_F(LogAnalyticsScreensTest, WithoutAPathAnEmptyHistoryShowsTheErrorViewWithTheNoLogsText) {
    auto screen = analyticsScreen(std::nullopt);
    ASSERT_EQ(screen->body()->objectName(), u"analyticsErrorState"_s);
    // The expected text is the translation key itself, because no translations are loaded for this
    // test. Arguments then appear in brackets after the key, as in the headings checked further
    // down.
    EXPECT_EQ(screen->body()->findChild<QLabel*>(u"analyticsErrorState.message"_s)->text(),
              u"diagnosticLogs.noLogsInCurrentSession"_s);
}

TEST_F(LogAnalyticsScreensTest, AnEmptyFileShowsTheZeroSummaryAndNoChartPanels) {
    auto screen = analyticsScreen(u"/logs/empty.log"_s);
    // A file that was read but holds nothing is a loaded result, unlike an empty history, which
    // leads to the error view.
    ASSERT_EQ(screen->body()->objectName(), u"logAnalyticsLoaded"_s);
    auto* summary = screen->body()->findChild<AnalyticsSummaryWidget*>();
    ASSERT_NE(summary, nullptr);
    // Index 3 is the duration and index 5 the health score. Without any entries the score is the
    // full 100, which is why the last colour is the success green.
    EXPECT_EQ(summary->values(), (QStringList{u"0"_s, u"0.0%"_s, u"—"_s, u"0s"_s, u"0"_s, u"100"_s}));
    EXPECT_EQ(summary->colors().last(), QColor::fromRgba(DiagnosticLogColors::kSuccessGreen));
    auto* issues = screen->body()->findChild<AnalyticsIssuesWidget*>();
    ASSERT_NE(issues, nullptr);
    EXPECT_NE(issues->noIssuesIndicator(), nullptr);
    EXPECT_EQ(issues->badge(), nullptr);
    QWidget* body = screen->body();
    // These panels are checked for being shown, not for existing, so a panel that is built but
    // hidden satisfies the test as well.
    EXPECT_EQ(visibleChild<CategoryPieChartWidget>(body), nullptr);
    EXPECT_EQ(visibleChild<LevelBarChartWidget>(body), nullptr);
    EXPECT_EQ(visibleChild<LogTimelineChartWidget>(body), nullptr);
    EXPECT_EQ(visibleChild<AnalyticsErrorHotspotsWidget>(body), nullptr);
    EXPECT_EQ(visibleChild<AnalyticsErrorBurstsWidget>(body), nullptr);
    EXPECT_EQ(visibleChild<AnalyticsTagsWidget>(body), nullptr);
    EXPECT_EQ(visibleChild<AnalyticsRepeatedMessagesWidget>(body), nullptr);
    auto* duration = visibleChild<AnalyticsDurationWidget>(body);
    ASSERT_NE(duration, nullptr);
    // With no entries the time span is zero as well, so this also pins that the rate reads 0.0 and
    // not the result of a division by zero.
    EXPECT_EQ(duration->ratePill()->text(), u"0.0 diagnosticLogs.analytics.logsPerMinute"_s);
    EXPECT_NE(visibleChild<AnalyticsTimeRangeWidget>(body), nullptr);
    // No entries: the heading with 0 and 0, no chips and no gap.
    auto* list = body->findChild<ImportedLogsListWidget*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->heading()->text(), u"diagnosticLogs.analytics.logEntries(filtered: 0, total: 0)"_s);
    EXPECT_TRUE(list->levelChips().isEmpty());
    EXPECT_TRUE(list->categoryChips().isEmpty());
    EXPECT_EQ(list->chipGap(), nullptr);
}

TEST_F(LogAnalyticsScreensTest, TheLayoutFollowsTheWidthAtTheBreakpoint) {
    // 600 is the first desktop width and 599 the last mobile one. The health gauge is searched
    // with findChild, which also finds hidden widgets, so on mobile it must be absent from the
    // layout and not just hidden.
    const struct {
        int width;
        FormFactor layout;
        bool health;
    } cases[] = {{600, FormFactor::desktop, true}, {599, FormFactor::mobile, false}, {1280, FormFactor::desktop, true}};
    for (const auto& row : cases) {
        auto screen = analyticsScreen(u"/logs/a.log"_s, row.width);
        ASSERT_NE(screen->layoutBuilder(), nullptr);
        EXPECT_EQ(screen->layoutBuilder()->currentLayout(), row.layout) << row.width;
        EXPECT_EQ(screen->layoutBuilder()->findChild<AnalyticsHealthScoreWidget*>() != nullptr, row.health)
            << row.width;
    }
}

TEST_F(LogAnalyticsScreensTest, LevelAndCategoryChipsFilterTheEntriesTogether) {
    auto screen = analyticsScreen(u"/logs/a.log"_s);
    auto* list = screen->body()->findChild<ImportedLogsListWidget*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->heading()->text(), u"diagnosticLogs.analytics.logEntries(filtered: 40, total: 40)"_s);
    ASSERT_NE(list->chipGap(), nullptr);
    QStringList levelNames;
    for (QPushButton* chip : list->levelChips()) {
        levelNames.append(chip->text());
    }
    // The order matches the first appearance of each level in session A: error at entry 0, info at
    // 1, warning at 4.
    EXPECT_EQ(levelNames, (QStringList{u"error"_s, u"info"_s, u"warning"_s}));
    auto* error = list->findChild<QPushButton*>(u"levelChip.error"_s);
    auto* network = list->findChild<QPushButton*>(u"categoryChip.network"_s);
    ASSERT_NE(error, nullptr);
    ASSERT_NE(network, nullptr);
    // A chip from each group is switched on, and an entry must pass both groups. Clicking the same
    // chips again further down lifts the filter and brings back all 40 rows.
    error->click();
    network->click();
    // Errors at 0, 10, 20, 30; network at multiples of 3: only 0 and 30 are both.
    ASSERT_EQ(list->model()->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(list->model()->entryAt(row).level, LogLevel::error);
        EXPECT_EQ(list->model()->entryAt(row).category, LogCategory::network);
    }
    EXPECT_EQ(list->heading()->text(), u"diagnosticLogs.analytics.logEntries(filtered: 2, total: 40)"_s);
    error->click();
    network->click();
    EXPECT_EQ(list->model()->rowCount(), 40);
}

TEST_F(LogAnalyticsScreensTest, ALongEntryListShowsAtOnceAndTakesItsChipsFromTheWorker) {
    // Errors at multiples of 10, network at multiples of 3: both at multiples of 30.
    QList<LogEntry> entries;
    // The count is derived from the limit above which chips are computed in the background, so the
    // list is sure to take that path. The headings below spell out 6000, so they have to change
    // with the limit. Of 6000 entries, 600 are errors, 2000 are network and 200 are both.
    const int count = static_cast<int>(ImportedLogsListWidget::kBackgroundKeysFrom) + 1000;
    for (int i = 0; i < count; ++i) {
        entries.append(screensEntry(i, i % 10 == 0 ? LogLevel::error : LogLevel::info,
                                    i % 3 == 0 ? LogCategory::network : LogCategory::database, u"m%1"_s.arg(i)));
    }
    auto later = std::make_shared<ScreensLaterRunner>(scheduler);
    auto list = std::make_unique<ImportedLogsListWidget>(entries, later);
    // A second list on the same runner, destroyed while its job is still waiting, so that the job
    // finishes with no list left to take the result.
    auto gone = std::make_unique<ImportedLogsListWidget>(entries, later);
    list->show();
    settle();
    // Rows and heading do not wait for the job: everything is listed at once, while the chips are
    // missing and their area stays hidden.
    EXPECT_EQ(list->heading()->text(), u"diagnosticLogs.analytics.logEntries(filtered: 6000, total: 6000)"_s);
    EXPECT_EQ(list->model()->rowCount(), count);
    EXPECT_TRUE(list->levelChips().isEmpty());
    EXPECT_FALSE(list->findChild<QScrollArea*>(u"importedLogsList.chipArea"_s)->isVisible());
    // A list closed before its keys come takes nothing.
    gone.reset();

    // Exactly the delay of the runner, so both waiting jobs run now.
    scheduler->advance(1s);
    settle();
    // Both lists handed over a job before one of them was destroyed, and the count includes that
    // one.
    EXPECT_EQ(later->jobs, 2);
    QStringList names;
    for (QPushButton* chip : list->levelChips() + list->categoryChips()) {
        names.append(chip->objectName());
    }
    // Levels come before categories because the two chip lists were joined in that order. Within
    // each group the order is that of first appearance: entry 0 is an error from network, entry 1
    // an info from database.
    EXPECT_EQ(names, (QStringList{u"levelChip.error"_s, u"levelChip.info"_s, u"categoryChip.network"_s,
                                  u"categoryChip.database"_s}));
    EXPECT_TRUE(list->findChild<QScrollArea*>(u"importedLogsList.chipArea"_s)->isVisible());
    ASSERT_NE(list->chipGap(), nullptr);

    list->findChild<QPushButton*>(u"levelChip.error"_s)->click();
    list->findChild<QPushButton*>(u"categoryChip.network"_s)->click();
    ASSERT_EQ(list->model()->rowCount(), 200);
    EXPECT_EQ(list->heading()->text(), u"diagnosticLogs.analytics.logEntries(filtered: 200, total: 6000)"_s);
    // Row r must be entry 30 * r, since 30 is the least common multiple of 10 and 3: row 1 is m30
    // and row 199 is m5970. This checks that filtering keeps the original order as well as the
    // right entries.
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        ASSERT_EQ(list->model()->entryAt(row).message, u"m%1"_s.arg(row * 30));
    }
    // The level filter is lifted first, which leaves the network filter alone with 6000 / 3 = 2000
    // rows, before the second click restores the full list.
    list->findChild<QPushButton*>(u"levelChip.error"_s)->click();
    EXPECT_EQ(list->model()->rowCount(), 2000);
    list->findChild<QPushButton*>(u"categoryChip.network"_s)->click();
    EXPECT_EQ(list->model()->rowCount(), count);
    EXPECT_EQ(list->heading()->text(), u"diagnosticLogs.analytics.logEntries(filtered: 6000, total: 6000)"_s);
}

TEST_F(LogAnalyticsScreensTest, ADismissedPickerOrACancelledImportChangesNothingAndAStoredFileLoads) {
    auto screen = analyticsScreen(u"/logs/a.log"_s);
    // A copy taken by value, compared with the state after each attempt that should change
    // nothing.
    const LogAnalyticsState before = screen->cubit()->state();

    LogSourcePickerWidget* picker = openPicker(screen.get(), screen->selectSourceButton());
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->sourceRows().size(), 3);
    ASSERT_EQ(picker->storedFiles()->rows().size(), 2);
    EXPECT_EQ(picker->storedFiles()->rows().first()->accessibleName(), u"b.log"_s);
    picker->closeButton()->click();
    closeSheets();
    EXPECT_EQ(screen->cubit()->state(), before);

    nextPick.reset();
    picker = openPicker(screen.get(), screen->selectSourceButton());
    ASSERT_NE(picker, nullptr);
    // The third source row starts the import, which the empty answer then cancels. The pick
    // counter is checked next to show that the dialog was really asked, so the unchanged state
    // comes from the cancel.
    picker->sourceRows().at(2)->click();
    closeSheets();
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(screen->cubit()->state(), before);

    picker = openPicker(screen.get(), screen->selectSourceButton());
    ASSERT_NE(picker, nullptr);
    picker->storedFiles()->rows().first()->click();
    closeSheets();
    const auto* loaded = screen->cubit()->state().as<LogAnalyticsLoaded>();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->sourceLabel, u"b.log"_s);
}

TEST_F(LogAnalyticsScreensTest, AFileBeingReadShowsItsProgressAndFirstEntriesAndCanBeCancelled) {
    auto screen = analyticsScreen(u"/logs/a.log"_s);
    // Set after the screen has loaded a.log, so that only the second read is slow and there is an
    // earlier result to return to.
    parser->delays.insert(u"/logs/b.log"_s, 60s);
    // The task is kept and not awaited yet, because it cannot end before virtual time has moved 60
    // s. Settling is enough to bring up the reading view, as progress and first entries are sent
    // before the wait.
    auto loading = screen->cubit()->loadFromFile(u"/logs/b.log"_s);
    settle();
    ASSERT_EQ(screen->body()->objectName(), u"analyticsLoadingState"_s);
    LogReadingView* reading = screen->readingView();
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(reading->fileLabel()->text(), u"b.log"_s);
    EXPECT_EQ(reading->progressBar()->value(), 250);
    ASSERT_NE(reading->firstEntriesList()->model(), nullptr);
    EXPECT_EQ(reading->firstEntriesList()->model()->rowCount(), 2);
    test::saveGrab(screen.get(), u"analytics-reading"_s);

    // The screen returns to a.log right after the cancel, while the parser is still sitting in its
    // delay.
    reading->cancelButton()->click();
    settle();
    EXPECT_TRUE(parser->lastCancellation->isCancelled());
    const auto* shown = screen->cubit()->state().as<LogAnalyticsLoaded>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->sourceLabel, u"a.log"_s);
    // Passes the 60 s delay so the parser wakes up and throws its cancel exception. The state is
    // checked again afterwards, because that late end must not replace the a.log result.
    scheduler->advance(61s);
    test::await(std::move(loading));
    EXPECT_EQ(screen->cubit()->state().as<LogAnalyticsLoaded>()->sourceLabel, u"a.log"_s);
}

TEST_F(LogAnalyticsScreensTest, LeavingTheScreenWhileAFileIsReadStopsTheRead) {
    // Set before the screen is created, so the helper returns it while the read is still running.
    parser->delays.insert(u"/logs/a.log"_s, 60s);
    auto screen = analyticsScreen(u"/logs/a.log"_s);
    // This extra reference keeps the cubit alive after the screen is destroyed, so its closed
    // state can still be asked for.
    const std::shared_ptr<LogAnalyticsCubit> cubit = screen->cubit();
    ASSERT_TRUE(cubit->state().is<LogAnalyticsLoading>());
    int changes = 0;
    // Connected only once the loading state is there, so the counter covers just the changes after
    // this point. It must stay 0 even when the abandoned parse wakes up after 61 s.
    QObject::connect(cubit.get(), &CubitBase::stateChanged, [&changes] { ++changes; });
    screen.reset();
    EXPECT_TRUE(parser->lastCancellation->isCancelled());
    EXPECT_TRUE(cubit->isClosed());
    scheduler->advance(61s);
    settle();
    EXPECT_EQ(changes, 0);
}

TEST_F(LogAnalyticsScreensTest, PieSlicesLabelFromFivePercentAndTheLegendListsEight) {
    // 1000 entries: a category of 49 is 4.9 %, one of 50 is 5.0 %.
    LogAnalytics shares = screensAnalytics(1000);
    // Set in a different order from the expected slices, which are sorted by count: general 901,
    // sync 50, network 49. 90.1 % is shown as 90%.
    shares.categoryCounts.set(LogCategory::general, 901);
    shares.categoryCounts.set(LogCategory::network, 49);
    shares.categoryCounts.set(LogCategory::sync, 50);
    CategoryPieChartWidget pie(shares);
    ASSERT_EQ(pie.series()->count(), 3);
    const QList<QPieSlice*> slices = pie.series()->slices();
    EXPECT_EQ(slices.at(0)->label(), u"90%"_s);
    EXPECT_EQ(slices.at(1)->label(), u"5%"_s);
    EXPECT_TRUE(slices.at(1)->isLabelVisible());
    EXPECT_EQ(slices.at(1)->color(), DiagnosticLogColors::category(LogCategory::sync));
    // 4.9 % would also round to 5%, but it gets no label, so the limit of five percent applies to
    // the exact share and not to the rounded text.
    EXPECT_FALSE(slices.at(2)->isLabelVisible());
    EXPECT_TRUE(slices.at(2)->label().isEmpty());
    EXPECT_GT(pie.series()->holeSize(), 0);

    LogAnalytics all = screensAnalytics(0);
    // Gives the categories the counts 1 to 23, a total of 276. The last one is therefore the
    // largest and must lead the legend, which stops at eight, while the pie keeps a slice for each
    // of the 23.
    for (int c = 0; c < kLogCategoryCount; ++c) {
        all.categoryCounts.set(static_cast<LogCategory>(c), c + 1);
        all.totalEntries += c + 1;
    }
    CategoryPieChartWidget many(all);
    EXPECT_EQ(many.series()->count(), 23);
    const QStringList legend = many.legendTexts();
    ASSERT_EQ(legend.size(), 8);
    EXPECT_EQ(legend.first(), logCategoryDisplayName(LogCategory::platformNetwork) + u" (23)"_s);
}

TEST_F(LogAnalyticsScreensTest, TheLevelsChartHasFivePositionsScaledAboveTheLargest) {
    LogAnalytics a = screensAnalytics(62);
    a.levelCounts.set(LogLevel::info, 40);
    a.levelCounts.set(LogLevel::error, 12);
    a.levelCounts.set(LogLevel::warning, 3);
    a.levelCounts.set(LogLevel::debug, 7);
    LevelBarChartWidget chart(a);
    ASSERT_EQ(chart.series()->count(), 5);
    const QList<LogLevel> levels = LevelBarChartWidget::barLevels();
    // In the order error, warning, info, debug, verbose. Verbose was not set above and must still
    // hold its place with 0.
    const qreal expected[] = {12, 3, 40, 7, 0};
    for (int i = 0; i < 5; ++i) {
        QBarSet* set = chart.series()->barSets().at(i);
        EXPECT_EQ(set->label(), logLevelName(levels.at(i)));
        EXPECT_EQ(set->color(), DiagnosticLogColors::level(levels.at(i)));
        ASSERT_EQ(set->count(), 5);
        // Each level has its own bar set, so that it can have its own colour, and each set spans
        // all five positions with a value only at its own. Warning, for example, holds 0, 3, 0, 0,
        // 0.
        for (int position = 0; position < 5; ++position) {
            EXPECT_EQ(set->at(position), position == i ? expected[i] : 0.0) << i << " " << position;
        }
    }
    // The axis ends a fifth above the largest bar: 40 * 1.2 = 48.
    EXPECT_DOUBLE_EQ(chart.valueAxis()->max(), 48.0);
    EXPECT_EQ(LevelBarChartWidget::tooltipFor(LogLevel::error, 12), u"error: 12"_s);
    EXPECT_EQ(chart.view()->accessibleName(), u"diagnosticLogs.analytics.logLevels"_s);
    EXPECT_EQ(chart.view()->accessibleDescription(), u"error 12, warning 3, info 40, debug 7, verbose 0"_s);
    EXPECT_EQ(chart.axisLabels().at(0)->text(), logLevelLabel(LogLevel::error));
}

TEST_F(LogAnalyticsScreensTest, TheTimelineNeedsTwoBucketsAndDrawsFourLinesOverAreas) {
    LogAnalytics one = screensAnalytics(3);
    // One bucket gives a single point in time, which makes no line, so the panel creates no chart
    // view at all.
    one.timeline = {screensBucket(0, 1, 2)};
    LogTimelineChartWidget single(one);
    EXPECT_TRUE(single.lines().isEmpty());
    EXPECT_EQ(single.view(), nullptr);

    LogAnalytics two = screensAnalytics(9);
    two.timeline = {screensBucket(0, 1, 2), screensBucket(8, 0, 6)};
    LogTimelineChartWidget chart(two);
    ASSERT_EQ(chart.lines().size(), 4);
    ASSERT_EQ(chart.areas().size(), 4);
    EXPECT_EQ(chart.lines().at(0)->name(), u"error"_s);
    EXPECT_EQ(chart.lines().at(0)->at(1), QPointF(two.timeline.at(1).start.millisecondsSinceEpoch(), 0));
    EXPECT_EQ(chart.lines().at(2)->at(1).y(), 6);
    EXPECT_EQ(chart.areas().at(0)->upperSeries(), chart.lines().at(0));
    // Compared with a tolerance, because QColor stores the alpha in whole steps and does not
    // return exactly 0.08.
    EXPECT_NEAR(chart.areas().at(0)->color().alphaF(), 0.08, 0.01);
    EXPECT_EQ(chart.timeAxis()->tickCount(), 5);
    // The axis runs from the start of the first bucket to the start of the last one, without
    // adding the length of a bucket.
    EXPECT_EQ(chart.timeAxis()->min().toMSecsSinceEpoch(), two.timeline.first().start.millisecondsSinceEpoch());
    EXPECT_EQ(chart.timeAxis()->max().toMSecsSinceEpoch(), two.timeline.last().start.millisecondsSinceEpoch());
    EXPECT_EQ(chart.timeAxis()->format(), u"HH:mm"_s);
}

TEST_F(LogAnalyticsScreensTest, HotspotsShowFiveBarsScaledToTheirLargestWithAnErrorSliver) {
    LogAnalytics a = screensAnalytics(100);
    // Pairs of errors and warnings. The sixth pair is the largest on purpose: it is beyond the
    // five bars shown and must not set the scale. If it did, the second bar would have 20 / 100 =
    // 0.2 of the length instead of all of it.
    const qint64 sizes[][2] = {{0, 3}, {10, 10}, {5, 0}, {4, 1}, {2, 2}, {50, 50}, {1, 0}, {0, 1}};
    for (int i = 0; i < 8; ++i) {
        a.errorHotspots.append(ErrorHotspot{static_cast<LogCategory>(i), sizes[i][0], sizes[i][1], 0});
    }
    AnalyticsErrorHotspotsWidget hotspots(a);
    const QList<HotspotBar*> bars = hotspots.bars();
    ASSERT_EQ(bars.size(), 5);
    EXPECT_DOUBLE_EQ(bars.at(1)->lengthFraction(), 1.0); // 20 is the largest of the first five
    EXPECT_DOUBLE_EQ(bars.at(0)->lengthFraction(), 3.0 / 20.0);
    EXPECT_EQ(bars.at(0)->errorWeight(), 1); // 0 errors still draw a sliver of red
    EXPECT_EQ(bars.at(0)->warningWeight(), 100);
    // The weights are percentages of the bar's own sum, and only the error part has a minimum of
    // 1: without warnings the second weight is really 0. Four errors and one warning give 80 and
    // 20.
    EXPECT_EQ(bars.at(2)->errorWeight(), 100);
    EXPECT_EQ(bars.at(2)->warningWeight(), 0);
    EXPECT_EQ(bars.at(3)->errorWeight(), 80);
    EXPECT_EQ(bars.at(3)->warningWeight(), 20);
    // With nothing to scale against, the length must come out as 0 and not as the result of 0 / 0.
    HotspotBar none(0, 0, 0);
    EXPECT_DOUBLE_EQ(none.lengthFraction(), 0.0);
}

TEST_F(LogAnalyticsScreensTest, DurationAndHealthReadTheSameInEveryPanel) {
    // The scores on both sides of each band limit, run through the summary, the gauge and the
    // duration panel together, so a panel with limits or formatting of its own would show up here.
    const struct {
        int score;
        const char* key;
        QRgb color;
    } scores[] = {{70, "diagnosticLogs.analytics.healthGood", DiagnosticLogColors::kSuccessGreen},
                  {69, "diagnosticLogs.analytics.healthWarning", DiagnosticLogColors::kWarningOrange},
                  {40, "diagnosticLogs.analytics.healthWarning", DiagnosticLogColors::kWarningOrange},
                  {39, "diagnosticLogs.analytics.healthCritical", DiagnosticLogColors::kErrorRed}};
    for (const auto& row : scores) {
        LogAnalytics a = screensAnalytics(10);
        a.healthScore = row.score;
        a.endTime = a.startTime.add(std::chrono::hours(2) + std::chrono::minutes(5) + std::chrono::seconds(9));
        AnalyticsSummaryWidget summary(a);
        AnalyticsHealthScoreWidget gauge(a);
        AnalyticsDurationWidget duration(a);
        EXPECT_EQ(summary.values().at(3), u"2h 5m"_s);
        EXPECT_EQ(duration.durationLabel()->text(), u"2h 5m"_s);
        EXPECT_EQ(summary.values().at(5), QString::number(row.score));
        EXPECT_EQ(summary.colors().at(5), QColor::fromRgba(row.color));
        EXPECT_EQ(gauge.scoreLabel()->text(), QString::number(row.score));
        EXPECT_EQ(gauge.bandLabel()->text(), QString::fromUtf8(row.key));
        ASSERT_EQ(gauge.ring()->count(), 2);
        // The ring consists of the score and the rest up to 100, so 70 is drawn as slices of 70
        // and 30, with only the first in the band's colour.
        EXPECT_EQ(gauge.ring()->slices().at(0)->value(), row.score);
        EXPECT_EQ(gauge.ring()->slices().at(0)->color(), QColor::fromRgba(row.color));
        EXPECT_EQ(gauge.ring()->slices().at(1)->value(), 100 - row.score);
    }
}

TEST_F(LogAnalyticsScreensTest, TheSummaryPutsAllCardsInOneRowFromFiveHundredWide) {
    // One pixel on either side of the limit: at 499 the six cards go two to a row, at 500 they
    // share a single one.
    const struct {
        int width;
        int perRow;
    } cases[] = {{499, 2}, {500, 6}};
    for (const auto& row : cases) {
        AnalyticsSummaryWidget summary(screensAnalytics(0));
        summary.resize(row.width, 400);
        summary.show();
        test::drainEventLoop();
        EXPECT_EQ(summary.row()->cardsPerRow(), row.perRow) << row.width;
    }
}

TEST_F(LogAnalyticsScreensTest, SessionBAloneStaysInitialUntilAArrivesThenBothPanelsShow) {
    auto screen = comparisonScreen();
    // The second side is loaded first on purpose. Its result is kept but not shown: the slot still
    // asks for a session and swapping stays disabled until the first side arrives.
    loadSide(*screen, &SessionComparisonCubit::loadRight, u"/logs/b.log"_s);
    settle();
    EXPECT_EQ(screen->body()->objectName(), u"comparisonEmptyState"_s);
    EXPECT_EQ(screen->selector()->slotA()->label(), u"diagnosticLogs.comparison.selectSessionA"_s);
    EXPECT_EQ(screen->selector()->slotB()->label(), u"diagnosticLogs.comparison.selectSessionBSlot"_s);
    EXPECT_FALSE(screen->selector()->swapButton()->isEnabled());

    loadSide(*screen, &SessionComparisonCubit::loadLeft, u"/logs/a.log"_s);
    settle();
    ASSERT_NE(screen->layoutBuilder(), nullptr);
    EXPECT_EQ(screen->selector()->slotA()->label(), u"a.log"_s);
    EXPECT_EQ(screen->selector()->slotB()->label(), u"b.log"_s);
    EXPECT_TRUE(screen->selector()->slotA()->isFilled());
    EXPECT_NE(visibleChild<ComparisonLevelChartWidget>(screen->layoutBuilder()), nullptr);
    EXPECT_NE(visibleChild<ComparisonBarChartWidget>(screen->layoutBuilder()), nullptr);
    EXPECT_NE(visibleChild<ComparisonTimelineWidget>(screen->layoutBuilder()), nullptr);

    // Exchanges the two sides, so the slots must trade their file names.
    screen->selector()->swapButton()->click();
    settle();
    EXPECT_EQ(screen->selector()->slotA()->label(), u"b.log"_s);
    EXPECT_EQ(screen->selector()->slotB()->label(), u"a.log"_s);
}

TEST_F(LogAnalyticsScreensTest, AComparisonFileBeingReadShowsItsProgressAndCanBeCancelledOrLeft) {
    auto screen = comparisonScreen();
    loadSide(*screen, &SessionComparisonCubit::loadLeft, u"/logs/a.log"_s);
    // Only b.log is slow, so side A above is already loaded when the read of side B starts to
    // wait.
    parser->delays.insert(u"/logs/b.log"_s, 60s);
    auto loading = screen->cubit()->loadRight(u"/logs/b.log"_s);
    settle();
    ASSERT_EQ(screen->body()->objectName(), u"comparisonLoadingState"_s);
    LogReadingView* reading = screen->readingView();
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(reading->fileLabel()->text(), u"b.log"_s);
    EXPECT_EQ(reading->progressBar()->value(), 250);
    ASSERT_NE(reading->firstEntriesList()->model(), nullptr);
    EXPECT_EQ(reading->firstEntriesList()->model()->rowCount(), 2);
    EXPECT_EQ(reading->cancelButton()->accessibleName(), u"cancel"_s);
    test::saveGrab(screen.get(), u"comparison-reading"_s);

    // Cancel stops the parse and shows the slots again: side A alone.
    reading->cancelButton()->click();
    settle();
    EXPECT_TRUE(parser->lastCancellation->isCancelled());
    // The progress has to be cleared along with the read, or the cubit would go on reporting a
    // read that no longer runs.
    EXPECT_FALSE(screen->cubit()->readProgress().has_value());
    ASSERT_TRUE(screen->cubit()->state().is<SessionComparisonLeftLoaded>());
    EXPECT_EQ(screen->body()->objectName(), u"comparisonEmptyState"_s);
    // Lets the cancelled parse reach its end. The task is then awaited and the state checked once
    // more, since the late exception must not disturb side A.
    scheduler->advance(61s);
    test::await(std::move(loading));
    settle();
    EXPECT_TRUE(screen->cubit()->state().is<SessionComparisonLeftLoaded>());

    // Leaving while a read runs stops it; nothing is published afterwards.
    auto again = screen->cubit()->loadRight(u"/logs/b.log"_s);
    settle();
    ASSERT_TRUE(screen->cubit()->state().is<SessionComparisonLoading>());
    // The token of this second read, taken after it has started. The token of the first read is
    // already cancelled and would prove nothing about leaving the screen.
    const std::shared_ptr<LogParseCancellation> running = parser->lastCancellation;
    const std::shared_ptr<SessionComparisonCubit> cubit = screen->cubit();
    int changes = 0;
    QObject::connect(cubit.get(), &CubitBase::stateChanged, [&changes] { ++changes; });
    screen.reset();
    EXPECT_TRUE(running->isCancelled());
    EXPECT_TRUE(cubit->isClosed());
    scheduler->advance(61s);
    // The read still has to end properly although the screen is gone and the cubit closed. Only
    // after that does the counter show that nothing was published.
    test::await(std::move(again));
    settle();
    EXPECT_EQ(changes, 0);
}

TEST_F(LogAnalyticsScreensTest, TheComparisonSummaryWrapsBelowFiveHundredWide) {
    // Totals of 3 and 8 give the difference +5 on the first card and the pair 3 / 8 on the last
    // one.
    SessionComparison comparison = CompareLogSessions().call(screensAnalytics(3), screensAnalytics(8));
    const struct {
        int width;
        int perRow;
    } cases[] = {{499 + 32, 2}, {500 + 32, 5}}; // the summary is padded 16 on each side
    for (const auto& row : cases) {
        ComparisonSummaryWidget summary(comparison);
        summary.resize(row.width, 400);
        summary.show();
        test::drainEventLoop();
        EXPECT_EQ(summary.row()->cardsPerRow(), row.perRow) << row.width;
        EXPECT_EQ(summary.values().first(), u"+5"_s);
        EXPECT_EQ(summary.values().last(), u"3 / 8"_s);
    }
}

TEST_F(LogAnalyticsScreensTest, ComparisonChartsHoldBothSidesAndTheirRanges) {
    LogAnalytics a = screensAnalytics(10);
    LogAnalytics b = screensAnalytics(20);
    // One bucket at 12:30 is too few for a line, so side A draws none. Its time still counts for
    // the axis, which runs from B's first bucket at 12:02 to 12:30 and not just to B's last one at
    // 12:10.
    a.timeline = {screensBucket(30, 1, 1)};
    b.timeline = {screensBucket(2, 1, 1), screensBucket(10, 0, 4)};
    // Side A gets 0 to 8 and side B 1 each, so the combined counts run from 1 to 9. The last
    // category leads with A's value 8, and the chart's limit of eight groups leaves one of the
    // nine out.
    for (int c = 0; c < 9; ++c) {
        a.categoryCounts.set(static_cast<LogCategory>(c), c);
        b.categoryCounts.set(static_cast<LogCategory>(c), 1);
    }
    a.levelCounts.set(LogLevel::error, 4);
    b.levelCounts.set(LogLevel::error, 10);
    b.levelCounts.set(LogLevel::info, 5);
    const SessionComparison comparison = CompareLogSessions().call(a, b);

    ComparisonTimelineWidget timeline(comparison);
    ASSERT_EQ(timeline.lines().size(), 4); // only B's lines
    EXPECT_TRUE(timeline.lines().first()->name().startsWith(u"B "_s));
    // The dash pattern marks the lines of side B, in addition to the B at the start of their
    // names.
    EXPECT_EQ(timeline.lines().first()->pen().style(), Qt::CustomDashLine);
    EXPECT_EQ(timeline.timeAxis()->min().toMSecsSinceEpoch(), b.timeline.first().start.millisecondsSinceEpoch());
    EXPECT_EQ(timeline.timeAxis()->max().toMSecsSinceEpoch(), a.timeline.first().start.millisecondsSinceEpoch());

    ComparisonBarChartWidget categories(comparison);
    ASSERT_EQ(categories.series()->count(), 2);
    EXPECT_EQ(categories.series()->barSets().at(0)->count(), 8);
    EXPECT_EQ(categories.groupLabels().size(), 8);
    EXPECT_EQ(categories.series()->barSets().at(0)->at(0), 8); // the largest combined count first

    ComparisonLevelChartWidget levels(comparison);
    ASSERT_EQ(levels.series()->count(), 2);
    // Set 0 belongs to A and set 1 to B, and the positions follow the level order, with error at 0
    // and info at 2. The axis takes the largest bar of both sides: 10 * 1.2 = 12.
    EXPECT_EQ(levels.series()->barSets().at(1)->at(0), 10);
    EXPECT_EQ(levels.series()->barSets().at(1)->at(2), 5);
    EXPECT_DOUBLE_EQ(levels.valueAxis()->max(), 12.0);
    EXPECT_EQ(ComparisonLevelChartWidget::tooltipFor(true, LogLevel::error, 4), u"A error: 4"_s);
}

TEST_F(LogAnalyticsScreensTest, EveryControlAndChartOfBothScreensIsNamed) {
    auto analytics = analyticsScreen(u"/logs/a.log"_s);
    const QList<test::AccessibleNode> analyticsTree = test::accessibleTree(analytics.get());
    // Compared with an empty list instead of checking the size, so that a failure prints which
    // controls lack a name.
    EXPECT_EQ(test::unnamedControls(analyticsTree), QStringList());
    int charts = 0;
    for (QChartView* view : analytics->findChildren<QChartView*>()) {
        if (view->isVisibleTo(analytics.get())) {
            ++charts;
            EXPECT_FALSE(view->accessibleName().isEmpty()) << view->objectName().toStdString();
            EXPECT_FALSE(view->accessibleDescription().isEmpty()) << view->objectName().toStdString();
        }
    }
    // Guards the loop above, which would pass without checking anything if no chart were visible.
    EXPECT_GE(charts, 4);

    auto comparison = comparisonScreen();
    loadSide(*comparison, &SessionComparisonCubit::loadLeft, u"/logs/a.log"_s);
    loadSide(*comparison, &SessionComparisonCubit::loadRight, u"/logs/b.log"_s);
    settle();
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(comparison.get())), QStringList());
    // Goes through all chart views of the comparison, hidden ones included, and asks for a name
    // only, not for a description.
    for (QChartView* view : comparison->findChildren<QChartView*>()) {
        EXPECT_FALSE(view->accessibleName().isEmpty()) << view->objectName().toStdString();
    }
}

TEST_F(LogAnalyticsScreensTest, Grabs) {
    // Puts real English texts into the pictures. The tests above compare with raw translation
    // keys, so this one has to stay after them.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    const struct {
        int width;
        int height;
        const char* name;
    } sizes[] = {{1280, 720, "1280"}, {500, 900, "500"}};
    for (const auto& size : sizes) {
        auto analytics = analyticsScreen(u"/logs/a.log"_s, size.width);
        // The helper opens each screen 720 high, so the narrow case needs this second resize to
        // reach 900.
        analytics->resize(size.width, size.height);
        settle();
        test::saveGrab(analytics.get(), u"analytics-"_s + QString::fromUtf8(size.name));
        // The two layouts have scroll areas with different names, chosen at the same limit of 600
        // as the layout itself. If the area is not found, the middle and end pictures are left out
        // without a failure.
        if (auto* scroll = analytics->findChild<QScrollArea*>(size.width >= 600 ? u"desktopAnalyticsScroll"_s
                                                                                : u"mobileAnalyticsScroll"_s)) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
            settle();
            test::saveGrab(analytics.get(), u"analytics-"_s + QString::fromUtf8(size.name) + u"-middle"_s);
            // The maximum is read again here, as settling after the first scroll may have changed
            // the height of the content.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            settle();
            test::saveGrab(analytics.get(), u"analytics-"_s + QString::fromUtf8(size.name) + u"-end"_s);
        }
        auto comparison = comparisonScreen(size.width);
        loadSide(*comparison, &SessionComparisonCubit::loadLeft, u"/logs/a.log"_s);
        loadSide(*comparison, &SessionComparisonCubit::loadRight, u"/logs/b.log"_s);
        comparison->resize(size.width, size.height);
        settle();
        test::saveGrab(comparison.get(), u"comparison-"_s + QString::fromUtf8(size.name));
    }
    auto picking = analyticsScreen(u"/logs/a.log"_s);
    LogSourcePickerWidget* picker = openPicker(picking.get(), picking->selectSourceButton());
    ASSERT_NE(picker, nullptr);
    // Ends the opening animation by hand, so the picture shows the sheet in its final position.
    if (BottomSheet* sheet = BottomSheet::topmostIn(picking.get())) {
        sheet->finishAnimation();
    }
    settle();
    test::saveGrab(picking.get(), u"analytics-picker"_s);
    // Closes the sheet and lets its closing run to the end before the screen is destroyed with the
    // test.
    picker->closeButton()->click();
    closeSheets();
}

} // namespace
} // namespace tovrin
