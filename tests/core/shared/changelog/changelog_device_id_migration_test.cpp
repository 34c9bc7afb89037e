/*
 * Checks the one-time step that derives a legacy device id from the platform's identifier and
 * stores it in the preferences, and the reader that takes that identifier from machine-id files.
 * The device id given to prepareIfNeeded picks the path: none or an empty one means a fresh
 * install, which sets just the migrated flag; otherwise the platform is read, its hash stored and
 * then the flag set. Once the flag is there, a later run changes nothing. A fake source that
 * counts its reads and an in-memory store make order and repetition visible.
 */
#include "core/error/exceptions.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/changelog/changelog_device_id_migration.h"
#include "core/shared/changelog/platform_device_id_source.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tovrin {
namespace {

const QString kMigrated = QStringLiteral("changelog_device_id_migrated");
const QString kLegacy = QStringLiteral("changelog_device_id_legacy");
const QString kLanSyncDeviceId = QStringLiteral("lan_sync_device_id");
const QString kPrepared = QStringLiteral("Changelog device ID migration prepared");
const QString kFreshInstall = QStringLiteral("Changelog device ID migration: fresh install, no legacy");

// Answers a fixed identifier, or throws when none is set; counts the reads.
class FakePlatformDeviceIdSource final : public PlatformDeviceIdSource {
public:
    explicit FakePlatformDeviceIdSource(std::optional<QString> id) : m_id(std::move(id)) {}

    QString deviceId() override {
        ++reads;
        // The throw comes after the count, so a failed read is counted too.
        if (!m_id) {
            throw std::runtime_error("device information unavailable");
        }
        return *m_id;
    }

    // Lets a test change the platform's answer between two starts, to show whether a stored id is
    // computed again.
    void setId(std::optional<QString> id) { m_id = std::move(id); }

    int reads = 0;

private:
    std::optional<QString> m_id;
};

TEST(ChangelogDeviceIdMigrationTest, LegacyIdIsTheUpperCasePrefixOfTheSha256Hex) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("abc"), QStringLiteral("BA7816BF8F01CFEA414140DE5D")},
        {QString(), QStringLiteral("E3B0C44298FC1C149AFBF4C899")},
    };
    // The id is the first 26 of the 64 hex digits, in upper case: the SHA-256 of "abc" begins
    // ba7816bf 8f01cfea 414140de 5d, which gives BA7816BF8F01CFEA414140DE5D.
    for (const auto& [platformId, legacyId] : cases) {
        EXPECT_EQ(ChangelogDeviceIdMigration::legacyIdFor(platformId), legacyId) << platformId.toStdString();
    }
}

TEST(ChangelogDeviceIdMigrationTest, FreshInstallSetsOnlyTheFlagAndALaterStartChangesNothing) {
    test::LogCapture logs;
    InMemoryPreferenceStore preferences;
    auto source = std::make_shared<FakePlatformDeviceIdSource>(QStringLiteral("abc"));
    ChangelogDeviceIdMigration migration(source);

    test::await(migration.prepareIfNeeded(preferences, std::nullopt));

    // The whole key list is compared, so a legacy id or any other stray key would fail here.
    EXPECT_EQ(preferences.keys(), QStringList{kMigrated});
    EXPECT_EQ(preferences.getBool(kMigrated), true);
    EXPECT_EQ(ChangelogDeviceIdMigration::getLegacyDeviceId(preferences), std::nullopt);
    const auto fresh = logs.withMessage(kFreshInstall);
    ASSERT_EQ(fresh.size(), 1);
    EXPECT_EQ(fresh.front().category, LogCategory::changelog);
    EXPECT_EQ(fresh.front().level, LogLevel::info);

    // The device id is created after the first start; the installation still has no legacy records.
    logs.clear();
    // From now on the installation looks like an existing one, with a device id in the
    // preferences. The flag from the first start is what keeps the second from storing a legacy id
    // that no record carries.
    ASSERT_TRUE(preferences.setString(kLanSyncDeviceId, QStringLiteral("01HZY3N6Q8R4T5V7W9X0Y1Z2A3")));
    test::await(migration.prepareIfNeeded(preferences, preferences.getString(kLanSyncDeviceId)));

    EXPECT_EQ(preferences.keys(), (QStringList{kMigrated, kLanSyncDeviceId}));
    EXPECT_EQ(ChangelogDeviceIdMigration::getLegacyDeviceId(preferences), std::nullopt);
    // Neither start asked the platform: the first had no device id and the second stopped at the
    // flag.
    EXPECT_EQ(source->reads, 0);
    EXPECT_TRUE(logs.entries().isEmpty());
}

