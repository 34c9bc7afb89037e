// The viewer's pure rules (filter, chips, value formats, sizes, uptime), its preferences, the history's
// capacity, and the export and log-file state holders with their log lines.

#include "core/infrastructure/storage/json_preference_store.h"
#include "core/presentation/state/log_history_view_theme.h"
#include "core/shared/logger/outputs/log_history.h"
#include "features/diagnostic_logs/domain/services/diagnostic_logs_preferences.h"
#include "features/diagnostic_logs/presentation/state/export_logs_cubit.h"
#include "features/diagnostic_logs/presentation/state/export_options_cubit.h"
#include "features/diagnostic_logs/presentation/state/log_files_cubit.h"
#include "features/diagnostic_logs/presentation/state/log_viewer_helpers.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Checks the rules behind the log viewer without showing a widget, then the state holders for
// export options, exports and log files. The rule tests build records with viewerRecord and
// compare the plain results of filtering, chip counting and formatting. The cubit tests hand in
// small fakes for the export service, file store and share sheet, await a call, and compare the
// emitted states and the log lines that LogCapture caught. The file tests work on real files in a
// temporary folder, so a deletion shows up in the next listing.
HistoryLogRecord viewerRecord(QString message, HistoryLevel level, LogCategory category,
                              std::optional<QString> tag = std::nullopt) {
    HistoryLogRecord record;
    record.message = std::move(message);
    record.level = level;
    record.category = category;
    record.tag = std::move(tag);
    record.time = DateTime::local(2025, 3, 7, 9, 5, 3, 42);
    return record;
}

// Leaves out the Sync category on purpose: the chip test needs a label without an entry to see the
// grey fallback. Verbose and debug have different colours, so a test can tell which of the two a
// function picked.
LogHistoryViewTheme viewerTheme() {
    LogHistoryViewTheme theme;
    theme.textColor = Qt::black;
    theme.colors = {{u"error"_s, Qt::red},         {u"warning"_s, QColor(0xEF, 0x6C, 0x00)},
                    {u"info"_s, Qt::blue},         {u"debug"_s, Qt::darkGray},
                    {u"verbose"_s, Qt::lightGray}, {u"Database"_s, Qt::cyan}};
    return theme;
}

// Each case puts the word into one part of the record only, so a part dropped from the search
// fails under its own label. The level is info except in the level case, because a level named
// error would match by itself.
TEST(LogViewerRulesTest, AQueryInCapitalsMatchesEveryPartOfTheTextForm) {
    struct Case {
        const char* label;
        HistoryLogRecord record;
    };
    HistoryLogRecord inData = viewerRecord(u"plain"_s, HistoryLevel::info, LogCategory::sync);
    // The match sits in the value, not in the key, so the search has to read the data as text.
    inData.data = Json{{"reason", "an Error here"}};
    HistoryLogRecord inException = viewerRecord(u"plain"_s, HistoryLevel::info, LogCategory::sync);
    inException.error = u"error: disk"_s;
    HistoryLogRecord inTrace = viewerRecord(u"plain"_s, HistoryLevel::info, LogCategory::sync);
    inTrace.stackTrace = u"at errorHandler()"_s;
    const std::vector<Case> cases{
        {"level", viewerRecord(u"plain"_s, HistoryLevel::error, LogCategory::sync)},
        {"message", viewerRecord(u"an ErRoR happened"_s, HistoryLevel::info, LogCategory::sync)},
        {"tag", viewerRecord(u"plain"_s, HistoryLevel::info, LogCategory::sync, u"ErrorTag"_s)},
        {"data line", inData},
        {"exception", inException},
        {"stack trace", inTrace},
    };
    for (const Case& c : cases) {
        // Empty chip sets restrict nothing, which leaves the query alone to decide.
        EXPECT_EQ(filterLogs({c.record}, u"ERROR"_s, {}, {}).size(), 1) << c.label;
    }
    // The counter-check: the same plain info record without the word does not match, so the hits
    // above come from the one part that differs.
    EXPECT_TRUE(
        filterLogs({viewerRecord(u"plain"_s, HistoryLevel::info, LogCategory::sync)}, u"ERROR"_s, {}, {}).isEmpty());
}

