/*
 * Checks how the description of this device is put together from its identity, its resolved
 * addresses and the values set on the provider beforehand. The setters store state that the next
 * build picks up, and each build asks the two fakes again, so a test can change them after the
 * provider exists. Failures come back as the left side of the result, and the captured log shows
 * what was recorded and what was kept out of it. The last test goes through the use case instead
 * of calling the provider directly.
 */
#include "features/lan_discovery/data/services/local_device_info_provider_impl.h"
#include "features/lan_discovery/domain/usecases/get_local_device_info.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

// Gives a fixed id and name, or fails on demand. The flag is read at each call, so a test may set
// it once the provider already holds this object.
class FixedDeviceIdentity final : public DeviceIdentityService {
public:
    bool fails = false;
    DeviceId getDeviceId() override {
        // The text thrown here comes back in both the failure message and the log entry of the
        // failing build.
        if (fails) {
            throw StateError(QStringLiteral("Could not save the device id"));
        }
        return DeviceId(QStringLiteral("01hdevice0000000000000000a"));
    }
    QString getDeviceName() override { return QStringLiteral("Workbench-7"); }
};

class FixedAddresses final : public NetworkInfoService {
public:
    QStringList addresses;
    // Counts the calls, which shows whether the provider asks anew or keeps an earlier list.
    int resolutions = 0;
    QCoro::Task<QStringList> resolveLocalIps() override {
        ++resolutions;
        // A copy: GCC 12 moves from a member named in co_return.
        QStringList result = addresses;
        co_return result;
    }
};

class LocalDeviceInfoProviderTest : public ::testing::Test {
protected:
    test::LogCapture logs;
    std::shared_ptr<FixedDeviceIdentity> identity = std::make_shared<FixedDeviceIdentity>();
    std::shared_ptr<FixedAddresses> network = std::make_shared<FixedAddresses>();
    // The provider shares ownership of both fakes with the fixture, so what a test changes through
    // identity or network is what the provider sees.
    std::shared_ptr<LocalDeviceInfoProvider> provider = createLocalDeviceInfoProvider(identity, network);

    // The provider is already built when this body runs. That works because the addresses are read
    // at each resolution. Their order matters: the first one becomes the main address, and the
    // whole list becomes the candidates.
    LocalDeviceInfoProviderTest() { network->addresses = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.4")}; }

    // Runs one build to its end for "user-1". The two default projects are what the log entry
    // later reports as a count of 2.
    FailureOr<LocalDeviceInfo> build(QStringList projects = {QStringLiteral("p1"), QStringLiteral("p2")}) {
        return test::await(provider->getLocalDeviceInfo(std::move(projects), QStringLiteral("user-1")));
    }
};

TEST_F(LocalDeviceInfoProviderTest, WithoutAnAddressThereIsNoDeviceInfo) {
    network->addresses.clear();
    const FailureOr<LocalDeviceInfo> result = build();
    ASSERT_TRUE(result.isLeft());
    EXPECT_EQ(result.left(), Failure(QStringLiteral("No network connection available")));
    // The build stops before the success entry, so the log does not claim an info that was never
    // made.
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Built LocalDeviceInfo")).isEmpty());
}

TEST_F(LocalDeviceInfoProviderTest, AFreshProviderAnnouncesTheIdentityAddressesAndPortZero) {
    const FailureOr<LocalDeviceInfo> result = build();
    ASSERT_TRUE(result.isRight());
    const LocalDeviceInfo expected(LocalDeviceInfo::Fields{
        .deviceId = QStringLiteral("01hdevice0000000000000000a"),
        .userId = QStringLiteral("user-1"),
        .deviceName = QStringLiteral("Workbench-7"),
        .localIpAddress = QStringLiteral("192.168.1.20"),
        .candidateIpAddresses = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.4")},
        .wsPort = 0,
        .availableProjectIds = {QStringLiteral("p1"), QStringLiteral("p2")},
    });
    EXPECT_EQ(result.right(), expected);
    // An unset port stays empty on the provider, while the info carries it as 0.
    EXPECT_EQ(provider->port(), std::nullopt);

    const QList<LogEntry> built = logs.withMessage(QStringLiteral("Built LocalDeviceInfo"));
    ASSERT_EQ(built.size(), 1);
    EXPECT_EQ(built.front().category, LogCategory::discovery);
    // The entry holds the number of projects and not their ids. An entry without data compares as
    // empty Json here, so it fails the check instead of reading an empty optional.
    EXPECT_EQ(built.front().data.value_or(Json()), (Json{{"deviceId", "01hdevice0000000000000000a"},
                                                         {"deviceName", "Workbench-7"},
                                                         {"ipAddress", "192.168.1.20"},
                                                         {"port", 0},
                                                         {"projectIds", 2}}));
}

TEST_F(LocalDeviceInfoProviderTest, WhatTheSystemToldItGoesIntoTheNextInfo) {
    provider->setPort(8766);
    provider->setActiveInviteCode(QStringLiteral("ABC234"));
    provider->setPinnedDeviceId(QStringLiteral("peer-1"));
    // Clocks are nested by project and then by device: p1 has seen index 40 from this device.
    const ProjectVectorClocks clocks{{QStringLiteral("p1"), {{QStringLiteral("01hdevice0000000000000000a"), 40}}}};
    // The order is counts, current id, legacy id, last change, highest indexes and clocks. The two
    // ids have the same type, so swapping them would still compile; their different values reveal
    // it.
    provider->setChangelogMetadata(ProjectCounts{{QStringLiteral("p1"), 12}}, QStringLiteral("cl-dev"),
                                   QStringLiteral("cl-legacy"), 1772703667000,
                                   ProjectCounts{{QStringLiteral("p1"), 40}}, clocks);

    const LocalDeviceInfo info = build({QStringLiteral("p1")}).right();
    EXPECT_EQ(info.wsPort(), 8766);
    EXPECT_EQ(info.activeInviteCode(), QStringLiteral("ABC234"));
    EXPECT_EQ(info.pinnedDeviceId(), QStringLiteral("peer-1"));
    // Pinning a single device leaves the pins by project unset.
    EXPECT_EQ(info.pinnedDevicesByProject(), std::nullopt);
    EXPECT_EQ(info.changelogCounts(), (ProjectCounts{{QStringLiteral("p1"), 12}}));
    EXPECT_EQ(info.lastChangeAt(), 1772703667000);
    EXPECT_EQ(info.localMaxIndex(), (ProjectCounts{{QStringLiteral("p1"), 40}}));
    EXPECT_EQ(info.localMaxIndexVclock(), clocks);
    EXPECT_EQ(info.changelogDeviceId(), QStringLiteral("cl-dev"));
    EXPECT_EQ(info.changelogDeviceIdLegacy(), QStringLiteral("cl-legacy"));
    // Just the counts and the time of the last change are logged, not the ids, indexes or clocks.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Setting changelog metadata")).front().data.value_or(Json()),
              (Json{{"changelogCounts", {{"p1", 12}}}, {"lastChangeAt", 1772703667000}}));

