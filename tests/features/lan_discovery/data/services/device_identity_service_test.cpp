/*
 * Tests how the device identity service picks, stores and recovers the id and name this device
 * shows to others. The tests share one in-memory preference store, and each service built on it
 * stands for a new start of the program, so what survives from one service to the next can only
 * have come through that store. Ids come from a real ULID generator fed with a fake clock and fake
 * randomness. The last tests cover a missing id, which may be recovered from recorded changes, and
 * a store that refuses writes.
 */
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "features/lan_discovery/data/services/device_identity_service_impl.h"
#include "support/fake_secure_random.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

class DeviceIdentityServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<IdGenerator> ids = std::make_shared<UlidGenerator>(std::make_shared<test::FakeWallClock>(),
                                                                       std::make_shared<test::FakeSecureRandom>());
    QString hostName = QStringLiteral("workshop-pc");

    // Every call builds a new service on the same store, so calling it twice in a test plays a
    // restart. The host name is read through the fixture, so a later change to hostName is visible
    // to the service.
    DeviceIdentityServiceImpl service() {
        return DeviceIdentityServiceImpl(preferences, ids, [this] { return hostName; });
    }
};

TEST_F(DeviceIdentityServiceTest, TheFirstIdIsStoredAndKeptAcrossRestarts) {
    const DeviceId first = service().getDeviceId();
    // The pattern is the lower-case ULID alphabet, which has no i, l, o or u.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-hjkmnp-tv-z]{26}$")).match(first.value()).hasMatch());
    EXPECT_EQ(preferences->getString(QStringLiteral("lan_sync_device_id")), first.value());
    EXPECT_EQ(service().getDeviceId(), first);
}

TEST_F(DeviceIdentityServiceTest, AStoredEmptyIdIsReplaced) {
    preferences->setString(QStringLiteral("lan_sync_device_id"), QString());
    EXPECT_EQ(service().getDeviceId().value().size(), 26);
}

TEST_F(DeviceIdentityServiceTest, NamesAreTakenAsTheyAreOrFromTheHost) {
    auto fresh = service();
    EXPECT_EQ(fresh.getDeviceName(), QStringLiteral("workshop-pc"));
    EXPECT_EQ(preferences->getString(QStringLiteral("lan_sync_device_name")), QStringLiteral("workshop-pc"));
    hostName = QStringLiteral("renamed");
    EXPECT_EQ(service().getDeviceName(), QStringLiteral("workshop-pc")); // not refreshed
    preferences->setString(QStringLiteral("lan_sync_device_name"), QStringLiteral(" Bay 3, line #2 "));
    EXPECT_EQ(service().getDeviceName(), QStringLiteral(" Bay 3, line #2 "));
}

// Preferences lost (or kept aside as corrupt) on a device that has recorded changes: it keeps the identity
// its records carry, so peers still know it and its local indexes go on.
TEST_F(DeviceIdentityServiceTest, WithoutAStoredIdTheIdOfThisDevicesRecordsIsKept) {
    // As long as a generated id, so the size check below holds in every case and only the
    // comparison tells a kept id from a new one.
    const QString recorded = QStringLiteral("01hdeviceaaaaaaaaaaaaaaaaa");
    struct Case {
        const char* name;
        DeviceIdentityServiceImpl::RecordedDeviceId source;
        bool keepsRecorded;
    };
    const std::vector<Case> cases{
        {"records made here", [&] { return std::optional<QString>(recorded); }, true},
        {"no records", [] { return std::optional<QString>(); }, false},
        {"records unreadable", []() -> std::optional<QString> { throw std::runtime_error("database locked"); }, false},
        {"an id of another form", [] { return std::optional<QString>(QStringLiteral("legacy")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the store; without this the id saved by the previous case would be found
        // and the source would not matter.
        preferences->remove(QStringLiteral("lan_sync_device_id"));
        DeviceIdentityServiceImpl recovering(
            preferences, ids, [this] { return hostName; }, c.source);
        const DeviceId id = recovering.getDeviceId();
        EXPECT_EQ(id.value() == recorded, c.keepsRecorded);
        EXPECT_EQ(id.value().size(), 26);
        EXPECT_EQ(preferences->getString(QStringLiteral("lan_sync_device_id")), id.value());
    }
}

TEST_F(DeviceIdentityServiceTest, AnIdThatCannotBeStoredIsNotHandedOut) {
    preferences->setFailWrites(true);
    EXPECT_THROW(service().getDeviceId(), StateError);
}

} // namespace
} // namespace tovrin