// Chips of the two rows are joined with "and". Of the four records, a is Database and error and
// passes, b fails on its level, c on its category, and d on both.
TEST(LogViewerRulesTest, ChipsOfBothRowsMustHoldAndCountsStayTotals) {
    const QList<HistoryLogRecord> records{viewerRecord(u"a"_s, HistoryLevel::error, LogCategory::database),
                                          viewerRecord(u"b"_s, HistoryLevel::info, LogCategory::database),
                                          viewerRecord(u"c"_s, HistoryLevel::error, LogCategory::sync),
                                          viewerRecord(u"d"_s, HistoryLevel::verbose, LogCategory::general)};
    const auto passing = filterLogs(records, QString(), {u"Database"_s}, {u"error"_s});
    ASSERT_EQ(passing.size(), 1);
    EXPECT_EQ(passing.first().message, u"a"_s);

    // Counts are taken over the four records, not over the one that passed the filter: error
    // appears twice, info and verbose once each. Warning and debug have a colour in the theme but
    // no record, so they get no chip.
    const ChipMap levels = buildLevelMap(records, viewerTheme());
    ASSERT_EQ(levels.size(), 3);
    EXPECT_EQ(levels[0], (ChipEntry{u"error"_s, 2, QColor(Qt::red)}));
    EXPECT_EQ(levels[1], (ChipEntry{u"info"_s, 1, QColor(Qt::blue)}));
    EXPECT_EQ(levels[2], (ChipEntry{u"verbose"_s, 1, QColor(Qt::lightGray)}));
    const ChipMap categories = buildCategoryMap(records, viewerTheme());
    ASSERT_EQ(categories.size(), 3);
    EXPECT_EQ(categories[0], (ChipEntry{u"Database"_s, 2, QColor(Qt::cyan)}));
    // A label without a colour of its own is grey.
    EXPECT_EQ(categories[1], (ChipEntry{u"Sync"_s, 1, QColor(Qt::gray)}));
}

// A verbose record is drawn in the colour of the debug entry, dark grey, and not in the light grey
// that its own chip has in the test above. Changing one of the two must not change the other
// unnoticed.
TEST(LogViewerRulesTest, LevelColourAndValueFormats) {
    const LogHistoryViewTheme theme = viewerTheme();
    EXPECT_EQ(logLevelColor(viewerRecord(u"v"_s, HistoryLevel::verbose, LogCategory::sync), theme),
              QColor(Qt::darkGray));
    EXPECT_EQ(logLevelColor(viewerRecord(u"w"_s, HistoryLevel::warning, LogCategory::sync), theme),
              QColor(0xEF, 0x6C, 0x00));

    struct Case {
        QString key;
        std::optional<Json> value;
        QString expected;
    };
    // Keys that stand for milliseconds turn their value into a duration. Text holding a number is
    // parsed, so "2500" becomes 2500 / 1000 = 2.5s. The switch to seconds includes 1000 itself,
    // while 250 stays in milliseconds. Text that is no number passes unchanged, a missing value
    // prints as null, and under another key 2500 stays a bare number.
    const std::vector<Case> cases{
        {u"duration_ms"_s, Json("2500"), u"2.5s"_s}, {u"duration_ms"_s, Json(1000), u"1.0s"_s},
        {u"latencyMs"_s, Json(250), u"250ms"_s},     {u"duration_ms"_s, Json("abc"), u"abc"_s},
        {u"duration_ms"_s, std::nullopt, u"null"_s}, {u"other"_s, Json(2500), u"2500"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatLogValue(c.key, c.value), c.expected) << c.key.toStdString();
    }
    // The key is compared with its case: sql is set in monospace, SQL is not.
    EXPECT_TRUE(isMonospaceKey(u"sql"_s));
    EXPECT_TRUE(isMonospaceKey(u"stackTrace"_s));
    EXPECT_FALSE(isMonospaceKey(u"SQL"_s));
    // Parts are padded to a fixed width, so 42 milliseconds read as .042 and not as .42, which
    // would be 420.
    EXPECT_EQ(fullLogTimestamp(DateTime::local(2025, 3, 7, 9, 5, 3, 42)), u"2025-03-07 09:05:03.042"_s);
    EXPECT_EQ(shortLogTime(DateTime::local(2025, 3, 7, 9, 5, 3, 42)), u"09:05:03"_s);
}

