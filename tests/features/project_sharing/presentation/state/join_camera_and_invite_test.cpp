/*
 * Checks the parts of joining a project that surround the join itself: the camera permission, the
 * recovery from a denied local network, the small static rules of cubit and router, and the
 * registration in the service locator. The camera tests drive a JoinTestRig, set its fake
 * permission and read the states it has recorded. The static rules are called directly with values
 * at their limits. The registration test first supplies the services that the feature needs and
 * then resolves cubits from the locator.
 */
#include "core/domain/services/device/device_identity_service.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/util/secure_random.h"
#include "features/project_sharing/presentation/state/invite_cubit.h"
#include "features/project_sharing/presentation/state/join_event_router.h"
#include "features/project_sharing/presentation/state/join_project_test_doubles.h"
#include "features/project_sharing/project_sharing_di.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace tovrin::test {
namespace {

using std::chrono::minutes;

TEST(JoinCameraTest, StartScanningReportsThisSystemAndOffersNoScanner) {
    // The platform line is written at debug level, so the capture has to start there.
    LogCapture logs(std::make_shared<FakeWallClock>(), LogLevel::debug);
    JoinTestRig rig;
    rig.cubit->startScanning();
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectScanningUnavailable{}));
    const QList<LogEntry> lines = logs.withMessage(QStringLiteral("startScanning: platform check"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front().tag, QStringLiteral("JoinCameraPermission"));
    const Json& data = *lines.front().data;
    // The flags describe the system the test runs on, so this test holds on Linux and nowhere
    // else.
    EXPECT_EQ(data.at("isLinux"), true);
    EXPECT_EQ(data.at("isWindows"), false);
    EXPECT_EQ(data.at("isAndroid"), false);
    EXPECT_EQ(data.at("operatingSystem"), "linux");
}

TEST(JoinCameraTest, ARecheckFollowsTheCameraPermission) {
    JoinTestRig rig;
    // Granted: scanning, once.
    await(rig.cubit->recheckPermission());
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectScanning{}));
    await(rig.cubit->recheckPermission());
    // The second recheck finds the state already right and emits nothing, so the list of recorded
    // states stays at one entry.
    EXPECT_EQ(rig.states.size(), 1U);
    // Denied while scanning; denied again changes nothing.
    rig.permissions->status = AppPermissionStatus::denied;
    await(rig.cubit->recheckPermission());
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectCameraPermissionDenied{}));
    await(rig.cubit->recheckPermission());
    EXPECT_EQ(rig.states.size(), 2U);
    // Restricted counts as refused for good.
    rig.permissions->status = AppPermissionStatus::restricted;
    await(rig.cubit->recheckPermission());
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectCameraPermissionPermanentlyDenied{}));
    await(rig.cubit->navigateToAppSettings());
    // Opening the settings goes through the permission service, where the fake counts the calls.
    EXPECT_EQ(rig.permissions->settingsOpened, 1);
}

TEST(JoinLocalNetworkTest, OnlyADeniedErrorTurnsIntoTheRestoredOne) {
    const JoinProjectState denied = JoinProjectError{QStringLiteral("x"), JoinProjectErrorCode::localNetworkDenied};
    // The new error takes its message from the second argument; the old text "x" is gone, and the
    // code changes from denied to restored.
    EXPECT_EQ(
        JoinLocalNetworkRecovery::stateAfterPermissionChange(denied, QStringLiteral("granted")),
        JoinProjectState(JoinProjectError{QStringLiteral("granted"), JoinProjectErrorCode::localNetworkRestored}));
    // An empty result means "leave the state alone". That holds for another error code, for an
    // error already restored and for a state that is no error, so a repeated permission change
    // does nothing.
    for (const JoinProjectState& other :
         {JoinProjectState(JoinProjectError{QStringLiteral("x"), JoinProjectErrorCode::networkTimeout}),
          JoinProjectState(JoinProjectError{QStringLiteral("x"), JoinProjectErrorCode::localNetworkRestored}),
          JoinProjectState(JoinProjectInitial{})}) {
        EXPECT_EQ(JoinLocalNetworkRecovery::stateAfterPermissionChange(other, QStringLiteral("granted")), std::nullopt);
    }
}

