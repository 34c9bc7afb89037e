/*
 * Fixes the exact text of the log exports: the four formats, the session header placed with each,
 * and the names given to the file and the share subject. Two helpers build entries and a session
 * context with fixed values, the shared converter turns entries into text, and the tests compare
 * whole strings, so a changed space or line end shows up. Times are mostly built as local ones,
 * because the expected texts hold local times and must match in whatever zone the tests run.
 */
#include "core/shared/logger/export/log_export_format.h"
#include "core/shared/logger/export/log_export_format_converter_impl.h"
#include "core/shared/logger/export/log_export_naming.h"
#include "core/shared/logger/export/log_export_session_header.h"
#include "core/util/json.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Builds an entry without data, exception or stack trace; a test that needs them sets them on the
// result.
LogEntry converterEntryAt(const DateTime& time, LogLevel level, const QString& message,
                          std::optional<QString> tag = std::nullopt, LogCategory category = LogCategory::general) {
    LogEntry entry;
    // Messages that share their first eight characters get the same id, so an id does not tell
    // entries apart.
    entry.id = QStringLiteral("id-") + message.left(8);
    entry.timestamp = time;
    entry.level = level;
    entry.message = message;
    entry.tag = std::move(tag);
    entry.category = category;
    return entry;
}

// Each field has a value, so a header that drops or swaps one is noticed. Tests that need a gap
// clear the field in their own copy.
LogSessionContext converterSessionContext() {
    LogSessionContext context;
    context.sessionId = QStringLiteral("sess-abc123");
    context.startedAt = DateTime::local(2026, 3, 5, 8, 0, 0, 125);
    context.appName = QStringLiteral("Tovrin");
    context.appVersion = QStringLiteral("1.4.2");
    context.buildNumber = QStringLiteral("17");
    context.envFlavor = QStringLiteral("prod");
    context.platform = QStringLiteral("linux");
    context.osVersion = QStringLiteral("Debian 12");
    context.deviceModel = QStringLiteral("bench-pc");
    context.deviceId = QStringLiteral("machine-7");
    context.locale = QStringLiteral("en");
    context.timezone = QStringLiteral("CET");
    return context;
}

// One constant converter serves the tests, which works because the conversions used here are const
// calls that get their entries as arguments.
const LogExportFormatConverterImpl kConverter;

TEST(LogExportConvertersTest, FormatsCarryTheirExtensionLabelAndEnumerationText) {
    struct Case {
        LogExportFormat format;
        const char* extension;
        const char* label;
        const char* enumText;
    };
    const Case cases[] = {
        {LogExportFormat::jsonl, "jsonl", "JSON Lines", "LogExportFormat.jsonl"},
        {LogExportFormat::markdown, "md", "Markdown", "LogExportFormat.markdown"},
        {LogExportFormat::log, "log", "Plain Text (.log)", "LogExportFormat.log"},
        {LogExportFormat::csv, "csv", "CSV", "LogExportFormat.csv"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logExportFormatExtension(c.format), QString::fromUtf8(c.extension));
        EXPECT_EQ(logExportFormatLabel(c.format), QString::fromUtf8(c.label));
        EXPECT_EQ(logExportFormatEnumText(c.format), QString::fromUtf8(c.enumText));
    }
    // The order of the list is pinned as well as its content.
    EXPECT_EQ(kLogExportFormats, (QList<LogExportFormat>{LogExportFormat::jsonl, LogExportFormat::markdown,
                                                         LogExportFormat::log, LogExportFormat::csv}));
}

TEST(LogExportConvertersTest, JsonlWritesOneCompactObjectPerLine) {
    LogEntry first =
        converterEntryAt(DateTime::local(2026, 3, 5, 9, 41, 7, 250), LogLevel::info, QStringLiteral("one"));
    // The last argument is microseconds: 17 of them with no milliseconds, which the round trip
    // below has to keep.
    LogEntry second = converterEntryAt(DateTime::local(2026, 3, 5, 9, 41, 8, 0, 17), LogLevel::error,
                                       QStringLiteral("two\nlines"), QStringLiteral("Sync"), LogCategory::sync);
    second.data = Json{{"peer", "p1"}};
    const QString text = kConverter.toJsonl({first, second});
    EXPECT_EQ(text, toJsonText(first.toJson()) + QLatin1Char('\n') + toJsonText(second.toJson()) + QLatin1Char('\n'));
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Each entry ends with a break, so two entries split into three pieces, the last one empty.
    ASSERT_EQ(lines.size(), 3); // the embedded line break stays escaped inside its line
    EXPECT_EQ(LogEntry::fromJson(parseJson(lines[1])), second);
    // No entries give no text at all, while CSV keeps its heading line and Markdown writes a
    // notice.
    EXPECT_EQ(kConverter.toJsonl({}), QString());
}

