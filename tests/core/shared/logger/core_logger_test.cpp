/*
 * Checks what the core logger puts into an entry, which lines it drops and how it behaves before
 * set-up or when its output fails. Most tests create a LogCapture, log through AppLogger and
 * inspect the captured entries. The remaining tests cover the generated log ids and the form in
 * which ids appear in log lines.
 */
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/simple_log_id_generator.h"
#include "core/util/json.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(CoreLoggerTest, VerboseEntriesAreDroppedEverywhere) {
    test::LogCapture capture;
    // Tried by three routes, since the core, a tagged logger and a category logger must all drop
    // the verbose level.
    capture.core()->v(QStringLiteral("core"));
    AppLogger::tag(QStringLiteral("T"))->v(QStringLiteral("tagged"));
    AppLogger::sync()->v(QStringLiteral("category"));
    EXPECT_TRUE(capture.entries().isEmpty());
}

TEST(CoreLoggerTest, EntriesCarryTheirTagCategoryTimeAndSession) {
    test::LogCapture capture;
    AppLogger::tag(QStringLiteral("Session"))->i(QStringLiteral("tagged"), {{"k", 1}});
    // The two strings of LogError end up in the entry's exception and stackTrace. nullptr stands
    // for no data.
    AppLogger::sync()->w(QStringLiteral("sync"), nullptr, LogError(QStringLiteral("boom"), QStringLiteral("#0")));
    // A trailing string gives a category line a tag as well; without it, as in the line before,
    // the tag stays empty.
    AppLogger::sync()->d(QStringLiteral("sync tagged"), nullptr, QStringLiteral("X"));
    ASSERT_EQ(capture.entries().size(), 3);

    const LogEntry& tagged = capture.entries()[0];
    EXPECT_EQ(tagged.tag, QStringLiteral("Session"));
    EXPECT_EQ(tagged.category, LogCategory::general);
    EXPECT_EQ(tagged.level, LogLevel::info);
    EXPECT_EQ(toJsonText(*tagged.data), QStringLiteral(R"({"k":1})"));
    EXPECT_EQ(tagged.sessionId, QStringLiteral("sess-test"));
    // The capture's clock gives the same time again, so equality is exact. The time must be local,
    // not UTC, as the next check demands.
    EXPECT_EQ(tagged.timestamp, capture.clock()->now());
    EXPECT_FALSE(tagged.timestamp.isUtc());

    const LogEntry& sync = capture.entries()[1];
    EXPECT_FALSE(sync.tag.has_value());
    EXPECT_EQ(sync.category, LogCategory::sync);
    EXPECT_EQ(sync.exception, QStringLiteral("boom"));
    EXPECT_EQ(sync.stackTrace, QStringLiteral("#0"));
    EXPECT_EQ(capture.entries()[2].tag, QStringLiteral("X"));
}

TEST(CoreLoggerTest, WarningsAndErrorsCarryTheLastThirtyBreadcrumbs) {
    test::LogCapture capture;
    // One more than the 30 that are kept, so the oldest falls out: crumb 1 is lost, and the list
    // runs from crumb 2 to crumb 31.
    for (int i = 1; i <= 31; ++i) {
        AppLogger::breadcrumb(QStringLiteral("state"), QStringLiteral("crumb %1").arg(i));
    }
    AppLogger::w(QStringLiteral("warn"));
    AppLogger::i(QStringLiteral("info"));
    AppLogger::e(QStringLiteral("error"));
    ASSERT_EQ(capture.entries().size(), 3);
    const auto& crumbs = *capture.entries()[0].breadcrumbs;
    ASSERT_EQ(crumbs.size(), 30);
    EXPECT_EQ(crumbs.first().message, QStringLiteral("crumb 2"));
    EXPECT_EQ(crumbs.last().message, QStringLiteral("crumb 31"));
    // Only the warning and the error carry breadcrumbs. The error still has all 30, so logging the
    // warning did not use them up.
    EXPECT_FALSE(capture.entries()[1].breadcrumbs.has_value());
    EXPECT_EQ(capture.entries()[2].breadcrumbs->size(), 30);
}

// A logger obtained early looks for the set-up at the time of logging, so callers may keep it from
// the start. What was logged before is lost and not delivered later, and the same goes for
// breadcrumbs.
TEST(CoreLoggerTest, LoggersMadeBeforeTheSetUpStartLoggingOnceItExists) {
    const auto early = AppLogger::tag(QStringLiteral("Early"));
    const auto earlyCategory = AppLogger::db();
    early->i(QStringLiteral("lost before set-up"));
    AppLogger::breadcrumb(QStringLiteral("state"), QStringLiteral("ignored"));
    test::LogCapture capture;
    early->i(QStringLiteral("after set-up"));
    earlyCategory->i(QStringLiteral("db after set-up"));
    EXPECT_EQ(capture.messages(), (QStringList{QStringLiteral("after set-up"), QStringLiteral("db after set-up")}));
    EXPECT_EQ(capture.entries()[1].category, LogCategory::database);
    EXPECT_TRUE(capture.breadcrumbs()->snapshot().isEmpty());

    // The no-op logger stays silent even while a capture is installed, so the count remains 2.
    NoopTaggedLogger::shared()->e(QStringLiteral("never"));
    EXPECT_EQ(capture.entries().size(), 2);
}

// Logging must not break the code that logs, so the logger has to swallow what its output throws.
TEST(CoreLoggerTest, AFailingOutputNeverReachesTheCaller) {
    struct ThrowingOutput final : LogOutput {
        void write(const LogEntry&) override { throw std::runtime_error("disk gone"); }
    };
    CoreLogger logger(std::make_shared<ThrowingOutput>(), std::make_shared<BreadcrumbBufferImpl>(), {},
                      std::make_shared<test::FakeWallClock>());
    EXPECT_NO_THROW(logger.e(QStringLiteral("still fine")));
}

TEST(SimpleLogIdGeneratorTest, IdsOfOneMicrosecondDifferByCounterAndEndInFourHexDigits) {
    // A fixed time gives all ids the same first part, which leaves the counter to tell them apart.
    test::FakeWallClock clock(DateTime::fromMicrosecondsSinceEpoch(1'772'703'667'254'811, true));
    const QRegularExpression shape(QStringLiteral("^1772703667254811-(\\d+)-([0-9a-f]{4})$"));
    QSet<QString> counters;
    for (int i = 0; i < 200; ++i) {
        const auto match = shape.match(SimpleLogIdGenerator::generate(clock));
        ASSERT_TRUE(match.hasMatch());
        // The suffix is expected to stay below ffff.
        EXPECT_NE(match.captured(2), QStringLiteral("ffff"));
        counters.insert(match.captured(1));
    }
    // A set drops duplicates, so 200 members mean that no counter value came up twice.
    EXPECT_EQ(counters.size(), 200);
}

// An absent, a null and an empty id all become a dash, so the log line never has a gap there.
// Other ids pass through unchanged.
TEST(LogPseudonymTest, IdsAreLoggedAsTheyAreOrAsADash) {
    EXPECT_EQ(logPseudonym(std::nullopt, QStringLiteral("dev")), QStringLiteral("-"));
    EXPECT_EQ(logPseudonym(QString(), QStringLiteral("net")), QStringLiteral("-"));
    EXPECT_EQ(peerPseudonym(QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_EQ(projectPseudonym(QStringLiteral("")), QStringLiteral("-"));
}

} // namespace
} // namespace tovrin
