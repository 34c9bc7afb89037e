/*
 * Runs the built executable on a temporary data folder until it has logged something and quit,
 * then checks the parser's entries and the analysis totals against a separate count of the log
 * file's non-blank lines.
 */
#include "core/shared/logger/files/jsonl_log_file_parser.h"
#include "features/diagnostic_logs/domain/usecases/analyze_log_entries.h"
#include "support/app_process.h"
#include "support/event_loop_helpers.h"
#include "support/inline_isolate_runner.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The real program writes its session log; read back and analysed, every line is one entry of that
// session and none is taken for foreign text.
TEST(DiagnosticLogAnalysisRealTest, TheProgramsOwnSessionLogParsesWhole) {
    const QString dataDir = test::makeTestSubdir(QStringLiteral("device"));
    test::AppProcess app(QStringLiteral(TOVRIN_EXECUTABLE), dataDir);
    ASSERT_TRUE(app.seedPreferences(QJsonObject{{QStringLiteral("feature_flag_sync"), false}}));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitFor([](const test::AppLogLine&) { return true; }, std::chrono::seconds(60)))
        << app.tail().toStdString();
    // The process has to end before the file is read, or lines written between the count and the
    // parse would make the two totals differ.
    ASSERT_EQ(app.quit(), 0) << app.tail().toStdString();

    const QDir logs(dataDir + QStringLiteral("/diagnostic_logs"));
    // QDir::Time sorts newest first, so files.first() is the log modified last.
    const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time);
    ASSERT_FALSE(files.isEmpty());
    const QString path = logs.filePath(files.first());
    const QByteArray content = test::readFileBytes(path);
    qsizetype lines = 0;
    // A final newline leaves an empty last piece: "a\nb\n" splits into three pieces but counts as
    // 2 lines.
    for (const QByteArray& line : content.split('\n')) {
        if (!line.trimmed().isEmpty()) {
            ++lines;
        }
    }
    ASSERT_GT(lines, 0);

    auto runner = std::make_shared<test::InlineIsolateRunner>();
    JsonlLogFileParser parser(runner);
    const QList<LogEntry> entries = test::await(parser.parseFile(path));
    // Equal to a count above zero, so entries.first() below has an element to return.
    ASSERT_EQ(entries.size(), lines);
    ASSERT_TRUE(entries.first().sessionId.has_value());
    const QString session = *entries.first().sessionId;
    EXPECT_TRUE(session.startsWith(QStringLiteral("sess-"))) << session.toStdString();
    for (const LogEntry& entry : entries) {
        // A raw entry has no id of its own.
        EXPECT_FALSE(entry.id.isEmpty()) << entry.message.toStdString();
        // sessionId is optional, and an empty one compares unequal, so an entry without a session
        // fails here too.
        EXPECT_EQ(entry.sessionId, session);
    }

    AnalyzeLogEntries analyze(runner, std::make_shared<SystemWallClock>());
    const LogAnalytics analytics = test::await(analyze.call(entries, files.first()));
    EXPECT_EQ(analytics.totalEntries, lines);
    EXPECT_EQ(analytics.sessionId, session);
}

} // namespace
} // namespace tovrin
