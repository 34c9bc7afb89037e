/*
 * Checks a JSON Lines log parser and the formatter that writes such lines, mostly by comparing
 * them with the general path through the JSON tree. The fixture writes generated entries to a
 * temporary file and parses it; a runner that counts its jobs shows whether work went to the
 * background. Other tests cover lines that are not records, time zone changes, progress and
 * cancellation, and files that are missing or too large.
 */
#include "core/shared/logger/files/jsonl_file_log_formatter.h"
#include "core/shared/logger/files/jsonl_log_file_parser.h"
#include "support/event_loop_helpers.h"
#include "support/inline_isolate_runner.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <ctime>

namespace tovrin {
namespace {

// Resident memory of this process in bytes, from /proc.
qint64 jsonlParserTestResidentBytes() {
    // The second field of statm is the resident set in pages, converted here with 4096 bytes a
    // page. An unreadable file or a missing field gives 0.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

// Sets the process time zone for one test and puts the previous one back.
class JsonlParserTestZone {
public:
    // m_had tells an unset TZ from an empty one, as qgetenv returns an empty array for both. Both
    // members are filled before the body overwrites the variable, and tzset makes the C library
    // take up the new value.
    explicit JsonlParserTestZone(const char* zone) : m_previous(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~JsonlParserTestZone() {
        if (m_had) {
            qputenv("TZ", m_previous);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
    JsonlParserTestZone(const JsonlParserTestZone&) = delete;
    JsonlParserTestZone& operator=(const JsonlParserTestZone&) = delete;

private:
    QByteArray m_previous;
    bool m_had;
};

// What a line must give: the entry LogEntry::fromJson reads from it, or the raw-text entry.
LogEntry jsonlParserTestExpected(const QByteArray& line, const DateTime& rawTime) {
    // Two ways lead to the raw entry: parseJson or fromJson throws FormatException, or the text is
    // valid JSON but not an object, such as [1,2]. The raw entry keeps the default level, category
    // and id, and takes its time from the caller.
    try {
        const Json json = parseJson(line);
        if (json.is_object()) {
            return LogEntry::fromJson(json);
        }
    } catch (const FormatException&) {
    }
    LogEntry raw;
    raw.timestamp = rawTime;
    raw.message = QString::fromUtf8(line);
    return raw;
}

class JsonlLogFileParserTest : public ::testing::Test {
protected:
    // Depends on n alone, so a test can call it again to get the expected value. Milliseconds wrap
    // at 1000, so entry(1000) shares its time with entry(0) and differs by id and message.
    LogEntry entry(int n) const {
        LogEntry e;
        e.id = QStringLiteral("id-%1").arg(n);
        e.timestamp = DateTime::local(2026, 3, 5, 9, 41, 7, n % 1000);
        e.level = LogLevel::info;
        e.message = QStringLiteral("message %1 \u00e9").arg(n);
        e.tag = QStringLiteral("Session");
        return e;
    }

    QList<LogEntry> parse(const QByteArray& content) {
        const QString path = test::testDir() + QStringLiteral("/session.log");
        test::writeTextFile(path, content);
        return test::await(parser.parseFile(path));
    }

    std::shared_ptr<test::InlineIsolateRunner> runner = std::make_shared<test::InlineIsolateRunner>();
    JsonlLogFileParser parser{runner};
    JsonlFileLogFormatter formatter;
};

// The file line is written without building the JSON tree; it must stay byte for byte the entry's JSON.
TEST_F(JsonlLogFileParserTest, TheFileLineIsTheEntrysCompactJson) {
    std::vector<LogEntry> cases;
    cases.push_back(entry(1));
    LogEntry escaped = entry(2);
    // Mixes the kinds of escaping: quote, backslash, short escapes, control characters that have
    // no short form (7 and 0x1f), 0x7f just past the printable ASCII range, a surrogate pair, and
    // a lone high surrogate that has no valid UTF-8 form.
    escaped.message = QStringLiteral("quote \" backslash \\ tab\t line\n cr\r bell") + QChar(7) + QChar(0x1f) +
                      QChar(0x7f) + QStringLiteral(" \u00e9 ") + QChar(0xd83d) + QChar(0xde00) + QChar(0xd800);
    escaped.tag.reset();
    escaped.exception = QStringLiteral("FormatException: bad \"x\"");
    escaped.stackTrace = QStringLiteral("#0 main\n#1 start");
    escaped.fileName = QStringLiteral("a/b.cpp");
    escaped.lineNumber = -42;
    // Free-form data adds what the fixed fields don't have: the largest unsigned 64-bit integer,
    // which no signed type of that width holds, an invalid UTF-8 byte (0xff), empty containers and
    // keys that need escaping.
    escaped.data = Json{{"text", "a\"b\n\x01"},
                        {"n", 1.5},
                        {"list", Json::array({1, -7, nullptr, "x", true, false, Json::object()})},
                        {"big", std::uint64_t{18446744073709551615ULL}},
                        {"caf\xc3\xa9", "\xe2\x82\xac \xff broken"},
                        {"nested", Json{{"empty", Json::array()}, {"q\"", 0.1}}}};
    escaped.sessionId = QStringLiteral("session-1");
    escaped.level = LogLevel::error;
    escaped.category = LogCategory::database;
    cases.push_back(escaped);
    LogEntry withRecords = entry(3);
    withRecords.timestamp = DateTime::utc(2026, 12, 31, 23, 59, 59, 999, 7);
    withRecords.data = Json(nullptr);
    Breadcrumb crumb;
    crumb.timestamp = DateTime::local(2026, 1, 2, 3, 4, 5, 6);
    crumb.type = QStringLiteral("navigation");
    crumb.message = QStringLiteral("to /home");
    withRecords.breadcrumbs = QList<Breadcrumb>{crumb};
    withRecords.networkMetrics = NetworkMetrics{1, 2, 3, 0.5, 2.25, 4, QStringLiteral("c")};
    withRecords.databaseMetrics = DatabaseMetrics{};
    cases.push_back(withRecords);
    LogEntry farYear = entry(4);
    farYear.timestamp = DateTime::utc(12345, 1, 1);
    cases.push_back(farYear);
    for (const LogEntry& e : cases) {
        SCOPED_TRACE(e.id.toStdString());
        EXPECT_EQ(formatter.formatUtf8(e).toStdString(), toJsonBytes(e.toJson()).toStdString());
        EXPECT_EQ(formatter.format(e), toJsonText(e.toJson()));
    }
}

TEST_F(JsonlLogFileParserTest, BlankLinesAreSkippedAndUnreadableLinesKeepTheirTextAndTheTimeBefore) {
    // The first 40 bytes end inside the time, at 2026-03-05T09:, so the JSON is not complete.
    const QByteArray truncated = formatter.formatUtf8(entry(3)).left(40);
    // Blank lines give nothing, so six entries come out: records at 0 and 2, raw text at 1, 3, 4
    // and 5. Each raw line takes the time of the entry before it, so 1 gets that of entry(1) and
    // the rest that of entry(2). The cut last line has no line break yet still counts.
    const QByteArray content = formatter.formatUtf8(entry(1)) + "\n\n   \t\n[log-writer] slow flush (2100 ms)\n" +
                               formatter.formatUtf8(entry(2)) + "\n[1,2]\n{\"id\":\"no time\"}\n" + truncated;
    const QList<LogEntry> entries = parse(content);
    ASSERT_EQ(entries.size(), 6);
    EXPECT_EQ(entries[0], entry(1));
    EXPECT_EQ(entries[2], entry(2));
    const int raw[] = {1, 3, 4, 5};
    const QString texts[] = {QStringLiteral("[log-writer] slow flush (2100 ms)"), QStringLiteral("[1,2]"),
                             QStringLiteral(R"({"id":"no time"})"), QString::fromUtf8(truncated)};
    const DateTime times[] = {entry(1).timestamp, entry(2).timestamp, entry(2).timestamp, entry(2).timestamp};
    for (int i = 0; i < 4; ++i) {
        const LogEntry& e = entries[raw[i]];
        EXPECT_EQ(e.message, texts[i]);
        EXPECT_EQ(e.level, LogLevel::debug);
        EXPECT_EQ(e.category, LogCategory::general);
        EXPECT_TRUE(e.id.isEmpty());
        EXPECT_EQ(e.timestamp, times[i]) << i;
        EXPECT_FALSE(e.tag.has_value());
    }
    EXPECT_EQ(runner->jobsRun(), 0);
}

// A crash cut one line short; the last line carries a stray byte. Neither fails the file.
TEST_F(JsonlLogFileParserTest, ABrokenLineStaysOneRawEntryAndBadBytesAreReplacedInTheirLineOnly) {
    QByteArray last = formatter.formatUtf8(entry(5));
    // 0xC3 opens a two-byte UTF-8 sequence, but a space follows, so this one byte becomes one
    // U+FFFD. The space also ends the hex escape in the literal, which would otherwise swallow the
    // 5.
    last.replace("message 5", "message \xc3 5");
    const QList<LogEntry> entries = parse(formatter.formatUtf8(entry(1)) + "\n{\"timestamp\":\n" + last + "\n");
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0], entry(1));
    EXPECT_EQ(entries[1].message, QStringLiteral("{\"timestamp\":"));
    EXPECT_EQ(entries[1].timestamp, entry(1).timestamp);
    EXPECT_EQ(entries[1].level, LogLevel::debug);
    EXPECT_EQ(entries[2].message, QStringLiteral("message \ufffd 5 \u00e9"));
    EXPECT_EQ(entries[2].timestamp, entry(5).timestamp);
}

TEST_F(JsonlLogFileParserTest, ARawFirstLineTakesTheFilesModificationTime) {
    const QString path = test::testDir() + QStringLiteral("/foreign.txt");
    test::writeTextFile(path, "not a record\n");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
    // Set after the text is written, since writing would move the time again; setFileTime needs
    // the file open. The raw line has no entry before it to borrow a time from, so it gets the
    // file's.
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    const QList<LogEntry> entries = test::await(parser.parseFile(path));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].timestamp.millisecondsSinceEpoch(), modified.toMSecsSinceEpoch());
}

TEST_F(JsonlLogFileParserTest, EmptyFileGivesNoEntriesAndAMissingOneIsRefused) {
    try {
        test::await(parser.parseFile(test::testDir() + QStringLiteral("/missing.log")));
        ADD_FAILURE() << "a missing file was parsed";
    } catch (const LogFileRefusedException& refused) {
        EXPECT_EQ(refused.message(), QStringLiteral("Log file no longer exists: missing.log"));
    }
    EXPECT_TRUE(parse("").isEmpty());
    EXPECT_TRUE(parse("\n \n\r\n").isEmpty());
}

TEST_F(JsonlLogFileParserTest, LargeFilesAreReadInBlocksOnTheBackgroundWorker) {
    // The two counts lie on either side of kBackgroundBytes, which the check on large confirms.
    // The CRLF endings must not end up in the entries.
    for (const int count : {100, 5000}) {
        QByteArray content;
        for (int i = 0; i < count; ++i) {
            content += formatter.formatUtf8(entry(i)) + "\r\n";
        }
        const int before = runner->jobsRun();
        const QList<LogEntry> entries = parse(content);
        ASSERT_EQ(entries.size(), count);
        EXPECT_EQ(entries.last(), entry(count - 1));
        const bool large = content.size() >= JsonlLogFileParser::kBackgroundBytes;
        EXPECT_EQ(large, count == 5000);
        EXPECT_EQ(runner->jobsRun() - before, large ? 1 : 0) << count;
    }
}

TEST_F(JsonlLogFileParserTest, ReportsProgressHandsOnTheFirstEntriesAndStopsWhenCancelled) {
    QByteArray content;
    const int count = 12000; // more than one block
    for (int i = 0; i < count; ++i) {
        content += formatter.formatUtf8(entry(i)) + "\n";
    }
    // Guards the premise of the test: with one block or less, the two progress reports expected
    // below might not come.
    ASSERT_GT(content.size(), JsonlLogFileParser::kBlockBytes);
    const QString path = test::testDir() + QStringLiteral("/big.log");
    test::writeTextFile(path, content);

    std::vector<LogParseProgress> progress;
    QList<LogEntry> first;
    int firstCalls = 0;
    LogParseObserver observer;
    // The callbacks write to locals by reference, so progress, first and firstCalls must outlive
    // each parse that uses this observer.
    observer.onProgress = [&](LogParseProgress p) { progress.push_back(p); };
    observer.onFirstEntries = [&](QList<LogEntry> entries) {
        ++firstCalls;
        first = std::move(entries);
    };
    const QList<LogEntry> entries = test::await(parser.parseFileObserved(path, observer));
    // Delivers callbacks that may still be queued when the result arrives, before their effects
    // are checked.
    test::drainEventLoop();
    ASSERT_EQ(entries.size(), count);
    EXPECT_EQ(firstCalls, 1);
    ASSERT_EQ(first.size(), LogFileParser::kFirstEntries);
    EXPECT_EQ(first.last(), entry(LogFileParser::kFirstEntries - 1));
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.back(), (LogParseProgress{content.size(), content.size(), count}));

