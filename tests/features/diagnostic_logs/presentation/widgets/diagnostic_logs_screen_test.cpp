// The diagnostic logs screen offscreen, in virtual time and with the key-echo catalogue: the live viewer
// (counts, search, chips, order, auto-scroll, jump button, expand, copies, clear), the cards' detail
// screen, the viewer settings sheet, the export sheet and the log files sheet, the banner, and the
// accessible names of the controls. Saves grabs of each new screen.

#include "core/infrastructure/storage/json_preference_store.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/services/desktop_share_sheet.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/presentation/util/progress_animation.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/controls/app_switch.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/breadcrumb_buffer.h"
#include "core/shared/logger/core_logger.h"
#include "core/shared/logger/files/disk_log_file_store.h"
#include "core/shared/logger/files/log_file_context_resolver.h"
#include "core/shared/logger/files/session_log_file_writer.h"
#include "core/shared/logger/outputs/history_log_output.h"
#include "core/shared/logger/outputs/log_history.h"
#include "features/diagnostic_logs/domain/services/diagnostic_logs_preferences.h"
#include "features/diagnostic_logs/presentation/state/export_logs_cubit.h"
#include "features/diagnostic_logs/presentation/state/export_options_cubit.h"
#include "features/diagnostic_logs/presentation/state/log_files_cubit.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_log_card_delegate.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_logs_screen.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_logs_settings_sheet_widget.h"
#include "features/diagnostic_logs/presentation/widgets/export_options_bottom_sheet_component.h"
#include "features/diagnostic_logs/presentation/widgets/log_detail_screen.h"
#include "features/diagnostic_logs/presentation/widgets/log_files_sheet_component.h"
#include "features/diagnostic_logs/presentation/widgets/log_history_list_model.h"
#include "features/diagnostic_logs/presentation/widgets/log_history_view_widget.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/ui_grabs.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Drives the real screen, its sheets, the detail screen and the card delegate through clicks and
// typed keys. The fixture joins one LogHistory to the viewer, the clear action and the logger, and
// replaces the desktop, the clock and the exports with fakes. Time passes only when a test
// advances the FakeScheduler, and draining the event loop lets queued work reach the widgets
// before a check. The toast controller, sheet scheduler and logger are process-wide, so they are
// set for a test and taken back after it. The later tests stand alone and work on real temporary
// folders.
HistoryLogRecord screenRecord(QString message, HistoryLevel level, LogCategory category, int second = 0) {
    HistoryLogRecord record;
    record.message = std::move(message);
    record.level = level;
    // The history has its own, coarser level. Verbose falls through to the last branch and gets
    // debug as its log level.
    record.logLevel = level == HistoryLevel::error     ? LogLevel::error
                      : level == HistoryLevel::warning ? LogLevel::warning
                      : level == HistoryLevel::info    ? LogLevel::info
                                                       : LogLevel::debug;
    record.category = category;
    // Only the second varies, so a test can put its records in order while the rest of the
    // timestamp stays predictable.
    record.time = DateTime::local(2025, 3, 7, 9, 5, second, 42);
    return record;
}

// Answers every export with a file path, or the failure the test sets; can hold the answer until released.
class ScreenTestExportService final : public LogExportService {
public:
    QCoro::Task<FailureOr<ShareResult>> exportCurrentLogs() override { co_return Right(ShareResult::shared); }
    QCoro::Task<FailureOr<QString>> exportWithOptions(LogExportFormat, std::optional<LogLevel>,
                                                      std::optional<std::chrono::microseconds>) override {
        // Counted before the wait, so a test sees that an export has started while it is still
        // held.
        ++calls;
        // Holding means one second of virtual time. The answer is read after it, so a test can
        // still set the outcome while the export is under way.
        if (hold) {
            auto waiting = scheduler->delay(1s);
            co_await std::move(waiting);
        }
        co_return answer;
    }
    // Filled in by SetUp; it has to be there before hold is switched on.
    std::shared_ptr<test::FakeScheduler> scheduler;
    bool hold = false;
    int calls = 0;
    FailureOr<QString> answer = Right(u"/tmp/export.jsonl"_s);
};

// Its members are the outside world of the screen, shared with it through pointers, so a test can
// look at the history, store, clipboard and toasts after acting on the widgets.
class DiagnosticLogsScreenTest : public ::testing::Test {
protected:
    // Runs before a screen exists, since the screen's toasts and sheets go through these
    // process-wide objects.
    void SetUp() override {
        toasts = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
        AppToast::setController(toasts);
        BottomSheetService::setScheduler(scheduler);
        // The logger writes into the same history that the screen shows. Any line logged during a
        // test would become one more record, which is why the tests that count records uninstall
        // the logger first.
        core = std::make_shared<CoreLogger>(
            std::make_shared<HistoryLogOutput>(history), std::make_shared<BreadcrumbBufferImpl>(),
            [] { return std::optional<QString>(u"sess-test"_s); }, scheduler->wallClock(), LogLevel::verbose);
        AppLogger::install(core, nullptr, nullptr);
        exportService->scheduler = scheduler;
    }
    // The screen goes first, while the logger, toasts and scheduler it may use are still in place.
    // The last drain runs what is still queued, so it does not spill over into the next test.
    void TearDown() override {
        screen.reset();
        AppLogger::uninstall();
        AppToast::setController(nullptr);
        BottomSheetService::setScheduler(nullptr);
        test::drainEventLoop();
    }

    // Builds the screen from the fixture's current members, so stored preferences, clock and
    // history have to be prepared before this call. The export options cubit is made once per
    // screen and outlives the single sheets opened from it.
    DiagnosticLogsScreen* makeScreen(std::shared_ptr<const LogSessionContext> context = nullptr) {
        DiagnosticLogsScreen::Dependencies deps;
        deps.history = history;
        deps.exportLogsCubit =
            std::make_shared<ExportLogsCubit>(std::make_shared<ExportDiagnosticLogsWithOptions>(exportService),
                                              std::make_shared<ClearDiagnosticLogs>(history));
        deps.exportOptionsCubit = std::make_shared<ExportOptionsCubit>();
        deps.preferences = preferences;
        deps.desktop = desktop;
        deps.sessionContext = std::move(context);
        // The wall clock of the scheduler, so times shown on the screen don't depend on when the
        // test runs.
        deps.clock = scheduler->wallClock();
        deps.openLogFiles = openLogFiles;
        screen = std::make_unique<DiagnosticLogsScreen>(std::move(deps));
        // A fixed size makes the scroll ranges and the saved grabs comparable between runs.
        screen->resize(480, 800);
        screen->show();
        test::drainEventLoop();
        return screen.get();
    }