TEST(LogViewerRulesTest, SizesAndUptimes) {
    // Steps are 1024, and the unit is chosen before rounding. With 1048575 bytes, one short of a
    // megabyte, the value is 1023.999 KB; it prints as 1024.0 KB and does not move up to 1.0 MB.
    const std::vector<std::pair<qint64, QString>> sizes{
        {0, u"0 B"_s},       {1023, u"1023 B"_s},       {1024, u"1.0 KB"_s},
        {1536, u"1.5 KB"_s}, {1048575, u"1024.0 KB"_s}, {5 * 1048576, u"5.0 MB"_s}};
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(formatLogFileSize(bytes), text) << bytes;
    }
    // At most two units are shown, and the rest is cut off, not rounded: 2 h 3 min 59 s stays at
    // 2h 3m. At 61 minutes the hour is carried over, giving 1h 1m.
    const std::vector<std::pair<std::chrono::milliseconds, QString>> uptimes{
        {59s, u"59s"_s}, {5min + 7s, u"5m 7s"_s}, {61min, u"1h 1m"_s}, {2h + 3min + 59s, u"2h 3m"_s}};
    for (const auto& [elapsed, text] : uptimes) {
        EXPECT_EQ(formatLogUptime(elapsed), text) << text.toStdString();
    }
}

TEST(DiagnosticLogsPreferencesTest, AnEmptyStoreGivesTrueAndAFlagSetToFalseReadsBack) {
    auto store = std::make_shared<InMemoryPreferenceStore>();
    DiagnosticLogsPreferences preferences(store);
    EXPECT_TRUE(preferences.isReversed());
    EXPECT_TRUE(preferences.isExpanded());
    EXPECT_TRUE(preferences.isAutoScrollEnabled());
    EXPECT_TRUE(preferences.setExpanded(false));
    EXPECT_FALSE(preferences.isExpanded());
    // Reads the raw key next to the typed getter. The key is the name under which a user's choice
    // is saved, so renaming it would lose that choice.
    EXPECT_EQ(store->getBool(u"diagnostic_logs_expanded"_s), false);
    // Writing one flag leaves the others at their default.
    EXPECT_TRUE(preferences.isReversed());
}

// The 300 records fit into 5000, so nothing is dropped until the capacity falls. The trim then
// takes 200 from the old end and leaves 200 to 299.
TEST(LogHistoryCapacityTest, LoweringTheCapacityKeepsTheNewestAtOnce) {
    LogHistory history(5000);
    for (int i = 0; i < 300; ++i) {
        history.add(viewerRecord(QString::number(i), HistoryLevel::info, LogCategory::sync));
    }
    // The size is checked with no further add in between, so the trim has to happen inside this
    // call and not at the next record.
    history.setCapacity(100);
    EXPECT_EQ(history.capacity(), 100);
    ASSERT_EQ(history.size(), 100);
    EXPECT_EQ(history.records().first().message, u"200"_s);
    EXPECT_EQ(history.records().last().message, u"299"_s);
}

// Answers exports as the test says and records what it was asked.
class ViewerStateExportService final : public LogExportService {
public:
    QCoro::Task<FailureOr<ShareResult>> exportCurrentLogs() override { co_return Right(ShareResult::shared); }
    QCoro::Task<FailureOr<QString>> exportWithOptions(LogExportFormat format, std::optional<LogLevel> minLevel,
                                                      std::optional<std::chrono::microseconds> period) override {
        // Keeps the arguments as they arrive, so a test can check how the cubit turned the chosen
        // options into a period and a level.
        asked.append({format, minLevel, period});
        co_return answer;
    }
    struct Ask {
        LogExportFormat format;
        std::optional<LogLevel> minLevel;
        std::optional<std::chrono::microseconds> period;
    };
    QList<Ask> asked;
    // The loop over the outcomes replaces this before it builds the cubit.
    FailureOr<QString> answer = Right(u"/tmp/out.jsonl"_s);
};

