/*
 * Checks the mapping between a changelog entry and its JSON map in both directions. Writing is
 * compared as text, which fixes key order and time format. Reading must replace the received time
 * with the clock's current time, keep the other fields, and answer a malformed map with an empty
 * result and one log entry. The tests start from the same sample entry and change one thing at a
 * time.
 */
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/mappers/sync_changelog_mapper.h"
#include "support/change_record_builder.h"
#include "support/fake_hybrid_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The sample is a deletion, so it has a previous value but no new one, and no received time is
// set. Its 89 milliseconds show that the fraction is padded to three digits, `.089`.
ChangelogEntry mapperEntry() {
    return test::ChangeRecordBuilder()
        .id(QStringLiteral("01J0000000000000000000000A"))
        .project(QStringLiteral("p1"))
        .user(QStringLiteral("u1"))
        .device(QStringLiteral("dA"), 42)
        .action(ChangelogActionType::deletion)
        .object(QStringLiteral("nodes"), QStringLiteral("n1"))
        .field(QStringLiteral("name"), std::nullopt)
        .before(QStringLiteral("Motor A"))
        .hash(QStringLiteral("abc"))
        .at(DateTime::utc(2025, 3, 4, 5, 6, 7, 89))
        .entry();
}

struct MapperFixture : ::testing::Test {
    test::LogCapture logs;
    std::shared_ptr<test::FakeHybridClock> clock = std::make_shared<test::FakeHybridClock>();
    SyncChangelogMapper mapper{clock, AppLogger::sync()};
};

TEST_F(MapperFixture, WritesTheFourteenKeysInOrderWithTimesInUtc) {
    ChangelogEntry entry = mapperEntry();
    EXPECT_EQ(toJsonText(SyncChangelogMapper::toMap(entry)),
              QStringLiteral(R"({"id":"01J0000000000000000000000A","project_id":"p1","user_id":"u1",)"
                             R"("origin_device_id":"dA","action_type":"delete","object_type":"nodes","object_id":"n1",)"
                             R"("local_index":42,"field_name":"name","before_value":"Motor A","after_value":null,)"
                             R"("hash":"abc","created_at":"2025-03-04T05:06:07.089Z","received_at":null})"));
    // A stored record reads its received time back as local time: the wire still says UTC.
    entry.receivedAt = DateTime::utc(2025, 3, 4, 6, 0, 0).toLocal();
    const Json map = SyncChangelogMapper::toMap(entry);
    EXPECT_EQ(map["received_at"], "2025-03-04T06:00:00.000Z");
    // Unset values are still written, as null, so the size stays 14 whether or not a received time
    // is present.
    EXPECT_EQ(map.size(), 14U);
}

TEST_F(MapperFixture, ReadingStampsNowAndKeepsTheRest) {
    ChangelogEntry entry = mapperEntry();
    // The 2001 time goes into the map and must not come back: reading puts the fake clock's 2026
    // time in its place. The successful read must also log nothing.
    entry.receivedAt = DateTime::utc(2001);
    clock->current = DateTime::utc(2026, 6, 1);
    const std::optional<ChangelogEntry> read = mapper.fromMap(SyncChangelogMapper::toMap(entry));
    ASSERT_TRUE(read);
    ChangelogEntry expected = mapperEntry();
    expected.receivedAt = DateTime::utc(2026, 6, 1);
    EXPECT_EQ(*read, expected);
    EXPECT_TRUE(logs.entries().isEmpty());
}

TEST_F(MapperFixture, AMapThatIsNoRecordGivesNothingAndOneWarning) {
    const struct {
        const char* label;
        const char* key;
        // The values are wrong in different ways: 42.0 equals 42 but is stored as a real number,
        // and a null hash counts as missing although its key is there. A null `message` leaves the
        // log text unchecked, as for the bad time.
        Json value;
        const char* message;
    } cases[] = {
        {"text index", "local_index", "42",
         "Failed to parse changelog entry: Field 'local_index' must be int, got String"},
        {"real index", "local_index", 42.0,
         "Failed to parse changelog entry: Field 'local_index' must be int, got double"},
        {"missing hash", "hash", nullptr, "Failed to parse changelog entry: Missing required field 'hash'"},
        {"unknown action", "action_type", "modify", "Failed to parse changelog entry"},
        {"bad time", "created_at", "soon", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        logs.clear();
        // A fresh valid map for each case, so the one replaced key is the sole reason for the
        // refusal.
        Json map = SyncChangelogMapper::toMap(mapperEntry());
        map[c.key] = c.value;
        EXPECT_FALSE(mapper.fromMap(map));
        ASSERT_EQ(logs.entries().size(), 1);
        EXPECT_EQ(logs.entries().first().level, LogLevel::warning);
        if (c.message != nullptr) {
            EXPECT_EQ(logs.entries().first().message, QString::fromUtf8(c.message));
        }
        // The warning must carry the rejected map unchanged, so the log shows what arrived.
        EXPECT_EQ(logs.entries().first().data.value_or(Json())["map"], map);
    }
    logs.clear();
    // An array has no keys to look up at all; it too must end in an empty result and one log
    // entry, not an exception.
    EXPECT_FALSE(mapper.fromMap(Json::array()));
    EXPECT_EQ(logs.entries().size(), 1);
}

TEST_F(MapperFixture, TheFunctionValuesMapLikeTheMethods) {
    const auto toMap = mapper.toMapFunction();
    const auto fromMap = mapper.fromMapFunction();
    const std::optional<ChangelogEntry> read = fromMap(toMap(mapperEntry()));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, mapperEntry().id);
}

} // namespace
} // namespace tovrin