    // Every value of the metadata is replaced, none included; clearing the code and the pin sticks.
    provider->setChangelogMetadata(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    provider->setActiveInviteCode(std::nullopt);
    provider->setPinnedDeviceId(std::nullopt);
    provider->setPort(std::nullopt);
    const LocalDeviceInfo cleared = build({QStringLiteral("p1")}).right();
    // Identity, user, addresses and projects are taken from the earlier info because clearing must
    // not touch them. The fields not named here keep their defaults, so a leftover code, pin or
    // clock makes the comparison fail.
    EXPECT_EQ(cleared, LocalDeviceInfo(LocalDeviceInfo::Fields{
                           .deviceId = info.deviceId(),
                           .userId = info.userId(),
                           .deviceName = info.deviceName(),
                           .localIpAddress = info.localIpAddress(),
                           .candidateIpAddresses = info.candidateIpAddresses(),
                           .wsPort = 0,
                           .availableProjectIds = info.availableProjectIds(),
                       }));
}

TEST_F(LocalDeviceInfoProviderTest, TheInviteCodeItselfIsNeverLogged) {
    provider->setActiveInviteCode(QStringLiteral("QZ7K2M"));
    const QList<LogEntry> entries = logs.withMessage(QStringLiteral("Setting active invite code"));
    ASSERT_EQ(entries.size(), 1);
    // The entry says whether a code is present and nothing more.
    EXPECT_EQ(entries.front().data.value_or(Json()), (Json{{"hasCode", true}}));
    // Searches the whole serialized entry, so the code is found whether it sits in the message or
    // under some data key.
    for (const LogEntry& entry : logs.entries()) {
        EXPECT_FALSE(entry.toJson().dump().find("QZ7K2M") != std::string::npos) << entry.message.toStdString();
    }
}

TEST_F(LocalDeviceInfoProviderTest, AnIdentityThatCannotBeHadFailsTheInfoWithItsReason) {
    identity->fails = true;
    const FailureOr<LocalDeviceInfo> result = build();
    ASSERT_TRUE(result.isLeft());
    // The exception does not escape the build: its message is appended to a fixed prefix and
    // returned as a failure.
    EXPECT_EQ(result.left().errorMessage(), QStringLiteral("Failed to get device info: Could not save the device id"));
    const QList<LogEntry> failed = logs.withMessage(QStringLiteral("Failed to build LocalDeviceInfo"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.front().level, LogLevel::error);
    EXPECT_EQ(failed.front().exception, QStringLiteral("Could not save the device id"));
}

TEST_F(LocalDeviceInfoProviderTest, CurrentAddressesAreExactlyTheResolution) {
    EXPECT_EQ(test::await(provider->getCurrentLocalIps()), network->addresses);
    network->addresses.clear();
    // An empty list is a plain result here, whereas building an info without an address is a
    // failure.
    EXPECT_EQ(test::await(provider->getCurrentLocalIps()), QStringList());
    // Two calls gave two resolutions, so no earlier list is reused.
    EXPECT_EQ(network->resolutions, 2);
}

TEST_F(LocalDeviceInfoProviderTest, TheUseCaseOffersTheGivenProjectsOfTheGivenUser) {
    GetLocalDeviceInfo getInfo(provider);
    // User and project differ from the defaults of build(), so the values can only have come from
    // these parameters.
    const FailureOr<LocalDeviceInfo> result =
        test::await(getInfo.call({.userId = QStringLiteral("user-9"), .projectIds = {QStringLiteral("p3")}}));
    ASSERT_TRUE(result.isRight());
    EXPECT_EQ(result.right().userId(), QStringLiteral("user-9"));
    EXPECT_EQ(result.right().availableProjectIds(), QStringList{QStringLiteral("p3")});
}

} // namespace
} // namespace tovrin