    observer.cancellation = std::make_shared<LogParseCancellation>();
    observer.cancellation->cancel();
    EXPECT_THROW(test::await(parser.parseFileObserved(path, observer)), LogParseCancelledException);
}

// Lines are read without LogEntry::fromJson; every field, type error and time form must come out as it reads them.
TEST_F(JsonlLogFileParserTest, EachLineReadsAsTheEntrysJsonReader) {
    LogEntry full = entry(7);
    full.timestamp = DateTime::utc(2026, 12, 31, 23, 59, 59, 999, 7);
    full.category = LogCategory::database;
    full.exception = QStringLiteral("FormatException: bad");
    full.stackTrace = QStringLiteral("#0 main");
    full.fileName = QStringLiteral("a/b.cpp");
    full.lineNumber = -42;
    // 1 << 63 is one more than the largest signed 64-bit value, so the number must stay unsigned.
    full.data = Json{{"n", 1.5}, {"list", Json::array({1, nullptr, "x"})}, {"big", std::uint64_t{1} << 63}};
    full.sessionId = QStringLiteral("session-1");
    Breadcrumb crumb;
    crumb.timestamp = DateTime::local(2026, 1, 2, 3, 4, 5, 6);
    crumb.type = QStringLiteral("navigation");
    crumb.message = QStringLiteral("to /home");
    full.breadcrumbs = QList<Breadcrumb>{crumb};
    full.networkMetrics = NetworkMetrics{1, 2, 3, 0.5, 2.25, 4, QStringLiteral("c")};
    full.userActionMetrics = UserActionMetrics{};
    full.databaseMetrics = DatabaseMetrics{};
    full.connectionQualityMetrics = ConnectionQualityMetrics{};
    const QByteArray stamp = R"("timestamp":"2026-03-05T09:41:07.254")";
    // The table gives no verdicts: jsonlParserTestExpected works out the result for each line.
    // After two whole records come a bare time, nulls, unknown names with an extra and a repeated
    // key, wrong types, line numbers at and beyond the signed 64-bit limit, and malformed nested
    // records. The rest vary the time: fractions of different lengths, Z and offsets, and values
    // just past their range, such as hour 24, second 60 or 29 February in 2026, which unlike 2024
    // is no leap year.
    const QByteArray lines[] = {
        formatter.formatUtf8(entry(1)),
        formatter.formatUtf8(full),
        "{" + stamp + "}",
        "{" + stamp + R"(,"id":null,"level":null,"message":null,"tag":null,"data":null,"breadcrumbs":null})",
        "{" + stamp + R"(,"level":"loud","category":"elsewhere","extra":[1,2],"tag":"a","tag":"b"})",
        "{" + stamp + R"(,"level":"error","category":"sync","lineNumber":9223372036854775807})",
        "{" + stamp + R"(,"level":5})",
        "{" + stamp + R"(,"category":true})",
        "{" + stamp + R"(,"tag":3})",
        "{" + stamp + R"(,"sessionId":{}})",
        "{" + stamp + R"(,"lineNumber":1.5})",
        "{" + stamp + R"(,"lineNumber":"3"})",
        "{" + stamp + R"(,"lineNumber":18446744073709551615})",
        "{" + stamp + R"(,"data":[1]})",
        "{" + stamp + R"(,"breadcrumbs":{}})",
        "{" + stamp + R"(,"breadcrumbs":[1]})",
        "{" + stamp + R"(,"breadcrumbs":[{"timestamp":"2026-03-05T09:41:07.254"}]})",
        "{" + stamp + R"(,"networkMetrics":[]})",
        "{" + stamp + R"(,"databaseMetrics":{"diskUsageMb":"x"}})",
        R"({"timestamp":null,"id":"x"})",
        R"({"timestamp":17})",
        R"({"id":"x"})",
        R"({"timestamp":"2026-03-05T09:41:07.254123Z"})",
        R"({"timestamp":"2026-03-05T09:41:07.254000"})",
        R"({"timestamp":"2026-03-05T09:41:07.2Z"})",
        R"({"timestamp":"2026-03-05 09:41:07.254"})",
        R"({"timestamp":"2026-03-05T09:41:07.254+02:00"})",
        R"({"timestamp":"2026-03-05T09:41:07"})",
        R"({"timestamp":"2026-03-05"})",
        R"({"timestamp":"0999-03-05T09:41:07.254Z"})",
        R"({"timestamp":"2024-02-29T23:59:59.999Z"})",
        R"({"timestamp":"2026-02-29T09:41:07.254"})",
        R"({"timestamp":"2026-03-05T24:00:00.000"})",
        R"({"timestamp":"2026-03-05T09:60:00.000Z"})",
        R"({"timestamp":"2026-03-05T09:41:60.000"})",
        R"({"timestamp":"2026-13-05T09:41:07.254"})",
        R"({"timestamp":"2026-03-05T09:41:07.25a"})",
        R"({"timestamp":"2026-03-05X09:41:07.254"})",
        R"({"timestamp":"+2026-03-05T09:41:07.254"})",
        R"({"timestamp":"2026-03-05T09:41:07.254z"})",
    };
    // No stamp in the table has this date, so a line that falls back to the raw time can't be
    // mistaken for one whose own time was read.
    const DateTime rawTime = DateTime::utc(2020, 1, 1);
    for (const QByteArray& line : lines) {
        SCOPED_TRACE(line.toStdString());
        const std::optional<LogEntry> read = JsonlLogFileParser::parseLine(line, rawTime);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, jsonlParserTestExpected(line, rawTime));
    }
    // One reader across lines, as for a file: the kept level, category and texts must not leak between lines.
    QByteArray content;
    for (const QByteArray& line : lines) {
        content += line + "\n";
    }
    const QList<LogEntry> entries = parse(content);
    ASSERT_EQ(entries.size(), static_cast<qsizetype>(std::size(lines)));
    // Mirrors the parser's rule that a raw line borrows the time of the entry before it. The first
    // line is a full record, so the chain starts from a time that was read and not from the file's
    // modification time, and the loop can begin at 1.
    DateTime before = entries[0].timestamp;
    for (std::size_t i = 1; i < std::size(lines); ++i) {
        EXPECT_EQ(entries[static_cast<qsizetype>(i)], jsonlParserTestExpected(lines[i], before)) << i;
        before = entries[static_cast<qsizetype>(i)].timestamp;
    }
}

