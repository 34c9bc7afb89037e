/*
 * Pins the JSON form of log entries and their parts: the exact text written, what can be read
 * back, and which defaults fill the gaps. Where output is compared as whole text, key order, null
 * handling and number form are checked along with the values. Reading is lenient about unknown
 * names and absent optional keys but throws FormatException on wrong types. The names of levels
 * and categories are checked at the end.
 */
#include "core/shared/logger/log_entry.h"
#include "core/util/json.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

LogEntry bareEntry() {
    LogEntry entry;
    entry.id = QStringLiteral("1-1-00ff");
    entry.timestamp = DateTime::local(2026, 3, 5, 9, 41, 7, 254);
    entry.level = LogLevel::info;
    entry.message = QStringLiteral("App started");
    return entry;
}

// Absent parts are written as null instead of being left out, so the set of keys does not depend
// on the entry; a category that was not set comes out as general.
TEST(LogEntryTest, AnEntryWithoutOptionalPartsWritesAllSeventeenKeysInOrder) {
    EXPECT_EQ(toJsonText(bareEntry().toJson()),
              QStringLiteral(R"({"id":"1-1-00ff","timestamp":"2026-03-05T09:41:07.254","level":"info",)"
                             R"("message":"App started","tag":null,"category":"general","exception":null,)"
                             R"("stackTrace":null,"fileName":null,"lineNumber":null,"data":null,"sessionId":null,)"
                             R"("breadcrumbs":null,"networkMetrics":null,"userActionMetrics":null,)"
                             R"("databaseMetrics":null,"connectionQualityMetrics":null})"));
}

TEST(LogEntryTest, AFullEntryRoundTripsToTheSameText) {
    LogEntry entry = bareEntry();
    // The extra 811 microseconds make the time print with six decimals, .254811, where whole
    // milliseconds print with three.
    entry.timestamp = DateTime::local(2026, 3, 5, 9, 41, 7, 254, 811);
    entry.level = LogLevel::warning;
    entry.tag = QStringLiteral("Session");
    entry.category = LogCategory::userAction;
    entry.exception = QStringLiteral("boom");
    entry.stackTrace = QStringLiteral("#0 main");
    entry.fileName = QStringLiteral("a.cpp");
    entry.lineNumber = 12;
    entry.data = Json::parse(R"({"z":1,"a":[true,null,"x"],"r":0.5})");
    entry.sessionId = QStringLiteral("sess-1");
    entry.breadcrumbs = QList<Breadcrumb>{
        {DateTime::local(2026, 3, 5, 9, 41), QStringLiteral("navigation"), QStringLiteral("push: / -> /a"), {}, {}},
        {DateTime::local(2026, 3, 5, 9, 41, 1), QStringLiteral("state"), QStringLiteral("X: y"),
         QStringLiteral("AppLifecycleObserver"), Json::parse(R"({"k":"v"})")},
    };
    entry.networkMetrics = NetworkMetrics{10, 20, 5, 0.0, 12.5, 1, QStringLiteral("c1")};
    entry.userActionMetrics =
        UserActionMetrics{QStringLiteral("tap"), QStringLiteral("home"), {}, {}, {}, 30, true, {}, {}};
    DatabaseMetrics db;
    // The pairs are in non-alphabetical order, nodes before a, and have to come back that way,
    // because vectors compare element by element.
    db.tableRowCounts = std::vector<std::pair<QString, qint64>>{{QStringLiteral("nodes"), 3}, {QStringLiteral("a"), 1}};
    db.indexStatus = std::vector<std::pair<QString, QString>>{{QStringLiteral("idx"), QStringLiteral("ok")}};
    db.diskUsageMb = 1.5;
    db.migrationVersion = 15;
    db.lastBackupAt = DateTime::utc(2026, 1, 2, 3, 4, 5);
    entry.databaseMetrics = db;
    entry.connectionQualityMetrics = ConnectionQualityMetrics{75.0, 1, 2, 3, 4, false, QStringLiteral("wifi")};

    const QString text = toJsonText(entry.toJson());
    // Comparing the entries shows that the values survive; writing the result again also covers
    // key order and number form.
    const LogEntry read = LogEntry::fromJson(parseJson(text));
    EXPECT_EQ(read, entry);
    EXPECT_EQ(toJsonText(read.toJson()), text);
    EXPECT_TRUE(text.contains(QStringLiteral(R"("timestamp":"2026-03-05T09:41:07.254811")")));
    // A loss of 0.0 has to keep its decimal, since the reader refuses an integer 0 there.
    EXPECT_TRUE(text.contains(QStringLiteral(R"("packetLoss":0.0,"throughputMbps":12.5)")));
    EXPECT_TRUE(text.contains(QStringLiteral(R"("lastBackupAt":"2026-01-02T03:04:05.000Z")")));
}

