/*
 * Checks how LocalDeviceInfo, an immutable-style value built from a Fields struct, is copied,
 * cleared and compared. Each test starts from the same fully populated sample, derives a changed
 * copy through copyWith or an edited Fields, and compares it with the sample. The sample itself
 * stays untouched, so it doubles as the reference for what a copy must keep.
 */
#include "features/lan_discovery/domain/entities/local_device_info.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Every field but changelogDeviceIdLegacy holds a value here, so a copy that drops one becomes
// unequal. The legacy id is left empty so that a test can see copyWith fill it.
LocalDeviceInfo sampleInfo() {
    return LocalDeviceInfo(LocalDeviceInfo::Fields{
        .deviceId = QStringLiteral("01hdevice0000000000000000a"),
        .userId = QStringLiteral("user-1"),
        .deviceName = QStringLiteral("Workbench-7"),
        .localIpAddress = QStringLiteral("192.168.1.20"),
        .candidateIpAddresses = {QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.4")},
        .wsPort = 8765,
        .availableProjectIds = {QStringLiteral("p1")},
        .activeInviteCode = QStringLiteral("ABC234"),
        .changelogCounts = ProjectCounts{{QStringLiteral("p1"), 12}},
        .lastChangeAt = 1772703667000,
        .pinnedDeviceId = QStringLiteral("peer-1"),
        .pinnedDevicesByProject = ProjectPins{{QStringLiteral("p1"), QStringLiteral("peer-1")}},
        .localMaxIndex = ProjectCounts{{QStringLiteral("p1"), 40}},
        .localMaxIndexVclock = ProjectVectorClocks{{QStringLiteral("p1"), {{QStringLiteral("dev"), 40}}}},
        .changelogDeviceId = QStringLiteral("cl-dev"),
        .changelogDeviceIdLegacy = std::nullopt,
    });
}

TEST(LocalDeviceInfoTest, CopiesKeepWhatIsNotGivenAndTheIdentityAlways) {
    const LocalDeviceInfo info = sampleInfo();
    EXPECT_EQ(info.copyWith({}), info);
    EXPECT_EQ(info.schemaVersion(), 2);

    // The new address is the sample's second candidate, yet the candidate list must stay as it
    // was: copyWith changes just the named fields and derives nothing from them.
    const LocalDeviceInfo moved = info.copyWith({.localIpAddress = QStringLiteral("10.0.0.4"),
                                                 .wsPort = 8766,
                                                 .changelogDeviceIdLegacy = QStringLiteral("old")});
    EXPECT_EQ(moved.localIpAddress(), QStringLiteral("10.0.0.4"));
    EXPECT_EQ(moved.wsPort(), 8766);
    EXPECT_EQ(moved.changelogDeviceIdLegacy(), QStringLiteral("old"));
    EXPECT_EQ(moved.deviceId(), info.deviceId());
    EXPECT_EQ(moved.userId(), info.userId());
    EXPECT_EQ(moved.deviceName(), info.deviceName());
    EXPECT_EQ(moved.candidateIpAddresses(), info.candidateIpAddresses());
    EXPECT_EQ(moved.localMaxIndexVclock(), info.localMaxIndexVclock());
    EXPECT_EQ(moved.schemaVersion(), 2);
}

TEST(LocalDeviceInfoTest, ClearFlagsWinOverAGivenValue) {
    const LocalDeviceInfo info = sampleInfo();
    // A field left out of copyWith is kept, so emptiness has to be asked for with a flag. Here
    // both a value and its flag are given, and the flag decides.
    const LocalDeviceInfo cleared = info.copyWith({.activeInviteCode = QStringLiteral("XYZ789"),
                                                   .pinnedDeviceId = QStringLiteral("peer-2"),
                                                   .clearInviteCode = true,
                                                   .clearPinnedDeviceId = true});
    EXPECT_EQ(cleared.activeInviteCode(), std::nullopt);
    EXPECT_EQ(cleared.pinnedDeviceId(), std::nullopt);
    // Without a flag, replacing the invite code leaves the pin at peer-1, so the two fields do not
    // affect each other.
    EXPECT_EQ(info.copyWith({.activeInviteCode = QStringLiteral("XYZ789")}).pinnedDeviceId(), QStringLiteral("peer-1"));
}

TEST(LocalDeviceInfoTest, EqualityLooksAtEveryField) {
    const LocalDeviceInfo info = sampleInfo();
    EXPECT_NE(info.copyWith({.lastChangeAt = 1772703667001}), info);
    // The clock differs only in its innermost counter, 41 against 40, so comparing project or
    // device keys alone would miss it.
    EXPECT_NE(info.copyWith(
                  {.localMaxIndexVclock = ProjectVectorClocks{{QStringLiteral("p1"), {{QStringLiteral("dev"), 41}}}}}),
              info);
    // An empty map that is given counts as a value and replaces the sample's pins; it is not read
    // as "keep".
    EXPECT_NE(info.copyWith({.pinnedDevicesByProject = ProjectPins{}}), info);
    // This is a copy of the fields, so editing the name does not reach info.
    LocalDeviceInfo::Fields other = info.fields();
    other.deviceName = QStringLiteral("Workbench-8");
    EXPECT_NE(LocalDeviceInfo(other), info);
}

} // namespace
} // namespace tovrin
