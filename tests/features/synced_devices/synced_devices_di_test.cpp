#include "core/domain/services/discovery/peer_provider.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "features/synced_devices/domain/services/peer_device_registrar.h"
#include "features/synced_devices/synced_devices_di.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/fixed_peer_provider.h"
#include "support/migrated_database.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(SyncedDevicesDITest, TheStoreAnswersForThePinsAndTheRegistrarIsTheRealOne) {
    const auto scheduler = std::make_shared<test::FakeScheduler>();
    ServiceLocator locator;
    locator.registerSingleton<Clock>(std::make_shared<test::FakeHybridClock>());
    locator.registerSingleton<WallClock>(scheduler->wallClock());
    locator.registerSingleton<Scheduler>(scheduler);
    locator.registerSingleton<PreferenceStore>(std::make_shared<InMemoryPreferenceStore>());
    locator.registerSingleton<db::Database>(std::make_shared<test::MigratedDatabase>());
    locator.registerSingleton<PeerProvider>(std::make_shared<test::FixedPeerProvider>());
    SyncedDevicesDI::registerServices(locator);

    const std::shared_ptr<PinnedDeviceStorage> store = locator.get<PinnedDeviceStorage>();
    EXPECT_NE(std::dynamic_pointer_cast<PinnedDeviceStorageImpl>(store), nullptr);
    EXPECT_EQ(locator.get<PinnedDeviceIdProvider>().get(), static_cast<PinnedDeviceIdProvider*>(store.get()));
    EXPECT_EQ(locator.get<PinnedDeviceStorage>(), store);
    EXPECT_EQ(locator.get<PeerDeviceRegistrar>(), locator.get<PeerDeviceRegistrar>());
}

} // namespace
} // namespace tovrin