TEST(LogExportConvertersTest, PlainTextLineOfABareInfoEntryIsTimeLabelCategoryAndMessage) {
    const LogEntry entry =
        converterEntryAt(DateTime::local(2026, 3, 5, 9, 41, 7, 250), LogLevel::info, QStringLiteral("App started"));
    EXPECT_EQ(kConverter.convertToLog({entry}), QStringLiteral("2026-03-05T09:41:07.250 [I] [general] App started\n"));
}

TEST(LogExportConvertersTest, PlainTextAddsTagDataExceptionAndStackTrace) {
    // 250 ms and 5 microseconds are written as .250005. The entry in the test above has no
    // microseconds and gets three digits.
    LogEntry full = converterEntryAt(DateTime::local(2026, 3, 5, 9, 41, 7, 250, 5), LogLevel::warning,
                                     QStringLiteral("Peer lost"), QStringLiteral("Sync"), LogCategory::sync);
    // Data is written without quotes, nested lists included, and keeps the order of insertion:
    // sorted keys would put ports before tries.
    full.data = Json{{"peer", "p1"}, {"tries", 3}, {"ports", Json::array({1, 2})}};
    full.exception = QStringLiteral("timeout");
    full.stackTrace = QStringLiteral("#0 sync()\n#1 main()");
    // An empty tag and an empty data object count as absent, so neither a stray colon nor
    // "data={}" appears. The level none has no single letter and is written as [NONE].
    LogEntry emptyData = converterEntryAt(DateTime::local(2026, 3, 5, 9, 41, 8), LogLevel::none, QStringLiteral("odd"),
                                          QStringLiteral(""));
    emptyData.data = Json::object();
    EXPECT_EQ(kConverter.convertToLog({full, emptyData}),
              QStringLiteral("2026-03-05T09:41:07.250005 [W] [sync] Sync: Peer lost | data={peer: p1, tries: 3, "
                             "ports: [1, 2]} | ex=timeout\n#0 sync()\n#1 main()\n"
                             "2026-03-05T09:41:08.000 [NONE] [general] odd\n"));
}

TEST(LogExportConvertersTest, PlainTextWritesUtcEntriesInLocalTime) {
    const DateTime utc = DateTime::utc(2026, 3, 5, 9, 41, 7, 250);
    const LogEntry entry = converterEntryAt(utc, LogLevel::debug, QStringLiteral("x"));
    // The expected time is computed rather than written out, since the local form of a UTC time
    // depends on the machine's zone.
    EXPECT_EQ(kConverter.convertToLog({entry}), utc.toLocal().toIso8601String() + QStringLiteral(" [D] [general] x\n"));
}

TEST(LogExportConvertersTest, CsvQuotesOnlyFieldsThatNeedIt) {
    const DateTime t = DateTime::local(2026, 3, 5, 9, 41, 7, 250);
    // Each trigger for quoting occurs: a comma, a double quote, a line feed and a carriage return.
    // Quotes inside a quoted field are doubled, so "hi" becomes ""hi"". The plain row stays
    // unquoted, and its missing tag leaves an empty field so that the columns still line up.
    const QList<LogEntry> entries{
        converterEntryAt(t, LogLevel::warning, QStringLiteral("said \"hi\", then left"), QStringLiteral("Sync"),
                         LogCategory::sync),
        converterEntryAt(t, LogLevel::info, QStringLiteral("plain message")),
        converterEntryAt(t, LogLevel::error, QStringLiteral("line\nbreak"), QStringLiteral("a,b")),
        converterEntryAt(t, LogLevel::error, QStringLiteral("carriage\rreturn"), QStringLiteral("quo\"te")),
    };
    EXPECT_EQ(kConverter.convertToCsv(entries),
              QStringLiteral("timestamp,level,tag,category,message\n"
                             "2026-03-05T09:41:07.250,warning,Sync,sync,\"said \"\"hi\"\", then left\"\n"
                             "2026-03-05T09:41:07.250,info,,general,plain message\n"
                             "2026-03-05T09:41:07.250,error,\"a,b\",general,\"line\nbreak\"\n"
                             "2026-03-05T09:41:07.250,error,\"quo\"\"te\",general,\"carriage\rreturn\"\n"));
    EXPECT_EQ(kConverter.convertToCsv({}), QStringLiteral("timestamp,level,tag,category,message\n"));
}