// Local stamps are read through a per-minute offset; minutes around zone changes (whole hours, half
// hours) must come out as the general date reader gives them.
TEST_F(JsonlLogFileParserTest, LocalStampsReadAsTheDateReaderAcrossZoneChanges) {
    struct Around {
        const char* zone;
        int year, month, day, hour;
    };
    // Each start lies one or two hours before a change, with UTC as the case without one. New York
    // in March skips 02:00 to 03:00, so those stamps name no real local time; in November 01:00 to
    // 02:00 comes twice. Lord Howe moves by half an hour.
    const Around cases[] = {
        {"America/New_York", 2026, 3, 8, 1},    {"America/New_York", 2026, 11, 1, 0},
        {"Australia/Lord_Howe", 2026, 4, 5, 1}, {"Australia/Lord_Howe", 2026, 10, 4, 1},
        {"Europe/Berlin", 2026, 3, 29, 1},      {"UTC", 2026, 6, 1, 0},
    };
    for (const Around& around : cases) {
        // Lives to the end of the round, because DateTime::parse in the checks below must read the
        // stamps in the same zone as the parser did.
        const JsonlParserTestZone zone(around.zone);
        QByteArray content;
        std::vector<QString> stamps;
        // Three hours, every 7 seconds and a bit, so every minute is seen more than once.
        for (int step = 0; step < 3 * 3600 / 7; ++step) {
            // 1542 steps reach 2 h 59 min 47 s. For New York in March, step 520 is 3640 s:
            // 02:00:40, milliseconds 520 * 37 % 1000 = 240, and as 520 is divisible by 5 the text
            // ends in .240123, a six-digit fraction.
            const int seconds = step * 7;
            const QString text =
                QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", around.year, around.month, around.day,
                                  around.hour + seconds / 3600, seconds / 60 % 60, seconds % 60, (step * 37) % 1000) +
                (step % 5 == 0 ? QStringLiteral("123") : QString());
            stamps.push_back(text);
            content += "{\"timestamp\":\"" + text.toUtf8() + "\"}\n";
        }
        const QList<LogEntry> entries = parse(content);
        ASSERT_EQ(entries.size(), static_cast<qsizetype>(stamps.size()));
        for (std::size_t i = 0; i < stamps.size(); ++i) {
            ASSERT_EQ(entries[static_cast<qsizetype>(i)].timestamp, DateTime::parse(stamps[i]))
                << around.zone << " " << stamps[i].toStdString();
        }
    }
}

// Sparse: the size is there, the bytes are not. Nothing may be read.
TEST_F(JsonlLogFileParserTest, AFileOverTheLimitIsRefusedBeforeReading) {
    const QString path = test::testDir() + QStringLiteral("/huge.log");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 2LL makes the product 64-bit; 2 * 1024 * 1024 * 1024 = 2,147,483,648 is one too many for a
    // 32-bit int.
    ASSERT_TRUE(file.resize(2LL * 1024 * 1024 * 1024));
    file.close();
    const qint64 residentBefore = jsonlParserTestResidentBytes();
    try {
        test::await(parser.parseFile(path));
        ADD_FAILURE() << "a 2 GB file was parsed";
    } catch (const LogFileRefusedException& refused) {
        EXPECT_EQ(refused.message(), QStringLiteral("huge.log is 2.0 GB; files up to 256 MB can be analysed"));
    }
    // Refused before any job was handed out; the resident memory check allows 20 MiB of ordinary
    // growth, about a hundredth of the file.
    EXPECT_EQ(runner->jobsRun(), 0);
    EXPECT_LT(jsonlParserTestResidentBytes() - residentBefore, 20LL * 1024 * 1024);
}

} // namespace
} // namespace tovrin