// A timestamp alone makes a readable entry. The level falls back to debug both when it is absent
// and when it is unknown, as with fatal, whereas none is a real level and is kept.
TEST(LogEntryTest, UnknownNamesFallBackAndMissingPartsDefault) {
    const LogEntry minimal = LogEntry::fromJson(Json::parse(R"({"timestamp":"2026-03-05T09:41:07.254"})"));
    EXPECT_EQ(minimal.id, QString());
    EXPECT_EQ(minimal.message, QString());
    EXPECT_EQ(minimal.level, LogLevel::debug);
    EXPECT_EQ(minimal.category, LogCategory::general);

    const LogEntry odd =
        LogEntry::fromJson(Json::parse(R"({"timestamp":"2026-03-05T09:41:07.254","level":"fatal","category":"ui"})"));
    EXPECT_EQ(odd.level, LogLevel::debug);
    EXPECT_EQ(odd.category, LogCategory::general);
    EXPECT_EQ(LogEntry::fromJson(Json::parse(R"({"timestamp":"2026-03-05T09:41:07","level":"none"})")).level,
              LogLevel::none);
}

// The offset is applied and not stored: 09:41 at +02:00 becomes 07:41 with a Z.
TEST(LogEntryTest, AZonedTimeIsHeldInUtcAndWrittenBackWithZ) {
    const LogEntry entry = LogEntry::fromJson(Json::parse(R"({"timestamp":"2026-03-05T09:41:07.254+02:00"})"));
    EXPECT_TRUE(entry.timestamp.isUtc());
    EXPECT_EQ(entry.toJson()["timestamp"], "2026-03-05T07:41:07.254Z");
}

TEST(LogEntryTest, WrongTypesMakeTheEntryUnreadable) {
    // One bad nested part is enough to reject the whole entry. Types are matched strictly: 1.0 is
    // no line number although it is whole, and 0 is no packet loss. The breadcrumb with just a
    // time and a type fails for want of its message.
    const char* unreadable[] = {
        R"({"message":"no time"})",
        R"({"timestamp":"yesterday"})",
        R"({"timestamp":"2026-03-05T09:41:07","message":12})",
        R"({"timestamp":"2026-03-05T09:41:07","lineNumber":1.0})",
        R"({"timestamp":"2026-03-05T09:41:07","data":[1]})",
        R"({"timestamp":"2026-03-05T09:41:07","breadcrumbs":[1]})",
        R"({"timestamp":"2026-03-05T09:41:07","breadcrumbs":[{"timestamp":"2026-03-05T09:41:07","type":"t"}]})",
        R"({"timestamp":"2026-03-05T09:41:07","networkMetrics":{"packetLoss":0}})",
        R"({"timestamp":"2026-03-05T09:41:07","connectionQualityMetrics":{"isConnected":"yes"}})",
    };
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        EXPECT_THROW(LogEntry::fromJson(Json::parse(text)), FormatException);
    }
    const LogEntry zero =
        LogEntry::fromJson(Json::parse(R"({"timestamp":"2026-03-05T09:41:07","networkMetrics":{"packetLoss":0.0}})"));
    EXPECT_EQ(zero.networkMetrics->packetLoss, 0.0);
}

TEST(LogEntryTest, MetricsDefaultsWhenKeysAreAbsent) {
    EXPECT_EQ(NetworkMetrics::fromJson(Json::object()), NetworkMetrics{});
    // An absent connection flag reads as true, while the numbers start at zero.
    EXPECT_TRUE(ConnectionQualityMetrics::fromJson(Json::object()).isConnected);
    EXPECT_EQ(toJsonText(ConnectionQualityMetrics{}.toJson()),
              QStringLiteral(R"({"signalStrengthPercent":0.0,"connectionDropCount":0,"stallCount":0,)"
                             R"("dnsResolutionMs":0,"rttLatencyMs":0,"isConnected":true,"connectionType":null})"));
}

// Unlike an entry, a breadcrumb omits absent parts instead of writing null.
TEST(BreadcrumbTest, AbsentTagAndDataAreLeftOut) {
    const Breadcrumb crumb{DateTime::local(2026, 3, 5, 9, 41, 7), QStringLiteral("error"), QStringLiteral("m"), {}, {}};
    EXPECT_EQ(toJsonText(crumb.toJson()),
              QStringLiteral(R"({"timestamp":"2026-03-05T09:41:07.000","type":"error","message":"m"})"));
}

TEST(LogVocabularyTest, LevelsAndCategoriesHaveTheirNames) {
    EXPECT_EQ(logLevelLabel(LogLevel::warning), QStringLiteral("W"));
    EXPECT_EQ(logLevelLabel(LogLevel::none), QString());
    EXPECT_EQ(logCategoryDisplayName(LogCategory::userAction), QStringLiteral("User Action"));
    EXPECT_EQ(logCategoryDisplayName(LogCategory::mdnsService), QStringLiteral("MDNS Service"));
    // The cast needs category values that run from 0 to kLogCategoryCount - 1 without gaps. Two
    // categories sharing one name would fail here, since the lookup can return just one of them.
    for (int i = 0; i < kLogCategoryCount; ++i) {
        const auto category = static_cast<LogCategory>(i);
        EXPECT_EQ(logCategoryFromName(logCategoryName(category)), category);
    }
    // The loop would pass with any set of distinct names, so one name is spelled out.
    EXPECT_EQ(logCategoryName(LogCategory::platformNetwork), QStringLiteral("platformNetwork"));
}

} // namespace
} // namespace tovrin