    // Valid only after makeScreen, as it reaches through the screen.
    LogHistoryViewWidget* viewer() const { return screen->viewer(); }

    // For records that arrive while the screen is open: the drain lets the viewer take the record
    // in before the next check.
    void add(const HistoryLogRecord& record) {
        history->add(record);
        test::drainEventLoop();
    }

    // No toast gives an empty title, so a missing toast fails the comparison instead of crashing
    // the test.
    QString toastTitle() const { return toasts->current() != nullptr ? toasts->current()->title() : QString(); }
    QString toastMessage() const { return toasts->current() != nullptr ? toasts->current()->message() : QString(); }

    // Declared first because SetUp hands it to the toasts, the sheets, the logger and the export
    // service, and they all have to share one virtual time.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<AppToastController> toasts;
    // The settings test expects this capacity on its slider label, so both have to change
    // together.
    std::shared_ptr<LogHistory> history = std::make_shared<LogHistory>(5000);
    std::shared_ptr<CoreLogger> core;
    std::shared_ptr<InMemoryPreferenceStore> store = std::make_shared<InMemoryPreferenceStore>();
    // Reads through the store above, which is therefore declared before it. Tests write to the
    // store directly to prepare a choice made in an earlier session.
    std::shared_ptr<DiagnosticLogsPreferences> preferences = std::make_shared<DiagnosticLogsPreferences>(store);
    std::shared_ptr<test::FakeDesktopServices> desktop = std::make_shared<test::FakeDesktopServices>();
    std::shared_ptr<ScreenTestExportService> exportService = std::make_shared<ScreenTestExportService>();
    std::function<void(QWidget*)> openLogFiles = [](QWidget*) {};
    std::unique_ptr<DiagnosticLogsScreen> screen;
};

TEST_F(DiagnosticLogsScreenTest, AnEmptyHistoryShowsNoLogsWithoutClearOrJumpButtons) {
    // Without this, a line logged while the screen is built would land in the history and the
    // count would not be 0.
    AppLogger::uninstall();
    makeScreen();
    EXPECT_EQ(viewer()->countLabel()->text(), u"0 diagnosticLogs.logs"_s);
    EXPECT_FALSE(viewer()->emptyState()->isHidden());
    // The list is empty because there is nothing to show, not because of a filter, so there is no
    // filter to clear.
    EXPECT_TRUE(viewer()->clearFiltersButton()->isHidden());
    EXPECT_TRUE(viewer()->jumpButton()->isHidden());
    // No session context: no banner.
    EXPECT_FALSE(screen->banner()->isVisible());
    test::saveGrab(screen.get(), u"diagnostic-logs-empty"_s);
}

TEST_F(DiagnosticLogsScreenTest, ChipsAndSearchAreasGrowAndShrinkOverTwoHundredMilliseconds) {
    AppLogger::uninstall();
    history->add(screenRecord(u"opened db"_s, HistoryLevel::info, LogCategory::database, 1));
    history->add(screenRecord(u"write failed"_s, HistoryLevel::error, LogCategory::database, 2));
    makeScreen();
    struct Case {
        const char* name;
        std::function<void()> toggle;
        RevealSizeArea* area;
    };
    // Both areas run through the same steps. Toggling goes through the viewer, so the test also
    // covers the link between its state and the area.
    const Case cases[] = {
        {"chips", [this] { viewer()->toggleFilters(); }, viewer()->filterArea()},
        {"search", [this] { viewer()->toggleSearch(); }, viewer()->searchArea()},
    };
    for (const Case& c : cases) {
        RevealSizeArea* area = c.area;
        EXPECT_TRUE(area->isHidden()) << c.name;
        // A closed area asks for no height at all; otherwise the layout would keep a gap above the
        // list.
        EXPECT_EQ(area->sizeHint().height(), 0) << c.name;

        c.toggle();
        ProgressAnimation* animation = area->animation();
        ASSERT_EQ(animation->state(), QAbstractAnimation::Running) << c.name;
        EXPECT_EQ(animation->duration(), 200) << c.name;
        EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::InOutCubic) << c.name;
        EXPECT_FALSE(area->isHidden()) << c.name;
        // Held half-way in virtual time, then run to its end.
        animation->pause();
        animation->setCurrentTime(100);
        test::drainEventLoop();
        // Only compared with 0 and the full height: the exact value depends on the easing curve
        // and on the font.
        const int halfWay = area->height();
        animation->setCurrentTime(200);
        test::drainEventLoop();
        // Reaching the duration of 200 ends the animation by itself, though it was paused just
        // before.
        EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped) << c.name;
        // The height of the content is the target, so it is read after the run and not assumed.
        const int full = area->content()->height();
        ASSERT_GT(full, 0) << c.name;
        EXPECT_EQ(area->height(), full) << c.name;
        EXPECT_GT(halfWay, 0) << c.name;
        EXPECT_LT(halfWay, full) << c.name;

        // Shrinking keeps the area on screen until it has no height left, then it takes no space.
        c.toggle();
        ASSERT_EQ(animation->state(), QAbstractAnimation::Running) << c.name;
        EXPECT_FALSE(area->isHidden()) << c.name;
        animation->pause();
        animation->setCurrentTime(100);
        test::drainEventLoop();
        EXPECT_GT(area->height(), 0) << c.name;
        EXPECT_LT(area->height(), full) << c.name;
        animation->setCurrentTime(200);
        test::drainEventLoop();
        EXPECT_TRUE(area->isHidden()) << c.name;
        EXPECT_EQ(area->sizeHint().height(), 0) << c.name;
    }
}