TEST(LogExportConvertersTest, MarkdownGroupsByTagOrCategoryInOrderOfFirstAppearance) {
    // The third entry returns to the first tag and has to join its section, not open a new one.
    // The second has no tag and is grouped under its category, general. The period runs from the
    // first entry to the last, and 09:45:03.999 is cut to 09:45:03, not rounded up.
    const QList<LogEntry> entries{
        converterEntryAt(DateTime::local(2026, 3, 5, 9, 41, 7, 250), LogLevel::info, QStringLiteral("Sync started"),
                         QStringLiteral("Sync"), LogCategory::sync),
        converterEntryAt(DateTime::local(2026, 3, 5, 9, 42, 0), LogLevel::warning, QStringLiteral("Disk low")),
        converterEntryAt(DateTime::local(2026, 3, 5, 9, 45, 3, 999), LogLevel::error, QStringLiteral("Sync failed"),
                         QStringLiteral("Sync"), LogCategory::sync),
    };
    EXPECT_EQ(kConverter.convertToMarkdown(entries),
              QStringLiteral("# Diagnostic Logs Export\n"
                             "**Period:** 2026-03-05 09:41:07 \u2192 2026-03-05 09:45:03\n"
                             "**Entries:** 3\n"
                             "\n"
                             "## Sync\n"
                             "\n"
                             "| Timestamp | Level | Message |\n"
                             "|-----------|-------|---------|\n"
                             "| 09:41:07 | INFO | Sync started |\n"
                             "| 09:45:03 | ERROR | Sync failed |\n"
                             "\n"
                             "## general\n"
                             "\n"
                             "| Timestamp | Level | Message |\n"
                             "|-----------|-------|---------|\n"
                             "| 09:42:00 | WARNING | Disk low |\n"
                             "\n"));
}

TEST(LogExportConvertersTest, MarkdownKeepsAMessageOnOneRow) {
    // A bare pipe would end the table cell and a line break would end the row. The pipe is
    // therefore escaped, and each break becomes one space, with \r\n counting as a single break.
    const LogEntry entry = converterEntryAt(DateTime::local(2026, 3, 5, 9, 41, 7), LogLevel::info,
                                            QStringLiteral("a | b\nc\r\nd"), QStringLiteral("Parser"));
    const QString text = kConverter.convertToMarkdown({entry});
    EXPECT_TRUE(text.contains(QStringLiteral("\n| 09:41:07 | INFO | a \\| b c d |\n"))) << text.toStdString();
    EXPECT_EQ(kConverter.convertToMarkdown({}), QStringLiteral("# No logs to export\n"));
}

TEST(LogExportConvertersTest, SessionHeadersOfEachFormat) {
    const LogSessionContext context = converterSessionContext();
    // The added type key comes last and marks this line as the session's, since it shares the file
    // with lines that are log entries.
    EXPECT_EQ(logExportSessionHeader(LogExportFormat::jsonl, context),
              QStringLiteral(R"({"sessionId":"sess-abc123","startedAt":"2026-03-05T08:00:00.125","appName":"Tovrin",)"
                             R"("appVersion":"1.4.2","buildNumber":"17","envFlavor":"prod","platform":"linux",)"
                             R"("osVersion":"Debian 12","deviceModel":"bench-pc","deviceId":"machine-7","locale":"en",)"
                             R"("timezone":"CET","type":"session_metadata"})"
                             "\n"));
    // Ends with a rule and an empty line, so that the export following it starts as a block of its
    // own.
    EXPECT_EQ(logExportSessionHeader(LogExportFormat::markdown, context),
              QStringLiteral("## Session Info\n"
                             "\n"
                             "| Field | Value |\n"
                             "|-------|-------|\n"
                             "| Session | `sess-abc123` |\n"
                             "| Started | 2026-03-05T08:00:00.125 |\n"
                             "| App | Tovrin 1.4.2 (17) |\n"
                             "| Environment | prod |\n"
                             "| Platform | linux Debian 12 |\n"
                             "| Device | bench-pc |\n"
                             "| Locale | en |\n"
                             "| Timezone | CET |\n"
                             "\n"
                             "---\n"
                             "\n"));
    EXPECT_EQ(logExportSessionHeader(LogExportFormat::log, context), context.toReportString() + QLatin1Char('\n'));
    // Each line starts with a hash sign, which sets the header apart from the heading row and the
    // records. The device id is left out here and in Markdown, but JSON Lines has it.
    EXPECT_EQ(logExportSessionHeader(LogExportFormat::csv, context), QStringLiteral("# Session: sess-abc123\n"
                                                                                    "# App: Tovrin 1.4.2 (17)\n"
                                                                                    "# Device: bench-pc\n"
                                                                                    "# Platform: linux Debian 12\n"
                                                                                    "# Locale: en | Timezone: CET\n"));
}

