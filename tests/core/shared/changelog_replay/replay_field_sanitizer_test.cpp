/*
 * Checks how unusable field values are replaced during replay and what is logged when that
 * happens. Each test passes a value to a static sanitizer function, compares the returned text,
 * and in most cases inspects the captured log for the matching warning. Captured entries add up
 * within a test, so they are cleared before a second check that depends on their number.
 */
#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"
#include "core/util/json.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Has 26 characters, the length the sanitizer accepts for an id. Its first 16 reappear in the
// expected placeholders.
const QString kObjectId = QStringLiteral("01HZX3K9Q8W2V5T7R4M6N1P0AB");
const QString kSanitizerIdWarning = QStringLiteral("Replay: sanitized missing ID field");
const QString kEmptyWarning = QStringLiteral("Replay: sanitized empty required field");
const QString kTruncateWarning = QStringLiteral("Replay: truncated oversized field");

class ReplayFieldSanitizerTest : public ::testing::Test {
protected:
    // GoogleTest creates a new fixture object for each test, so captures are not shared between
    // tests.
    test::LogCapture m_logs;

    // Expects exactly one warning with this message and returns its data, or JSON null if there is
    // none or it carries no data. It uses EXPECT because the fatal ASSERT macros can't be used in
    // a function that returns a value.
    Json onlyData(const QString& message) const {
        const QList<LogEntry> found = m_logs.withMessage(message);
        EXPECT_EQ(found.size(), 1);
        if (found.isEmpty()) {
            return nullptr;
        }
        EXPECT_EQ(found.first().level, LogLevel::warning);
        return found.first().data.value_or(nullptr);
    }
};

TEST_F(ReplayFieldSanitizerTest, MissingIdBecomesPlaceholderOfObjectId) {
    // An absent optional and one holding a null string must be treated alike, and both are logged
    // as "<empty>".
    for (const std::optional<QString>& missing : {std::optional<QString>(), std::optional<QString>(QString())}) {
        // Without clearing, the second round would find two warnings and onlyData would fail.
        m_logs.clear();
        const QString result = ReplayFieldSanitizer::id(missing, QStringLiteral("nodeId"), kObjectId);
        EXPECT_EQ(result, QStringLiteral("__MISSING_01HZX3K9Q8W2V5T7"));
        // The prefix "__MISSING_" has 10 characters and takes the first 16 of the object id, so
        // the placeholder is itself as long as a valid id.
        EXPECT_EQ(result.size(), 26);
        const Json data = onlyData(kSanitizerIdWarning);
        EXPECT_EQ(data["field"], "nodeId");
        EXPECT_EQ(data["objectId"], kObjectId.toStdString());
        EXPECT_EQ(data["original"], "<empty>");
        EXPECT_EQ(data["placeholder"], "__MISSING_01HZX3K9Q8W2V5T7");
        EXPECT_EQ(m_logs.entries().first().category, LogCategory::sync);
    }
}

// The limit is a minimum: 25 characters are replaced, while 26 and 40 pass through unchanged and
// unlogged. A value that is too short is logged as it was, not as "<empty>".
TEST_F(ReplayFieldSanitizerTest, IdLengthDecidesBetweenValueAndPlaceholder) {
    const QString shortValue(25, QLatin1Char('x'));
    EXPECT_EQ(ReplayFieldSanitizer::id(shortValue, QStringLiteral("nodeId"), kObjectId),
              QStringLiteral("__MISSING_01HZX3K9Q8W2V5T7"));
    EXPECT_EQ(onlyData(kSanitizerIdWarning)["original"], shortValue.toStdString());

    m_logs.clear();
    for (int length : {26, 40}) {
        const QString value(length, QLatin1Char('y'));
        EXPECT_EQ(ReplayFieldSanitizer::id(value, QStringLiteral("nodeId"), kObjectId), value);
    }
    EXPECT_TRUE(m_logs.withMessage(kSanitizerIdWarning).isEmpty());
}

// An object id of 3 characters fills only part of the 16 places, so 13 underscores bring the
// result to 10 + 3 + 13 = 26.
TEST_F(ReplayFieldSanitizerTest, ShortObjectIdIsPaddedWithUnderscores) {
    EXPECT_EQ(ReplayFieldSanitizer::id(std::nullopt, QStringLiteral("eventId"), QStringLiteral("abc")),
              QStringLiteral("__MISSING_abc") + QString(13, QLatin1Char('_')));
}

// Trimming only decides whether a value counts as blank. Three spaces become the dash, but "  x "
// comes back with its spaces intact and logs nothing.
TEST_F(ReplayFieldSanitizerTest, BlankRequiredValueBecomesFallbackButOthersStayUntrimmed) {
    EXPECT_EQ(ReplayFieldSanitizer::required(QStringLiteral("   "), QStringLiteral("title"), kObjectId),
              QStringLiteral("—"));
    const Json data = onlyData(kEmptyWarning);
    EXPECT_EQ(data["original"], "   ");
    EXPECT_EQ(data["fallback"], "—");
    EXPECT_EQ(data["field"], "title");
    EXPECT_EQ(m_logs.entries().first().category, LogCategory::changelog);

    m_logs.clear();
    EXPECT_EQ(ReplayFieldSanitizer::required(QStringLiteral("  x "), QStringLiteral("title"), kObjectId),
              QStringLiteral("  x "));
    EXPECT_TRUE(m_logs.entries().isEmpty());
}

// Covers the step from the required check to the length check: the fallback "unnamed" is well
// below 255, so no truncation warning may follow the first one.
TEST_F(ReplayFieldSanitizerTest, BoundedNullGivesFallbackWithOneWarning) {
    EXPECT_EQ(ReplayFieldSanitizer::bounded(std::nullopt, QStringLiteral("fileName"), 255, kObjectId,
                                            QStringLiteral("unnamed")),
              QStringLiteral("unnamed"));
    EXPECT_EQ(m_logs.entries().size(), 1);
    EXPECT_EQ(onlyData(kEmptyWarning)["original"], "<empty>");
}

TEST_F(ReplayFieldSanitizerTest, MaxLengthCutsOnlyLongerValues) {
    const QString exact(100, QLatin1Char('k'));
    EXPECT_EQ(ReplayFieldSanitizer::maxLength(exact, QStringLiteral("key"), 100, kObjectId), exact);
    EXPECT_TRUE(m_logs.entries().isEmpty());

    // One character over the limit: of 101 characters the first 100 remain, so the added "z" is
    // lost and the result equals the exact value again.
    EXPECT_EQ(ReplayFieldSanitizer::maxLength(exact + QLatin1Char('z'), QStringLiteral("key"), 100, kObjectId), exact);
    const Json data = onlyData(kTruncateWarning);
    EXPECT_EQ(data["original_length"], 101);
    EXPECT_EQ(data["max_length"], 100);
}

TEST_F(ReplayFieldSanitizerTest, WithoutLoggerValuesAreTheSame) {
    // From here on no logger is installed, so the calls below must return their replacements
    // without relying on one. Both the placeholder and the cut from 30 to 20 characters are
    // covered.
    AppLogger::uninstall();
    EXPECT_EQ(ReplayFieldSanitizer::id(std::nullopt, QStringLiteral("nodeId"), kObjectId),
              QStringLiteral("__MISSING_01HZX3K9Q8W2V5T7"));
    EXPECT_EQ(ReplayFieldSanitizer::bounded(QString(30, QLatin1Char('t')), QStringLiteral("type"), 20, kObjectId),
              QString(20, QLatin1Char('t')));
}

} // namespace
} // namespace tovrin