TEST_F(DiagnosticLogsScreenTest, SearchChipsAndCopiesWorkOverTheWholeHistory) {
    AppLogger::uninstall();
    history->add(screenRecord(u"opened db"_s, HistoryLevel::info, LogCategory::database, 1));
    history->add(screenRecord(u"write failed"_s, HistoryLevel::error, LogCategory::database, 2));
    history->add(screenRecord(u"peer lost"_s, HistoryLevel::error, LogCategory::sync, 3));
    history->add(screenRecord(u"tick"_s, HistoryLevel::verbose, LogCategory::general, 4));
    makeScreen();
    // The number next to the key comes from the whole history; no filter is set yet.
    EXPECT_EQ(viewer()->countLabel()->text(), u"4 diagnosticLogs.logs"_s);

    viewer()->toggleSearch();
    // Types real key events, so the way from the field to the model is covered too. The word
    // stands in no message; the two hits come from the level of the records.
    QTest::keyClicks(viewer()->searchField(), u"ERROR"_s);
    EXPECT_EQ(viewer()->model()->filteredCount(), 2);
    EXPECT_TRUE(viewer()->countLabel()->accessibleName().startsWith(u"2 / 4"_s));
    // Removes the query again, so that the next counts come from the chips alone.
    viewer()->setSearchQuery(QString());

    viewer()->toggleFilters();
    // Database leaves two records, error cuts them to one: "write failed". "peer lost" is an error
    // too but belongs to Sync.
    viewer()->toggleCategory(u"Database"_s);
    viewer()->toggleLevel(u"error"_s);
    ASSERT_EQ(viewer()->model()->filteredCount(), 1);
    EXPECT_EQ(viewer()->model()->recordAt(0).message, u"write failed"_s);
    // Chip counts stay totals.
    QStringList chipNames;
    for (const AccentFilterChipWidget* chip : viewer()->levelChips()->chips()) {
        chipNames.append(chip->accessibleName());
    }
    // One record passes, yet the chips still count all four. They stand in the order in which the
    // levels first appear in the history, info before error before verbose, and not by severity.
    EXPECT_EQ(chipNames, (QStringList{u"info, 1"_s, u"error, 2"_s, u"verbose, 1"_s}));
    // Both areas are still growing at this point; finishing them makes the grab show them fully
    // open.
    viewer()->filterArea()->animation()->finish();
    viewer()->searchArea()->animation()->finish();
    test::drainEventLoop();
    test::saveGrab(screen.get(), u"diagnostic-logs-filtered"_s);

    // Filtered copy: text forms, oldest first, each followed by a line break.
    viewer()->toolbarButton(u"copy"_s)->click();
    // Index 1 is "write failed", the only record that passes. The toast's message says that a
    // filtered copy was made.
    EXPECT_EQ(desktop->clipboard, history->records()[1].toText() + u'\n');
    EXPECT_EQ(toastMessage(), u"diagnosticLogs.filteredLogsCopied"_s);
    EXPECT_EQ(toastTitle(), u"copiedToClipboard"_s);
    // Enough virtual time for the toast to leave, so it does not stand over the following steps.
    scheduler->advance(3450ms);
    test::drainEventLoop();

    // Four toggles swap the selection: warning and Sync come on, error and Database go off. The
    // only Sync record is an error, so nothing passes.
    viewer()->toggleLevel(u"warning"_s);
    viewer()->toggleLevel(u"error"_s);
    viewer()->toggleCategory(u"Sync"_s);
    viewer()->toggleCategory(u"Database"_s);
    EXPECT_EQ(viewer()->model()->filteredCount(), 0);
    // Here the list is empty because of the filters, so the way out is offered.
    EXPECT_FALSE(viewer()->clearFiltersButton()->isHidden());
    viewer()->clearFiltersButton()->click();
    // One click drops the chips of both rows, and the four records are back.
    EXPECT_EQ(viewer()->model()->filteredCount(), 4);

    // The same button now copies everything. The viewer shows the newest first by default, but the
    // copy follows the history from the oldest on.
    viewer()->toolbarButton(u"copy"_s)->click();
    QString all;
    for (const HistoryLogRecord& record : history->records()) {
        all += record.toText() + u'\n';
    }
    EXPECT_EQ(desktop->clipboard, all);
}

TEST_F(DiagnosticLogsScreenTest, AutoScrollFollowsPassingRecordsAndTheJumpButtonShowsWhenAway) {
    AppLogger::uninstall();
    // Sixty collapsed cards are more than 800 pixels can hold, which the later check of the scroll
    // range depends on.
    for (int i = 0; i < 60; ++i) {
        history->add(screenRecord(u"record %1"_s.arg(i), HistoryLevel::info, LogCategory::sync, i % 60));
    }
    // Written before the screen is built, so it starts with these choices. Collapsed cards are low
    // and even, and with the oldest first the latest record is at the bottom.
    store->setBool(DiagnosticLogsPreferences::kExpandedKey, false);
    store->setBool(DiagnosticLogsPreferences::kReversedKey, false);
    makeScreen();
    QScrollBar* bar = viewer()->list()->verticalScrollBar();
    viewer()->scrollToLatest();
    test::drainEventLoop();
    // Without a range to scroll, the position checks below would pass without proving anything.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(viewer()->isAtLatest());
    // The arrow points to where the latest record is: downwards in this order.
    EXPECT_EQ(viewer()->jumpButton()->assetPath(), u"assets/icons/chevrons-down.svg"_s);
    test::saveGrab(screen.get(), u"diagnostic-logs-collapsed"_s);

    // A non-passing record does not move the list; a passing one does.
    viewer()->toggleLevel(u"info"_s);
    // All sixty records are info, so the chip leaves the list as it was and the bar still stands
    // at its end.
    const int before = bar->value();
    add(screenRecord(u"hidden"_s, HistoryLevel::error, LogCategory::sync));
    EXPECT_EQ(bar->value(), before);
    add(screenRecord(u"shown"_s, HistoryLevel::info, LogCategory::sync));
    EXPECT_EQ(bar->value(), bar->maximum());
    // The end itself has moved down, so reaching it means that the list did scroll and did not
    // just stay put.
    EXPECT_GT(bar->maximum(), before);
    // The hidden error is left out, so the last visible row is the info record that came after it.
    EXPECT_EQ(viewer()->model()->recordAt(viewer()->model()->filteredCount() - 1).message, u"shown"_s);

    // Scrolled away: the jump button; a new record leaves the list where it is.
    bar->setValue(0);
    test::drainEventLoop();
    EXPECT_FALSE(viewer()->isAtLatest());
    EXPECT_FALSE(viewer()->jumpButton()->isHidden());
    add(screenRecord(u"later"_s, HistoryLevel::info, LogCategory::sync));
    // Someone reading older records must not be pulled away by a new one, even though auto-scroll
    // is on.
    EXPECT_EQ(bar->value(), 0);
    viewer()->jumpButton()->click();
    test::drainEventLoop();
    // The jump reaches the end including the record that arrived in the meantime, and the button
    // hides again.
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(viewer()->jumpButton()->isHidden());
}