TEST(ExportOptionsCubitTest, DefaultsTheLogLineAndReTapsThatEmitNothing) {
    test::LogCapture capture;
    ExportOptionsCubit cubit;
    EXPECT_TRUE(cubit.state().is<ExportOptionsInitial>());
    // The values are period, format, lowest level and source. Neither filter is set at the start.
    EXPECT_EQ(cubit.buildExportOptions(), (ExportOptions{24h, LogExportFormat::jsonl, std::nullopt, std::nullopt}));

    int changes = 0;
    QObject::connect(&cubit, &CubitBase::stateChanged, [&changes] { ++changes; });
    // The first call emits although 24 hours is already the period, because the state goes from
    // initial to updated. The second call leads to an equal state and emits nothing, so the count
    // stays at 1.
    cubit.setPeriod(ExportOptionsCubit::kToday);
    cubit.setPeriod(ExportOptionsCubit::kToday);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(cubit.state().is<ExportOptionsUpdated>());

    // Recorded before further choices are made, so the first line holds the defaults and the
    // second one the changed options.
    cubit.recordExportAction();
    cubit.setPeriod(ExportOptionsCubit::kSevenDays);
    cubit.setFormat(LogExportFormat::csv);
    cubit.setMinLevel(LogLevel::warning);
    cubit.recordExportAction();
    const auto lines = capture.withMessage(u"Logs exported with options"_s);
    ASSERT_EQ(lines.size(), 2);
    // The JSON is compared as text, so the order of its keys counts as well as their values.
    EXPECT_EQ(lines[0].data->dump(),
              R"({"period_hours":24,"format":"jsonl","has_level_filter":false,"has_source_filter":false})");
    EXPECT_EQ(lines[0].tag, u"ExportOptionsCubit"_s);
    EXPECT_EQ(lines[0].category, LogCategory::userAction);
    // Seven days are logged as 7 * 24 = 168 hours. The line says that a level filter is set, not
    // which level it is.
    EXPECT_EQ(lines[1].data->dump(),
              R"({"period_hours":168,"format":"csv","has_level_filter":true,"has_source_filter":false})");
    cubit.close();
}

TEST(ExportLogsCubitTest, OutcomesBecomeStatesAndADismissedShareEndsIdle) {
    struct Case {
        const char* label;
        FailureOr<QString> answer;
        ExportLogsState expected;
    };
    // Three answers are failures, but only two end as one, each with its message passed through
    // for display. A dismissed share was the user's own choice, so it returns to idle and has no
    // error to show.
    const std::vector<Case> cases{
        {"written", Right(u"/tmp/out.csv"_s), ExportLogsSuccess{u"/tmp/out.csv"_s}},
        {"nothing left", Left(LogExportEmptyFailure(kLogExportEmptyMessage)),
         ExportLogsFailure{u"No logs to export"_s}},
        {"full disk", Left(LogExportShareFailure(u"Failed to share log file: No space left on device"_s)),
         ExportLogsFailure{u"Failed to share log file: No space left on device"_s}},
        {"dismissed", Left(LogExportDismissedFailure(kLogExportDismissedMessage)), ExportLogsIdle{}},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so the first matching line below belongs to this case and
        // not to an earlier one.
        test::LogCapture capture;
        auto service = std::make_shared<ViewerStateExportService>();
        service->answer = c.answer;
        // Clearing gets a small history of its own because the constructor asks for the use case;
        // this test does not clear.
        ExportLogsCubit cubit(std::make_shared<ExportDiagnosticLogsWithOptions>(service),
                              std::make_shared<ClearDiagnosticLogs>(std::make_shared<LogHistory>(10)));
        // The whole sequence is collected because the in-progress state is already gone when the
        // awaited call returns.
        QList<ExportLogsState> seen;
        QObject::connect(&cubit, &CubitBase::stateChanged, [&] { seen.append(cubit.state()); });
        test::await(cubit.exportWithOptions(ExportOptions{168h, LogExportFormat::csv, LogLevel::warning, {}}));
        ASSERT_GE(seen.size(), 1) << c.label;
        EXPECT_TRUE(seen.first().is<ExportLogsInProgress>()) << c.label;
        EXPECT_EQ(cubit.state(), c.expected) << c.label;
        ASSERT_EQ(service->asked.size(), 1);
        // The 168 hours chosen as the period reach the service as the same span in microseconds.
        EXPECT_EQ(service->asked[0].period, std::chrono::microseconds(168h));
        EXPECT_EQ(service->asked[0].minLevel, LogLevel::warning);
        EXPECT_EQ(capture.withMessage(u"Logs exported with options"_s).first().tag, u"ExportLogsCubit"_s);
        cubit.close();
    }
}