TEST(LogExportConvertersTest, RangesFollowTheWholeHoursAndDaysOfThePeriod) {
    using namespace std::chrono;
    struct Case {
        std::optional<microseconds> period;
        const char* subject;
        const char* fileName;
    };
    // The period is first cut to whole hours. No period or fewer than 2 hours means the last
    // session, so 119 minutes counts as 1 hour and falls there. From 2 to 23 the hours are named,
    // and from 24 on whole days: 47 / 24 gives 1 and 48 / 24 gives 2. The subject uses the
    // singular for one day.
    const Case cases[] = {
        {std::nullopt, "last session", "last_session"},
        {hours(1), "last session", "last_session"},
        {minutes(119), "last session", "last_session"},
        {hours(2), "last 2h", "last_2h"},
        {hours(3), "last 3h", "last_3h"},
        {hours(23) + minutes(59), "last 23h", "last_23h"},
        {hours(24), "last 1 day", "last_1d"},
        {hours(47), "last 1 day", "last_1d"},
        {hours(48), "last 2 days", "last_2d"},
        {days(7), "last 7 days", "last_7d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log_export_naming::subjectRange(c.period), QString::fromUtf8(c.subject));
        EXPECT_EQ(log_export_naming::fileNameRange(c.period), QString::fromUtf8(c.fileName));
    }
}

TEST(LogExportConvertersTest, FileNamePartsAreSanitised) {
    // Letters without accents, digits, dots, hyphens and underscores stay; other characters become
    // underscores, runs of them shrink to one, and those at either end are dropped. So
    // "../../etc/passwd" loses its separators but keeps its dots, and "///" ends up empty.
    const std::pair<const char*, const char*> cases[] = {
        {"1.4.2+17", "1.4.2_17"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"__my  PC__", "my_PC"},
        {"K\u00fcche-PC", "K_che-PC"},
        {"a___b", "a_b"},
        {"", ""},
        {"///", ""},
        {"win-11.0", "win-11.0"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(log_export_naming::sanitizeFileNamePart(QString::fromUtf8(input)), QString::fromUtf8(expected))
            << input;
    }
    LogSessionContext context = converterSessionContext();
    context.deviceModel = QStringLiteral("Build Host/01");
    // An empty version still takes its place in the joined name, which is why the expected file
    // name starts with an underscore and the subject with a dash.
    context.appVersion = QString();
    EXPECT_EQ(log_export_naming::exportFileName(&context, std::chrono::hours(3), QStringLiteral("csv")),
              QStringLiteral("_Build_Host_01_linux_last_3h.csv"));
    // A null context is allowed: the fixed text stands in for version, device and platform, and
    // the range is still added.
    EXPECT_EQ(log_export_naming::exportFileName(nullptr, std::nullopt, QStringLiteral("log")),
              QStringLiteral("diagnostic_logs_last_session.log"));
    // The subject is text for people, not a path, so the device name keeps its space and slash.
    EXPECT_EQ(log_export_naming::shareSubject(&context, std::chrono::days(7)),
              QStringLiteral(" \u2013 Build Host/01 \u2013 linux \u2013 last 7 days"));
    EXPECT_EQ(log_export_naming::shareSubject(nullptr, std::nullopt),
              QStringLiteral("Diagnostic logs \u2013 last session"));
}

} // namespace
} // namespace tovrin