TEST_F(DiagnosticLogsScreenTest, NewestFirstPutsTheLatestAtTheTopAndTapsExpandThenOpenTheDetail) {
    AppLogger::uninstall();
    history->add(screenRecord(u"first"_s, HistoryLevel::info, LogCategory::sync, 1));
    history->add(screenRecord(u"second"_s, HistoryLevel::warning, LogCategory::sync, 2));
    // Cards start collapsed, so that the first tap has something to expand.
    store->setBool(DiagnosticLogsPreferences::kExpandedKey, false);
    makeScreen();
    EXPECT_TRUE(viewer()->isReversed());
    // The model's rows are in display order: row 0 is the newest record, though it was added last.
    EXPECT_EQ(viewer()->model()->recordAt(0).message, u"second"_s);
    viewer()->toggleReverse();
    EXPECT_EQ(viewer()->model()->recordAt(0).message, u"first"_s);
    // The toggle is saved at once, not when the screen closes.
    EXPECT_EQ(store->getBool(DiagnosticLogsPreferences::kReversedKey), false);
    EXPECT_EQ(viewer()->toolbarButton(u"order"_s)->assetPath(), u"assets/icons/chevron-down.svg"_s);

    QList<HistoryLogRecord> opened;
    QObject::connect(viewer(), &LogHistoryViewWidget::detailRequested,
                     [&opened](const HistoryLogRecord& record) { opened.append(record); });
    EXPECT_FALSE(viewer()->model()->isExpandedAt(0));
    // A tap has two meanings. On a collapsed card it expands that card and leaves its neighbour
    // alone; on an expanded one it asks for the detail screen.
    viewer()->onItemTap(0);
    EXPECT_TRUE(viewer()->model()->isExpandedAt(0));
    EXPECT_FALSE(viewer()->model()->isExpandedAt(1));
    EXPECT_TRUE(opened.isEmpty());
    // The card has been open since the first tap, so this one emits the request, carrying the
    // record of that row in the current order.
    viewer()->onItemTap(0);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().message, u"first"_s);
    test::drainEventLoop();
    test::saveGrab(screen.get(), u"diagnostic-logs-one-expanded"_s);
}

// The logger stays installed here, unlike in the other tests. The line that clearing logs goes
// into the very history being emptied, so a size of 0 means that this line is gone as well.
TEST_F(DiagnosticLogsScreenTest, ClearingLeavesAnEmptyHistoryWithoutItsOwnRecord) {
    history->add(screenRecord(u"before"_s, HistoryLevel::info, LogCategory::sync));
    makeScreen();
    screen->actions()->clearButton()->click();
    test::drainEventLoop();
    EXPECT_EQ(history->size(), 0);
    EXPECT_EQ(viewer()->countLabel()->text(), u"0 diagnosticLogs.logs"_s);
    EXPECT_EQ(toastTitle(), u"diagnosticLogs.clearSuccess"_s);
}

TEST_F(DiagnosticLogsScreenTest, ExportConfirmsTheOptionsAndDisablesTheActionsWhileItRuns) {
    AppLogger::uninstall();
    makeScreen();
    // Keeps the export running for a second of virtual time, long enough to check the busy state.
    exportService->hold = true;
    screen->actions()->exportButton()->click();
    test::drainEventLoop();
    auto* sheet = screen->findChild<ExportOptionsBottomSheetComponent*>();
    ASSERT_NE(sheet, nullptr);
    // Ends the opening animation, so that the sheet stands in its final place for the grab and the
    // clicks.
    BottomSheet::of(sheet)->finishAnimation();
    // The preselection matches the defaults of ExportOptionsCubit: the 24-hour period, JSON lines
    // and no lowest level.
    EXPECT_EQ(sheet->selectedNames(), (QStringList{u"diagnosticLogs.period.Today"_s, u"diagnosticLogs.format.jsonl"_s,
                                                   u"diagnosticLogs.level.All"_s}));
    test::saveGrab(screen.get(), u"diagnostic-logs-export-sheet"_s);
    // The buttons are found by object name, which is the translation key followed by the option.
    sheet->findChild<QAbstractButton*>(u"diagnosticLogs.period.7 days"_s)->click();
    test::drainEventLoop();
    sheet->findChild<QAbstractButton*>(u"diagnosticLogs.exportConfirm"_s)->click();
    // The export starts only when the sheet has finished closing, so its closing time has to pass
    // before the call is counted.
    scheduler->advance(BottomSheet::kCloseDuration);
    test::drainEventLoop();
    ASSERT_EQ(exportService->calls, 1);
    EXPECT_TRUE(screen->actions()->isBusy());
    EXPECT_FALSE(screen->actions()->clearButton()->isEnabled());
    EXPECT_FALSE(screen->actions()->spinner()->isHidden());
    // Both are tried while the export runs. The count of 1 below shows that a second export can't
    // start on top of the first.
    screen->actions()->exportButton()->click();
    screen->clearLogs();
    test::drainEventLoop();
    EXPECT_EQ(exportService->calls, 1);

    // Still in time, because the service reads its answer after the delay. The held export now
    // ends in a failure.
    exportService->answer = Left(LogExportEmptyFailure(kLogExportEmptyMessage));
    // Releases the held export; the actions become usable again and the toast passes the failure's
    // text on.
    scheduler->advance(1s);
    test::drainEventLoop();
    EXPECT_FALSE(screen->actions()->isBusy());
    EXPECT_EQ(toastTitle(), u"diagnosticLogs.exportFailure"_s);
    EXPECT_EQ(toastMessage(), u"No logs to export"_s);

    // Closing the sheet without a choice exports nothing.
    screen->actions()->exportButton()->click();
    test::drainEventLoop();
    // Looked up again, as the earlier pointer belongs to the sheet that was closed.
    sheet = screen->findChild<ExportOptionsBottomSheetComponent*>();
    ASSERT_NE(sheet, nullptr);
    // The choice made before is still there.
    EXPECT_TRUE(sheet->selectedNames().contains(u"diagnosticLogs.period.7 days"_s));
    sheet->findChild<QAbstractButton*>(u"diagnosticLogs.exportClose"_s)->click();
    scheduler->advance(BottomSheet::kCloseDuration);
    test::drainEventLoop();
    // The count still stands at the first export; time for closing has passed, so a late start
    // would have shown.
    EXPECT_EQ(exportService->calls, 1);
}