// Nothing here feeds log lines into the history, so its size of 0 shows the clearing itself. The
// case where the logger writes into the same history is covered by the clearing test of the
// screen.
TEST(ExportLogsCubitTest, ClearingEmptiesTheHistoryWithItsOwnRecord) {
    test::LogCapture capture;
    auto history = std::make_shared<LogHistory>(10);
    history->add(viewerRecord(u"old"_s, HistoryLevel::info, LogCategory::sync));
    ExportLogsCubit cubit(
        std::make_shared<ExportDiagnosticLogsWithOptions>(std::make_shared<ViewerStateExportService>()),
        std::make_shared<ClearDiagnosticLogs>(history));
    test::await(cubit.clearLogs());
    EXPECT_TRUE(cubit.state().is<ClearLogsSuccess>());
    EXPECT_EQ(history->size(), 0);
    EXPECT_EQ(capture.withMessage(u"Logs cleared"_s).size(), 1);
    cubit.close();
}

// Lists the files of a folder as the store does, newest first by name.
class ViewerStateFileStore final : public LogFileStore {
public:
    explicit ViewerStateFileStore(QString folder) : m_folder(std::move(folder)) {}
    QString resolveDirectory() override { return m_folder; }
    // Reads the folder again on each call and keeps no list, so files deleted between two calls
    // are gone from the next one. All files get the same date; the order comes from the names
    // alone, c before b before a.
    QList<LogFileMetadata> listFiles() override {
        QList<LogFileMetadata> files;
        const QStringList names = QDir(m_folder).entryList({u"*.log"_s}, QDir::Files, QDir::Name | QDir::Reversed);
        for (const QString& name : names) {
            files.append(LogFileMetadata{QDir(m_folder).filePath(name), name, DateTime::local(2026, 1, 1),
                                         QFileInfo(QDir(m_folder).filePath(name)).size()});
        }
        return files;
    }
    // Relies on listFiles putting the newest first; an empty folder gives no value.
    std::optional<LogFileMetadata> latest() override {
        const auto files = listFiles();
        return files.isEmpty() ? std::nullopt : std::optional(files.first());
    }
    // A file that is already gone counts as deleted. False is left for a file that exists and
    // can't be removed.
    bool deleteFile(const QString& path) override { return !QFile::exists(path) || QFile::remove(path); }
    int deleteAll() override {
        int n = 0;
        for (const auto& file : listFiles()) {
            // Counts a file only if its removal worked, so the number reported to the user is the
            // number really deleted.
            n += QFile::remove(file.path) ? 1 : 0;
        }
        return n;
    }
    QStringList applyRetention() override { return {}; }

private:
    QString m_folder;
};

// Notes each call's paths as one entry, so a test can tell one share of three files from three
// shares of one. The answer can be changed between calls to play a dismissed dialog.
class ViewerStateShareSheet final : public ShareSheet {
public:
    QCoro::Task<ShareResult> shareFiles(QStringList paths, QString) override {
        shares.append(paths);
        co_return answer;
    }
    QList<QStringList> shares;
    ShareResult answer = ShareResult::shared;
};