TEST(ChangelogDeviceIdMigrationTest, AnEmptyDeviceIdCountsAsAFreshInstall) {
    InMemoryPreferenceStore preferences;
    ChangelogDeviceIdMigration migration(std::make_shared<FakePlatformDeviceIdSource>(QStringLiteral("abc")));

    // The argument is an optional that does hold a value, an empty string, so testing for nullopt
    // alone would take the existing-install path and store a legacy id.
    test::await(migration.prepareIfNeeded(preferences, QString()));

    EXPECT_EQ(preferences.keys(), QStringList{kMigrated});
}

TEST(ChangelogDeviceIdMigrationTest, ExistingInstallStoresTheLegacyIdOnceAndKeepsIt) {
    test::LogCapture logs;
    InMemoryPreferenceStore preferences;
    auto source = std::make_shared<FakePlatformDeviceIdSource>(QStringLiteral("abc"));
    ChangelogDeviceIdMigration migration(source);
    const QString deviceId = QStringLiteral("01HZY3N6Q8R4T5V7W9X0Y1Z2A3");

    test::await(migration.prepareIfNeeded(preferences, deviceId));

    // The fake platform answers "abc", so the stored id is the hash prefix from the first test.
    EXPECT_EQ(ChangelogDeviceIdMigration::getLegacyDeviceId(preferences), QStringLiteral("BA7816BF8F01CFEA414140DE5D"));
    EXPECT_EQ(preferences.getBool(kMigrated), true);
    const auto prepared = logs.withMessage(kPrepared);
    ASSERT_EQ(prepared.size(), 1);
    EXPECT_EQ(prepared.front().category, LogCategory::changelog);
    EXPECT_EQ(prepared.front().level, LogLevel::info);
    // The log entry carries both ids, which ties the old name of this device to its new one.
    Json expected = Json::object();
    expected["legacyId"] = "BA7816BF8F01CFEA414140DE5D";
    expected["newId"] = deviceId;
    EXPECT_EQ(prepared.front().data, std::optional<Json>(expected));

    // Even if the platform now answers differently, the stored id stays.
    logs.clear();
    // If the second run computed the id again, this answer would give another hash and records
    // under the old id would no longer match.
    source->setId(QStringLiteral("another machine"));
    test::await(migration.prepareIfNeeded(preferences, deviceId));

    EXPECT_EQ(ChangelogDeviceIdMigration::getLegacyDeviceId(preferences), QStringLiteral("BA7816BF8F01CFEA414140DE5D"));
    EXPECT_EQ(preferences.keys(), (QStringList{kLegacy, kMigrated}));
    // One read over two runs: the second ended at the flag before reaching the source.
    EXPECT_EQ(source->reads, 1);
    EXPECT_TRUE(logs.entries().isEmpty());
}

TEST(ChangelogDeviceIdMigrationTest, APlatformThatFailsHashesUnknownDevice) {
    InMemoryPreferenceStore preferences;
    // With no id set the fake throws std::runtime_error, not the StateError of the real file
    // reader, so the fallback cannot depend on that one type.
    ChangelogDeviceIdMigration migration(std::make_shared<FakePlatformDeviceIdSource>(std::nullopt));

    test::await(migration.prepareIfNeeded(preferences, QStringLiteral("device")));

    EXPECT_EQ(ChangelogDeviceIdMigration::getLegacyDeviceId(preferences),
              ChangelogDeviceIdMigration::legacyIdFor(QStringLiteral("unknown_device")));
    EXPECT_EQ(preferences.getBool(kMigrated), true);
}