TEST_F(DiagnosticLogsScreenTest, TheBannerShowsTheSessionAndCopiesItsReport) {
    AppLogger::uninstall();
    // Holds the session facts that the banner shows as labels; the copy button uses the report
    // text built from the same object.
    auto context = std::make_shared<LogSessionContext>();
    context->sessionId = u"sess-42"_s;
    context->appVersion = u"1.4.2"_s;
    context->buildNumber = u"57"_s;
    context->envFlavor = u"prod"_s;
    context->platform = u"linux"_s;
    context->locale = u"en_GB"_s;
    context->startedAt = DateTime::local(2026, 1, 1, 10, 0, 0);
    // Set before the screen is built. Started at 10:00 and now 11:01 makes 61 minutes, which the
    // banner shows as 1h 1m.
    scheduler->wallClock()->set(DateTime::local(2026, 1, 1, 11, 1, 0));
    makeScreen(context);
    // Version and build number share one label. The session id is not among the labels.
    EXPECT_EQ(screen->banner()->labels(), (QStringList{u"1.4.2 (57)"_s, u"prod"_s, u"linux"_s, u"en_GB"_s,
                                                       u"started 10:00:00"_s, u"\u2191 1h 1m"_s}));
    EXPECT_EQ(screen->banner()->accessibleName(), u"Session info"_s);
    screen->banner()->copyButton()->click();
    EXPECT_EQ(desktop->clipboard, context->toReportString());
    EXPECT_EQ(toastMessage(), u"diagnosticLogs.sessionInfoCopied"_s);
    test::saveGrab(screen.get(), u"diagnostic-logs-banner"_s);
}

TEST_F(DiagnosticLogsScreenTest, ControlsCarryAccessibleNames) {
    AppLogger::uninstall();
    history->add(screenRecord(u"x"_s, HistoryLevel::info, LogCategory::sync));
    makeScreen();
    // Pairs a button's name with the translation key it must announce. The key depends on the
    // state: cards start expanded, so the button offers to collapse them, and without a filter the
    // copy is one of all logs.
    const std::vector<std::pair<QString, QString>> toolbar{
        {u"search"_s, u"diagnosticLogs.showSearch"_s}, {u"filters"_s, u"diagnosticLogs.showFilters"_s},
        {u"order"_s, u"diagnosticLogs.reverseLogs"_s}, {u"expand"_s, u"diagnosticLogs.collapseLogs"_s},
        {u"copy"_s, u"diagnosticLogs.copyAllLogs"_s},  {u"settings"_s, u"diagnosticLogs.settings"_s}};
    for (const auto& [name, key] : toolbar) {
        SvgIconButton* button = viewer()->toolbarButton(name);
        EXPECT_EQ(button->accessibleName(), key) << name.toStdString();
        EXPECT_EQ(button->toolTip(), key) << name.toStdString();
        // Tab has to reach each button, or someone without a mouse could not use the toolbar.
        EXPECT_NE(button->focusPolicy() & Qt::TabFocus, 0) << name.toStdString();
    }
    EXPECT_EQ(screen->actions()->clearButton()->accessibleName(), u"diagnosticLogs.clear"_s);
    EXPECT_EQ(screen->actions()->exportButton()->accessibleName(), u"diagnosticLogs.export"_s);
    EXPECT_EQ(screen->actions()->moreButton()->accessibleName(), u"diagnosticLogs.more"_s);
    EXPECT_EQ(screen->backButton()->accessibleName(), u"back"_s);
    viewer()->toggleFilters();
    // One record gives one category chip, and its name carries the count, so a screen reader gets
    // what the eye sees.
    ASSERT_EQ(viewer()->categoryChips()->chips().size(), 1);
    EXPECT_EQ(viewer()->categoryChips()->chips().first()->accessibleName(), u"Sync, 1"_s);
    QStringList items;
    for (const QAction* action : screen->actions()->moreMenu()->actions()) {
        items.append(action->text());
    }
    // The order of the menu entries is part of the check.
    EXPECT_EQ(items, (QStringList{u"diagnosticLogs.analytics.title"_s, u"diagnosticLogs.comparison.compareSessions"_s,
                                  u"diagnosticLogs.logFiles"_s}));
}

TEST_F(DiagnosticLogsScreenTest, SettingsSheetShowsTheCapacityAndLoweringItTrimsTheHistory) {
    AppLogger::uninstall();
    // Well below the capacity of 5000, so that lowering it is what drops records.
    for (int i = 0; i < 250; ++i) {
        history->add(screenRecord(QString::number(i), HistoryLevel::info, LogCategory::sync));
    }
    makeScreen();
    viewer()->toolbarButton(u"settings"_s)->click();
    test::drainEventLoop();
    auto* sheet = screen->findChild<DiagnosticLogsSettingsSheetWidget*>();
    ASSERT_NE(sheet, nullptr);
    // The sheet is still sliding in; ending that gives it its final layout for the grab.
    BottomSheet::of(sheet)->finishAnimation();
    EXPECT_EQ(sheet->sliderValue()->text(), u"5000"_s);
    // The slider and switches need a name of their own, as a screen reader does not connect them
    // with a label beside them by itself.
    EXPECT_EQ(sheet->slider()->accessibleName(), u"Max history"_s);
    EXPECT_EQ(sheet->reversedSwitch()->accessibleName(), u"Newest first"_s);
    EXPECT_EQ(sheet->expandedSwitch()->accessibleName(), u"Expand all"_s);
    EXPECT_EQ(sheet->autoScrollSwitch()->accessibleName(), u"Auto-scroll"_s);
    test::saveGrab(screen.get(), u"diagnostic-logs-settings"_s);
    // The lowest setting is 100. The capacity changes with the slider, without a button to
    // confirm.
    sheet->slider()->setValue(sheet->slider()->minimum());
    EXPECT_EQ(sheet->sliderValue()->text(), u"100"_s);
    EXPECT_EQ(history->capacity(), 100);
    ASSERT_EQ(history->size(), 100);
    // Of 250 records the newest 100 stay, so the first one left is number 150.
    EXPECT_EQ(history->records().first().message, u"150"_s);

    // A switch acts on the open viewer and on the stored preference together.
    sheet->expandedSwitch()->click();
    EXPECT_FALSE(viewer()->isExpanded());
    EXPECT_EQ(store->getBool(DiagnosticLogsPreferences::kExpandedKey), false);

    BottomSheet::of(sheet)->dismiss();
    scheduler->advance(BottomSheet::kCloseDuration);
    test::drainEventLoop();
    viewer()->toolbarButton(u"settings"_s)->click();
    test::drainEventLoop();
    sheet = nullptr;
    // The sheet dismissed before may still hang in the widget tree, so findChild could return it.
    // Only the one that is not closing is the new sheet.
    for (DiagnosticLogsSettingsSheetWidget* open : screen->findChildren<DiagnosticLogsSettingsSheetWidget*>()) {
        if (!BottomSheet::of(open)->isClosing()) {
            sheet = open;
        }
    }
    ASSERT_NE(sheet, nullptr);
    // The second sheet starts from the current capacity and preference, not from the defaults.
    EXPECT_EQ(sheet->sliderValue()->text(), u"100"_s);
    EXPECT_FALSE(sheet->expandedSwitch()->value());
}

