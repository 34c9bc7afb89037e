/*
 * Checks that a backup's file name carries a schema version and a local time, and that a byte
 * count is shown in megabytes. Names are tested both ways: build makes the text, and parse reads
 * it back or refuses it. A name can also be accepted with its version alone when the time in it
 * cannot be read.
 */
#include "core/infrastructure/database/migration/backup/backup_file_name.h"
#include "core/infrastructure/database/migration/backup/db_backup_info.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin::db {
namespace {

TEST(BackupFileNameTest, BuildsTheLocalTimeWithoutColonsAndParsesItBack) {
    // The last two arguments are 254 milliseconds and 811 microseconds, which become .254811 in
    // the name.
    const DateTime time = DateTime::local(2026, 3, 5, 9, 41, 7, 254, 811);
    const QString name = BackupFileName::build(time, 14);
    EXPECT_EQ(name, QStringLiteral("pre-migration-v14-2026-03-05T09-41-07.254811.sqlite"));

    const std::optional<BackupFileName::Parsed> parsed = BackupFileName::parse(name);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->version, 14);
    EXPECT_EQ(parsed->timestamp, time);
}

// Without microseconds the fraction has three digits. The same moment given in UTC must yield the
// same name, so build has to convert it first.
TEST(BackupFileNameTest, WritesMicrosecondsOnlyWhenThereAreAnyAndAlwaysInLocalTime) {
    EXPECT_EQ(BackupFileName::build(DateTime::local(2026, 3, 5, 9, 41, 7, 254), 0),
              QStringLiteral("pre-migration-v0-2026-03-05T09-41-07.254.sqlite"));
    const DateTime local = DateTime::local(2026, 3, 5, 9, 41, 7);
    EXPECT_EQ(BackupFileName::build(local.toUtc(), 3), BackupFileName::build(local, 3));
}

// Three outcomes are possible: no version, a version without a time, or both.
struct ParseCase {
    const char* name;
    std::optional<int> version; // none: not a backup's name
    std::optional<DateTime> timestamp;
};

TEST(BackupFileNameTest, ParsesOnlyBackupNamesAndTheirReadableTimes) {
    // Month 13 and day 40 have the right digits but are no date, so just the version is kept. A
    // missing time part, a capital P, a further suffix or a version that is no number refuses the
    // whole name.
    const ParseCase cases[] = {
        {"pre-migration-v7-2026-03-05T09-41-07.000.sqlite", 7, DateTime::local(2026, 3, 5, 9, 41, 7)},
        {"pre-migration-v12-garbage.sqlite", 12, std::nullopt},
        {"pre-migration-v3-2026-13-40T09-00-00.000.sqlite", 3, std::nullopt},
        {"pre-migration-v12.sqlite", std::nullopt, std::nullopt},
        {"backup.sqlite", std::nullopt, std::nullopt},
        {"Pre-migration-v12-2026-03-05T09-41-07.000.sqlite", std::nullopt, std::nullopt},
        {"pre-migration-v12-2026-03-05T09-41-07.000.sqlite.partial", std::nullopt, std::nullopt},
        {"pre-migration-vX-2026-03-05T09-41-07.000.sqlite", std::nullopt, std::nullopt},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<BackupFileName::Parsed> parsed = BackupFileName::parse(QString::fromLatin1(c.name));
        // Stops here on a mismatch, because the expected version is dereferenced below whenever
        // parse gave a result.
        ASSERT_EQ(parsed.has_value(), c.version.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->version, *c.version);
            EXPECT_EQ(parsed->timestamp, c.timestamp);
        }
    }
}

// A megabyte is 1048576 bytes: 1572864 / 1048576 is 1.50, while 5000 bytes are about 0.005 and
// show as 0.00, like an empty file.
TEST(DbBackupInfoTest, SizeInMegabytesHasTwoDecimals) {
    const std::pair<qint64, const char*> cases[] = {
        {1572864, "1.50"}, {0, "0.00"}, {1048576, "1.00"}, {5000, "0.00"}, {10485760, "10.00"}};
    for (const auto& [bytes, text] : cases) {
        DbBackupInfo info;
        info.sizeBytes = bytes;
        EXPECT_EQ(info.sizeMb(), QString::fromLatin1(text)) << bytes;
    }
}

} // namespace
} // namespace tovrin::db