class LogFilesCubitTest : public ::testing::Test {
protected:
    // The assertions stop a test before its body if the folder or a file can't be made. Each file
    // is closed when its loop turn ends, so its content is on disk before a cubit lists it.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        for (const QString& name : {u"a.log"_s, u"b.log"_s, u"c.log"_s}) {
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("line\n");
        }
    }

    // DeleteAllLogFiles gets no log writer here: these tests have no session file that is still
    // being written.
    std::unique_ptr<LogFilesCubit> makeCubit() {
        return std::make_unique<LogFilesCubit>(
            LogFilesCubit::Dependencies{std::make_shared<GetLogFiles>(store), std::make_shared<DeleteLogFile>(store),
                                        std::make_shared<DeleteAllLogFiles>(store, nullptr), share});
    }

    test::LogCapture capture;
    // Must stay declared before the store, whose initialiser reads the folder's path; members are
    // initialised in the order of their declaration.
    QTemporaryDir folder;
    std::shared_ptr<ViewerStateFileStore> store = std::make_shared<ViewerStateFileStore>(folder.path());
    std::shared_ptr<ViewerStateShareSheet> share = std::make_shared<ViewerStateShareSheet>();
};

TEST_F(LogFilesCubitTest, DeletingAFileReportsItsNameAndReloadsWithoutIt) {
    auto cubit = makeCubit();
    QList<LogFilesState> seen;
    QObject::connect(cubit.get(), &CubitBase::stateChanged, [&] { seen.append(cubit->state()); });
    test::await(cubit->loadFiles());
    ASSERT_TRUE(cubit->state().is<LogFilesLoaded>());
    EXPECT_EQ(cubit->state().as<LogFilesLoaded>()->files.size(), 3);
    // Drops the states of the first load, so index 0 below is the first state of the deletion.
    seen.clear();
    test::await(cubit->deleteFile(folder.filePath(u"b.log"_s), u"b.log"_s));
    // The deletion is announced before the reload starts. A listener that shows the file name
    // therefore has to react to that state at once, as loading replaces it.
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0], LogFilesState(LogFileDeleted{u"b.log"_s}));
    EXPECT_TRUE(seen[1].is<LogFilesLoading>());
    ASSERT_TRUE(seen[2].is<LogFilesLoaded>());
    EXPECT_EQ(seen[2].as<LogFilesLoaded>()->files.size(), 2);
    const auto line = capture.withMessage(u"Log file deleted"_s);
    ASSERT_EQ(line.size(), 1);
    EXPECT_EQ(line[0].data->dump(), R"({"action":"delete","fileName":"b.log"})");
    cubit->close();
}

TEST_F(LogFilesCubitTest, DeleteAllCountsAndShareAllOffersEveryFileOnce) {
    auto cubit = makeCubit();
    // Called without loading first, so sharing has to find the files by itself.
    test::await(cubit->shareAllFiles());
    EXPECT_EQ(cubit->state(), LogFilesState(AllLogFilesShared{3}));
    ASSERT_EQ(share->shares.size(), 1);
    EXPECT_EQ(share->shares[0].size(), 3);

    // The earlier success is still the current state after this call, which shows that a dismissal
    // changes nothing.
    share->answer = ShareResult::dismissed;
    test::await(cubit->shareFile(folder.filePath(u"a.log"_s), u"a.log"_s));
    // A dismissed share is no success.
    EXPECT_EQ(cubit->state(), LogFilesState(AllLogFilesShared{3}));

    QList<LogFilesState> seen;
    QObject::connect(cubit.get(), &CubitBase::stateChanged, [&] { seen.append(cubit->state()); });
    test::await(cubit->deleteAllFiles());
    ASSERT_GE(seen.size(), 1);
    // The count of three comes with the first state; the reload that follows ends in an empty
    // list.
    EXPECT_EQ(seen[0], LogFilesState(AllLogFilesDeleted{3}));
    ASSERT_TRUE(cubit->state().is<LogFilesLoaded>());
    EXPECT_TRUE(cubit->state().as<LogFilesLoaded>()->files.isEmpty());

    // With the folder now empty, sharing ends in an error that carries a translation key, not
    // finished text.
    test::await(cubit->shareAllFiles());
    EXPECT_EQ(cubit->state(), LogFilesState(LogFileShareError{u"diagnosticLogs.noFilesToShare"_s}));
    cubit->close();
}

} // namespace
} // namespace tovrin