TEST(JoinLocalNetworkTest, TheWayOutOfAGateIsNamedByTheNextState) {
    // The same gate can be left in several ways, and the next state is all that is used to tell
    // them apart. States without a rule of their own, such as syncing, give "other".
    EXPECT_EQ(JoinProjectCubit::gateClosedVia(JoinProjectScanningUnavailable{}), QStringLiteral("rescan"));
    EXPECT_EQ(JoinProjectCubit::gateClosedVia(JoinProjectCameraPermissionDenied{}), QStringLiteral("rescan"));
    EXPECT_EQ(JoinProjectCubit::gateClosedVia(JoinProjectInvalidQr{}), QStringLiteral("new-scan"));
    EXPECT_EQ(JoinProjectCubit::gateClosedVia(JoinProjectQrValidating{}), QStringLiteral("new-scan"));
    EXPECT_EQ(JoinProjectCubit::gateClosedVia(JoinProjectConnecting{}), QStringLiteral("retry"));
    EXPECT_EQ(JoinProjectCubit::gateClosedVia(JoinProjectInitial{}), QStringLiteral("cancel"));
    EXPECT_EQ(JoinProjectCubit::gateClosedVia(JoinProjectSyncing{}), QStringLiteral("other"));
}

TEST(JoinRouterStaticsTest, ClockHintHoursAndErrorNumbers) {
    EXPECT_EQ(JoinEventRouter::clockSkewHintHours(std::nullopt), std::nullopt);
    // Fifteen minutes are still tolerated; the hint starts beyond that. Hours are rounded to the
    // nearest: 16 minutes give 0, 90 give 2 and 130 give 2.
    EXPECT_EQ(JoinEventRouter::clockSkewHintHours(minutes(15)), std::nullopt);
    EXPECT_EQ(JoinEventRouter::clockSkewHintHours(minutes(16)), 0);
    EXPECT_EQ(JoinEventRouter::clockSkewHintHours(minutes(90)), 2);
    EXPECT_EQ(JoinEventRouter::clockSkewHintHours(minutes(130)), 2);
    // The sign is dropped before rounding: 210 minutes behind are 3.5 hours, which become 4.
    EXPECT_EQ(JoinEventRouter::clockSkewHintHours(-minutes(210)), 4);
    // The first number in the text counts. The spaces around the equals sign are required, and a
    // number too large for an integer gives no result instead of a wrong one.
    EXPECT_EQ(JoinEventRouter::osErrorNumber(QStringLiteral("refused (errno = 111) then errno = 113")), 111);
    EXPECT_EQ(JoinEventRouter::osErrorNumber(QStringLiteral("errno=111")), std::nullopt);
    EXPECT_EQ(JoinEventRouter::osErrorNumber(QStringLiteral("errno = 99999999999999999999999")), std::nullopt);
    // Numbers without a rule, 10061 among them, end up as the general syncFailed.
    EXPECT_EQ(JoinEventRouter::codeForOsError(10061), JoinProjectErrorCode::syncFailed);
    EXPECT_EQ(JoinEventRouter::codeForOsError(113), JoinProjectErrorCode::hostUnreachable);
}

TEST(InviteCubitTest, StartsInitialAndOnlyCloses) {
    InviteCubit cubit;
    EXPECT_EQ(cubit.state(), InviteState(InviteInitial{}));
    EXPECT_EQ(cubit.state().typeName(), QStringLiteral("InviteInitial"));
    cubit.close();
    EXPECT_TRUE(cubit.isClosed());
}

TEST(JoinRegistrationTest, TheHoldersAreFactories) {
    const auto scheduler = std::make_shared<FakeScheduler>();
    ServiceLocator locator;
    // The clock, scheduler, device identity and random source are registered before the feature's
    // services, so they are in place when a cubit is resolved.
    locator.registerSingleton<WallClock>(scheduler->wallClock());
    locator.registerSingleton<Scheduler>(scheduler);
    locator.registerSingleton<DeviceIdentityService>(
        std::make_shared<FixedDeviceIdentity>(QStringLiteral("device-a"), QStringLiteral("A")));
    locator.registerSingleton<SecureRandom>(std::make_shared<FakeSecureRandom>());
    ProjectSharingDI::registerServices(locator);

    EXPECT_TRUE(locator.isRegistered<JoinProjectCubit>());
    const std::shared_ptr<InviteCubit> first = locator.get<InviteCubit>();
    const std::shared_ptr<InviteCubit> second = locator.get<InviteCubit>();
    // Two requests give two cubits. One that a screen has closed is therefore not handed to the
    // next screen.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->state(), InviteState(InviteInitial{}));
    // By now the repository exists as an instance and not just as a registration.
    EXPECT_TRUE(locator.isCreated<InviteRepositoryImpl>());
}

} // namespace
} // namespace tovrin::test
