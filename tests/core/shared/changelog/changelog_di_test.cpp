/*
 * Runs the changelog registration on a service locator filled by hand and checks what is in place
 * when its task ends. The legacy device id must already be stored, and the services must resolve
 * with the right lifetimes. Preferences, database, id generator, clock and isolate runner are
 * registered beforehand; the platform id source is passed in as an argument.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/changelog_di.h"
#include "core/shared/changelog/changelog_repository.h"
#include "core/shared/changelog/local_index_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "support/event_loop_helpers.h"
#include "support/fake_secure_random.h"
#include "support/fake_wall_clock.h"
#include "support/inline_isolate_runner.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class FixedDeviceIdSource final : public PlatformDeviceIdSource {
public:
    QString deviceId() override { return QStringLiteral("abc"); }
};

TEST(ChangelogDITest, PreparesTheLegacyIdFirstAndRegistersTheRecordingServices) {
    ServiceLocator registry;
    auto preferences = std::make_shared<InMemoryPreferenceStore>();
    // Has to be set before the registration: without a device id the migration would treat this as
    // a fresh install and store no legacy id.
    preferences->setString(QStringLiteral("lan_sync_device_id"), QStringLiteral("01jf0000000000000000000000"));
    auto wall = std::make_shared<test::FakeWallClock>();
    registry.registerSingleton<PreferenceStore>(preferences);
    registry.registerSingleton<db::Database>(std::make_shared<test::MigratedDatabase>());
    registry.registerSingleton<IdGenerator>(
        std::make_shared<UlidGenerator>(wall, std::make_shared<test::FakeSecureRandom>()));
    registry.registerSingleton<Clock>(std::make_shared<HlcClock>(wall));
    registry.registerSingleton<IsolateRunnerInterface>(std::make_shared<test::InlineIsolateRunner>());

    test::await(ChangelogDI::registerServices(registry, std::make_shared<FixedDeviceIdSource>()));

    // The hash prefix of "abc", the answer of the fixed source.
    EXPECT_EQ(preferences->getString(QStringLiteral("changelog_device_id_legacy")),
              QStringLiteral("BA7816BF8F01CFEA414140DE5D"));
    EXPECT_EQ(preferences->getBool(QStringLiteral("changelog_device_id_migrated")), true);
    // Two lookups must give one object. For the index provider this matters most, as it caches the
    // last index per device and two instances could hand out the same number.
    EXPECT_EQ(registry.get<ChangelogRepository>(), registry.get<ChangelogRepository>());
    EXPECT_EQ(registry.get<LocalIndexProvider>(), registry.get<LocalIndexProvider>());
    // The use case is built anew on each lookup.
    EXPECT_NE(registry.get<RecordInsertChangelog>(), registry.get<RecordInsertChangelog>());
    EXPECT_TRUE(registry.isRegistered<RecordDeleteChangelog>());
    EXPECT_TRUE(registry.isRegistered<ChangelogContextProvider>());
}

} // namespace
} // namespace tovrin