TEST(LogDetailScreenTest, ShowsOnlyTheBlocksTheRecordHasAndCopiesItsTextForm) {
    auto scheduler = std::make_shared<test::FakeScheduler>();
    auto toasts = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
    AppToast::setController(toasts);
    auto desktop = std::make_shared<test::FakeDesktopServices>();
    LogHistoryViewTheme theme;
    theme.textColor = Qt::black;
    theme.cardColor = Qt::white;
    theme.backgroundColor = QColor(0xF4, 0xF4, 0xF6);
    // Database and error are left out, so the category further down has no colour of its own to
    // use. Debug and verbose differ, to show which one the level field takes.
    theme.colors = {{u"debug"_s, Qt::darkGray}, {u"verbose"_s, Qt::lightGray}};

    HistoryLogRecord bare = screenRecord(u"plain"_s, HistoryLevel::verbose, LogCategory::sync, 3);
    // Tag and stack trace are set but hold no text; the screen must treat them like absent ones
    // and leave their blocks out.
    bare.tag = QString();
    bare.stackTrace = QString();
    {
        LogDetailScreen detail(bare, theme, desktop);
        EXPECT_EQ(detail.field(u"diagnosticLogs.timestamp"_s)->text(), u"2025-03-07 09:05:03.042"_s);
        // A block that is left out has no field at all, so the lookup gives null and not an empty
        // label.
        EXPECT_EQ(detail.field(u"diagnosticLogs.source"_s), nullptr);
        EXPECT_EQ(detail.field(u"diagnosticLogs.stackTrace"_s), nullptr);
        EXPECT_EQ(detail.field(u"diagnosticLogs.exception"_s), nullptr);
        // The level of a verbose record takes the debug colour here too, the same rule as in the
        // list.
        EXPECT_EQ(detail.field(u"diagnosticLogs.level"_s)->palette().color(QPalette::WindowText), QColor(Qt::darkGray));
        // The raw block is there even for a record with nothing optional.
        EXPECT_NE(detail.field(u"diagnosticLogs.raw"_s), nullptr);
    }
    HistoryLogRecord full = screenRecord(u"query ran"_s, HistoryLevel::error, LogCategory::database, 3);
    full.tag = u"Repo"_s;
    // The two keys differ only in case, which shows that the monospace rule minds it. The duration
    // is text on purpose: it is still read as a number, and 2500 ms show as 2.5s.
    full.data = Json{{"sql", "SELECT 1"}, {"SQL", "x"}, {"duration_ms", "2500"}};
    full.error = u"boom"_s;
    full.stackTrace = u"#0 main"_s;
    LogDetailScreen detail(full, theme, desktop);
    detail.resize(420, 900);
    EXPECT_EQ(detail.field(u"diagnosticLogs.source"_s)->text(), u"Repo"_s);
    EXPECT_EQ(detail.field(u"diagnosticLogs.data.duration_ms"_s)->text(), u"2.5s"_s);
    EXPECT_TRUE(detail.field(u"diagnosticLogs.data.sql"_s)->property("monospace").toBool());
    EXPECT_FALSE(detail.field(u"diagnosticLogs.data.SQL"_s)->property("monospace").toBool());
    EXPECT_EQ(detail.field(u"diagnosticLogs.stackTrace"_s)->text(), u"#0 main"_s);
    // An unknown category is grey.
    EXPECT_EQ(detail.field(u"diagnosticLogs.category"_s)->palette().color(QPalette::WindowText), QColor(Qt::gray));
    detail.copyButton()->click();
    // The copy is the record's own text form, the same one that the list copies.
    EXPECT_EQ(desktop->clipboard, full.toText());
    ASSERT_NE(toasts->current(), nullptr);
    EXPECT_EQ(toasts->current()->message(), u"diagnosticLogs.copiedToClipboard"_s);
    EXPECT_EQ(detail.backButton()->accessibleName(), u"back"_s);
    detail.show();
    test::saveGrab(&detail, u"log-detail"_s);
    // The controller is process-wide; taking it back keeps later tests from showing toasts on this
    // one.
    AppToast::setController(nullptr);
    test::drainEventLoop();
}

// The log files sheet over a real folder and the desktop share stand-in's fake.
class ScreenTestShareSheet final : public ShareSheet {
public:
    QCoro::Task<ShareResult> shareFiles(QStringList paths, QString) override {
        shares.append(paths);
        co_return ShareResult::shared;
    }
    QList<QStringList> shares;
};

// Works on a real folder and reads it anew for each listing, so the sheet's reload after a
// deletion sees what is on disk. Names in reverse order stand for newest first.
class ScreenTestFileStore final : public LogFileStore {
public:
    explicit ScreenTestFileStore(QString folder) : m_folder(std::move(folder)) {}
    QString resolveDirectory() override { return m_folder; }
    QList<LogFileMetadata> listFiles() override {
        QList<LogFileMetadata> files;
        const QDir dir(m_folder);
        for (const QString& name : dir.entryList({u"*.log"_s}, QDir::Files, QDir::Name | QDir::Reversed)) {
            files.append(LogFileMetadata{dir.filePath(name), name, DateTime::local(2026, 2, 3, 4, 5),
                                         QFileInfo(dir.filePath(name)).size()});
        }
        return files;
    }
    std::optional<LogFileMetadata> latest() override {
        const auto files = listFiles();
        return files.isEmpty() ? std::nullopt : std::optional(files.first());
    }
    // False only when the file is there and can't be removed; a missing one has already reached
    // the wanted result.
    bool deleteFile(const QString& path) override { return !QFile::exists(path) || QFile::remove(path); }
    int deleteAll() override {
        int n = 0;
        for (const auto& file : listFiles()) {
            // Only removals that worked are counted, and this number ends up in the toast.
            n += QFile::remove(file.path) ? 1 : 0;
        }
        return n;
    }
    QStringList applyRetention() override { return {}; }

private:
    QString m_folder;
};