TEST(ChangelogDeviceIdMigrationTest, AFailedPreferenceWriteFailsTheTaskAndLeavesTheFlagUnsaved) {
    // Both paths are tried because they write different keys first: the fresh install goes
    // straight to the flag, the existing one starts with the legacy id.
    const std::optional<QString> newIds[] = {std::nullopt, QStringLiteral("device")};
    for (const auto& newId : newIds) {
        InMemoryPreferenceStore preferences;
        preferences.setFailWrites(true);
        ChangelogDeviceIdMigration migration(std::make_shared<FakePlatformDeviceIdSource>(QStringLiteral("abc")));

        try {
            test::await(migration.prepareIfNeeded(preferences, newId));
            // ADD_FAILURE records the problem and goes on, so the second case still runs when the
            // first does not throw.
            ADD_FAILURE() << "expected StateError for newId " << newId.value_or(QStringLiteral("<none>")).toStdString();
        } catch (const StateError& error) {
            // The message must name the write that failed first, which tells the two paths apart.
            const QString expectedKey = newId ? kLegacy : kMigrated;
            EXPECT_TRUE(error.message().contains(expectedKey)) << error.message().toStdString();
        }
        if (newId) {
            // The legacy id is written first; the flag must not be set over a lost legacy id.
            EXPECT_FALSE(preferences.containsKey(kMigrated));
        }
    }
}

TEST(MachineIdDeviceIdSourceTest, ReadsTheFirstReadableCandidateTrimmed) {
    const QString dir = test::makeTestSubdir(QStringLiteral("machine-id"));
    const QString primary = dir + QStringLiteral("/etc-machine-id");
    const QString fallback = dir + QStringLiteral("/dbus-machine-id");
    const QString empty = dir + QStringLiteral("/empty-machine-id");
    const QString missing = dir + QStringLiteral("/missing");
    // A directory exists at its path but cannot be read as a file, so checking for existence alone
    // would stop at it.
    const QString directory = test::makeTestSubdir(QStringLiteral("machine-id/a-folder"));
    test::writeTextFile(primary, "0123456789abcdef0123456789abcdef\n");
    // Blanks on both sides and a newline: the whole text is trimmed, not just the line end.
    test::writeTextFile(fallback, "  fedcba9876543210fedcba9876543210 \n");
    test::writeTextFile(empty, "");

    struct Case {
        QStringList paths;
        QString expected;
    };
    // In the first case both files are readable and the earlier path wins. The next two pass over
    // a missing file and a folder to reach the fallback.
    const Case cases[] = {
        {{primary, fallback}, QStringLiteral("0123456789abcdef0123456789abcdef")},
        {{missing, fallback}, QStringLiteral("fedcba9876543210fedcba9876543210")},
        {{directory, fallback}, QStringLiteral("fedcba9876543210fedcba9876543210")},
        // An existing but empty file is an answer, not a reason to look further.
        {{empty, fallback}, QString()},
    };
    for (const Case& c : cases) {
        MachineIdDeviceIdSource source(c.paths);
        EXPECT_EQ(source.deviceId(), c.expected) << c.paths.join(QStringLiteral(", ")).toStdString();
    }
}

TEST(MachineIdDeviceIdSourceTest, ThrowsWhenNoCandidateIsReadable) {
    const QString dir = test::makeTestSubdir(QStringLiteral("no-machine-id"));
    // The second candidate is the test folder itself, so one path is missing and the other is
    // unreadable. Running out of candidates throws, unlike an empty file, which gives an empty id.
    MachineIdDeviceIdSource source({dir + QStringLiteral("/missing"), dir});

    EXPECT_THROW(source.deviceId(), StateError);
}

TEST(MachineIdDeviceIdSourceTest, DefaultsToTheSystemdAndDbusLocations) {
    // The order counts, since the first readable path supplies the id.
    EXPECT_EQ(MachineIdDeviceIdSource::defaultPaths(),
              (QStringList{QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")}));
}

} // namespace
} // namespace tovrin