TEST(LogFilesSheetTest, DeleteOneDeleteAllAskingFirstAndShareAll) {
    auto scheduler = std::make_shared<test::FakeScheduler>();
    auto toasts = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
    AppToast::setController(toasts);
    QTemporaryDir folder;
    for (const QString& name : {u"a.log"_s, u"b.log"_s, u"c.log"_s}) {
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One file is larger, so that the grab shows both size formats: 1536 bytes are 1.5 KB, 10
        // bytes stay in bytes.
        file.write(QByteArray(name == u"c.log"_s ? 1536 : 10, 'x'));
    }
    auto store = std::make_shared<ScreenTestFileStore>(folder.path());
    auto share = std::make_shared<ScreenTestShareSheet>();
    auto cubit = std::make_shared<LogFilesCubit>(
        LogFilesCubit::Dependencies{std::make_shared<GetLogFiles>(store), std::make_shared<DeleteLogFile>(store),
                                    std::make_shared<DeleteAllLogFiles>(store, nullptr), share});
    // The confirmation callback holds this and the counter by reference, so the test changes the
    // reply between two clicks. Both are declared before the window and so outlive the sheet
    // inside it.
    bool answer = false;
    int asked = 0;
    QWidget window;
    window.resize(480, 600);
    // The window is the Qt parent and deletes the sheet, so the test does not. The callback stands
    // in for the question asked before deleting everything.
    auto* sheet = new LogFilesSheetComponent(
        cubit,
        [&](QWidget*) -> QCoro::Task<bool> {
            ++asked;
            co_return answer;
        },
        &window);
    sheet->resize(480, 500);
    window.show();
    // The sheet follows the cubit, so loading there is enough to fill its rows.
    test::await(cubit->loadFiles());
    test::drainEventLoop();
    EXPECT_EQ(sheet->shownFileNames(), (QStringList{u"c.log"_s, u"b.log"_s, u"a.log"_s}));
    EXPECT_TRUE(sheet->shareAllButton()->isEnabled());
    test::saveGrab(sheet, u"log-files-sheet"_s);
    // The file name is part of the button's name; otherwise all rows would announce the same
    // words.
    EXPECT_EQ(sheet->rowButton(u"b.log"_s, u"delete"_s)->accessibleName(), u"diagnosticLogs.deleteFile, b.log"_s);

    sheet->rowButton(u"b.log"_s, u"delete"_s)->click();
    test::drainEventLoop();
    ASSERT_NE(toasts->current(), nullptr);
    EXPECT_EQ(toasts->current()->title(), u"diagnosticLogs.deleteSuccess"_s);
    // The toast names the file, and the row is gone without another load by the test.
    EXPECT_EQ(toasts->current()->message(), u"b.log"_s);
    EXPECT_EQ(sheet->shownFileNames(), (QStringList{u"c.log"_s, u"a.log"_s}));

    sheet->shareAllButton()->click();
    test::drainEventLoop();
    ASSERT_EQ(share->shares.size(), 1);
    // One share with the two files that are left, not one for each file.
    EXPECT_EQ(share->shares[0].size(), 2);

    sheet->deleteAllButton()->click();
    test::drainEventLoop();
    // A single question so far, so deleting b.log went ahead without one. The answer was no, and
    // both files are still listed.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(sheet->shownFileNames().size(), 2);
    answer = true;
    sheet->deleteAllButton()->click();
    test::drainEventLoop();
    EXPECT_EQ(toasts->current()->title(), u"diagnosticLogs.deleteAllSuccess"_s);
    // The message is the number of files deleted: the two that were left of three.
    EXPECT_EQ(toasts->current()->message(), u"2"_s);
    EXPECT_TRUE(sheet->shownFileNames().isEmpty());
    EXPECT_NE(sheet->findChild<QLabel*>(u"diagnosticLogs.noFiles"_s), nullptr);
    // With nothing to act on, both buttons for all files are switched off.
    EXPECT_FALSE(sheet->shareAllButton()->isEnabled());
    EXPECT_FALSE(sheet->deleteAllButton()->isEnabled());
    // Lets the toast run out its time, so that none is left when the controller is taken away.
    scheduler->advance(3450ms);
    test::drainEventLoop();
    EXPECT_EQ(toasts->current(), nullptr);
    AppToast::setController(nullptr);
    test::drainEventLoop();
}

// Gives fixed facts for the writer's files, so the test does not depend on the machine it runs on.
class VanishTestContextResolver final : public LogFileContextResolver {
public:
    LogFileContext resolve() override { return LogFileContext{u"1.0.0+1"_s, u"PC"_s, u"linux"_s}; }
};

// The log folder goes (a user cleaning up, another tool) while the sheet shows its files: nothing fails,
// the deletion of a file already gone counts as done, the list reloads empty, and the writer starts a new
// file in a new folder at its next line.
TEST(LogFilesSheetTest, AFolderThatVanishesWhileTheSheetIsOpenReloadsEmptyAndTheWriterStartsANewFile) {
    auto scheduler = std::make_shared<test::FakeScheduler>();
    auto toasts = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
    AppToast::setController(toasts);
    QTemporaryDir base;
    // A subfolder, so that the log folder can be removed as a whole while the temporary folder
    // around it stays for the new one.
    const QString folder = QDir(base.path()).filePath(u"diagnostic_logs"_s);
    // Store and writer work on the same folder but are separate objects. The store sees a line
    // only when the writer has put it on disk.
    auto store = std::make_shared<DiskLogFileStore>(folder, scheduler->wallClock());
    auto writer = std::make_shared<SessionLogFileWriter>(folder, std::make_shared<VanishTestContextResolver>(),
                                                         scheduler, scheduler->wallClock());
    test::await(writer->open());
    LogEntry line;
    line.message = u"before"_s;
    writer->write(line);
    // Writing alone is not enough: the flush is awaited so that the file is there before the sheet
    // lists it.
    test::await(writer->flush());
    const QString firstName = QFileInfo(*writer->currentFilePath()).fileName();

    // Here the deletion of all files gets the writer as well, as one of the files is the session's
    // current one.
    auto cubit = std::make_shared<LogFilesCubit>(LogFilesCubit::Dependencies{
        std::make_shared<GetLogFiles>(store), std::make_shared<DeleteLogFile>(store),
        std::make_shared<DeleteAllLogFiles>(store, writer), std::make_shared<ScreenTestShareSheet>()});
    QWidget window;
    window.resize(480, 600);
    auto* sheet = new LogFilesSheetComponent(
        cubit, [](QWidget*) -> QCoro::Task<bool> { co_return true; }, &window);
    sheet->resize(480, 500);
    window.show();
    test::await(cubit->loadFiles());
    test::drainEventLoop();
    // Makes sure that the sheet shows the file before the folder goes; the click below needs its
    // row.
    ASSERT_EQ(sheet->shownFileNames(), QStringList{firstName});

    ASSERT_TRUE(QDir(folder).removeRecursively());

    // The row of the vanished file: deleted, the list reloaded empty.
    sheet->rowButton(firstName, u"delete"_s)->click();
    test::drainEventLoop();
    ASSERT_NE(toasts->current(), nullptr);
    EXPECT_EQ(toasts->current()->title(), u"diagnosticLogs.deleteSuccess"_s);
    EXPECT_EQ(toasts->current()->message(), firstName);
    EXPECT_TRUE(sheet->shownFileNames().isEmpty());
    EXPECT_NE(sheet->findChild<QLabel*>(u"diagnosticLogs.noFiles"_s), nullptr);
    // A missing folder is an empty list and not an error, so the error label must not appear.
    EXPECT_EQ(sheet->findChild<QLabel*>(u"diagnosticLogs.logFilesError"_s), nullptr);
    EXPECT_FALSE(sheet->deleteAllButton()->isEnabled());

    // The writer's next line goes to a new file, which a reload lists.
    line.message = u"after"_s;
    // The writer has to notice by itself that its file and folder are gone; nothing in the test
    // tells it.
    writer->write(line);
    test::await(writer->flush());
    ASSERT_TRUE(writer->currentFilePath().has_value());
    EXPECT_TRUE(QFileInfo::exists(*writer->currentFilePath()));
    // Reads the file itself, as a path that exists would not prove that the line arrived.
    EXPECT_TRUE(test::readFileBytes(*writer->currentFilePath()).contains("after"));
    // The sheet does not watch the folder, so the new file appears only with this load.
    test::await(cubit->loadFiles());
    test::drainEventLoop();
    EXPECT_EQ(sheet->shownFileNames(), QStringList{QFileInfo(*writer->currentFilePath()).fileName()});

    // Closed before the temporary folder is removed at the end of the test, so that no file is
    // left open in it.
    test::await(writer->close());
    scheduler->advance(3450ms);
    test::drainEventLoop();
    AppToast::setController(nullptr);
    test::drainEventLoop();
}

// Uses the real DesktopShareSheet with its two dialogs replaced by callbacks that count their
// calls.
TEST(LogFilesShareAllTest, SeveralFilesAskOnceForAFolderAndATakenNameGetsANumber) {
    QTemporaryDir source;
    QTemporaryDir target;
    QStringList paths;
    for (const QString& name : {u"a.log"_s, u"b.log"_s, u"c.log"_s}) {
        QFile file(QDir(source.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Each file holds its own name, so the three differ in content.
        file.write(name.toUtf8());
        paths.append(file.fileName());
    }
    // Takes one of the names in the target folder beforehand, with content that can be recognised
    // afterwards.
    QFile taken(QDir(target.path()).filePath(u"b.log"_s));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("keep");
    taken.close();
    int folderQuestions = 0;
    int fileQuestions = 0;
    // Returned by the folder callback by reference, so that the second share can give another
    // reply.
    QString answer = target.path();
    DesktopShareSheet sheet(
        nullptr,
        [&](QWidget*, const QString&, const QString&) {
            ++fileQuestions;
            return QString();
        },
        [&](QWidget*, const QString&, const QString&) {
            ++folderQuestions;
            return answer;
        });
    EXPECT_EQ(test::await(sheet.shareFiles(paths, u"subject"_s)), ShareResult::shared);
    EXPECT_EQ(folderQuestions, 1);
    // Several files ask for a folder once; the question for a single file's name is not used.
    EXPECT_EQ(fileQuestions, 0);
    const QDir out(target.path());
    // The number goes before the extension, so the copy is still a log file. The space sorts
    // before the dot, which puts the numbered name first.
    EXPECT_EQ(out.entryList(QDir::Files, QDir::Name),
              (QStringList{u"a.log"_s, u"b (2).log"_s, u"b.log"_s, u"c.log"_s}));
    // The file that was there keeps its content; the shared one went beside it.
    QFile kept(out.filePath(u"b.log"_s));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));

    // Plays a folder dialog closed without a choice: nothing was shared, so the result is a
    // dismissal and not a success.
    answer.clear();
    EXPECT_EQ(test::await(sheet.shareFiles(paths, u"subject"_s)), ShareResult::dismissed);
}

} // namespace
} // namespace tovrin

namespace tovrin {
namespace {

// An expanded card's height is measured once per record and width, then kept with the record: a narrower
// list wraps the message into more lines, and going back gives the first height again.
TEST(DiagnosticLogCardDelegateTest, AnExpandedCardsKeptHeightFollowsTheWidth) {
    LogHistoryListModel model{LogHistoryViewTheme{}};
    QString longMessage;
    // Forty words are wide enough to need more lines at 300 pixels than at 900, which the
    // comparison depends on.
    for (int i = 0; i < 40; ++i) {
        longMessage += u"word%1 "_s.arg(i);
    }
    model.resetRecords({screenRecord(longMessage, HistoryLevel::warning, LogCategory::sync, 1)});
    // The list starts with expanded cards. A collapsed one would not measure the whole message,
    // and the heights could be equal.
    ASSERT_TRUE(model.isExpandedAt(0));
    DiagnosticLogCardDelegate delegate{LogHistoryViewTheme{}};
    QStyleOptionViewItem option;
    const QModelIndex index = model.index(0);
    // The width is what matters; the height of 10 only fills the rectangle and is not the expected
    // result.
    option.rect = QRect(0, 0, 900, 10);
    const int wide = delegate.sizeHint(option, index).height();
    option.rect = QRect(0, 0, 300, 10);
    const int narrow = delegate.sizeHint(option, index).height();
    // Fails if the height kept for 900 were reused for 300, which would cut off the wrapped text.
    EXPECT_GT(narrow, wide);
    option.rect = QRect(0, 0, 900, 10);
    EXPECT_EQ(delegate.sizeHint(option, index).height(), wide);
    // A fresh delegate measuring from scratch agrees with the kept value.
    DiagnosticLogCardDelegate fresh{LogHistoryViewTheme{}};
    LogHistoryListModel other{LogHistoryViewTheme{}};
    other.resetRecords({screenRecord(longMessage, HistoryLevel::warning, LogCategory::sync, 1)});
    // The second model has its own record with no height kept yet, so this one is measured anew.
    // Only equal values show that the kept height is right and not just stable.
    EXPECT_EQ(fresh.sizeHint(option, other.index(0)).height(), wide);
}

} // namespace
} // namespace tovrin
