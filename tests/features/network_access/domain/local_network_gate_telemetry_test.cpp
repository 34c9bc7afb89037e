/*
 * Follows the log lines for the local network gate through its life: shown, retried, granted,
 * closed. The telemetry remembers which surfaces have an open gate and since when, and its return
 * values tell whether a call was logged. A fake clock drives both the telemetry and the log
 * capture, so the logged durations are exact.
 */
#include "core/util/json.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class LocalNetworkGateTelemetryTest : public ::testing::Test {
protected:
    void advance(qint64 ms) { clock->advance(std::chrono::milliseconds(ms)); }

    // Must be declared before the two members below, because their initialisers use it.
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs{clock};
    LocalNetworkGateTelemetry telemetry{clock, QStringLiteral("linux")};
};

TEST_F(LocalNetworkGateTelemetryTest, AShownGateIsLoggedOnceAndClosedWithItsTimes) {
    EXPECT_TRUE(telemetry.noteShown());
    // The gate is already open for this surface, so a repeat logs nothing and does not restart its
    // times.
    EXPECT_FALSE(telemetry.noteShown());
    advance(1500);
    EXPECT_TRUE(telemetry.noteRetry(true));
    // Granted 1500 ms after the gate was shown, which gives deniedForMs 1500. The repeat below
    // finds the grant already noted.
    EXPECT_TRUE(telemetry.noteGranted(QStringLiteral("join")));
    EXPECT_FALSE(telemetry.noteGranted(QStringLiteral("join")));
    advance(500);
    // Another 500 ms on, so openForMs is 1500 + 500 = 2000, counted from the showing and not from
    // the grant.
    EXPECT_TRUE(telemetry.noteClosed(QStringLiteral("back")));
    EXPECT_FALSE(telemetry.noteClosed(QStringLiteral("back")));

    QList<QPair<QString, Json>> lines;
    for (const LogEntry& entry : logs.entries()) {
        EXPECT_EQ(entry.tag, QStringLiteral("NetworkAccess"));
        // An entry without data becomes a null Json, so it would show up as a mismatch in the
        // comparison.
        lines.append({entry.message, entry.data.value_or(Json())});
    }
    const QList<QPair<QString, Json>> expected = {
        {QStringLiteral("Network access gate shown"),
         Json{{"platform", "linux"}, {"cause", "localNetworkDenied"}, {"surface", "join"}, {"repairable", false}}},
        {QStringLiteral("Network access gate retry"),
         Json{{"platform", "linux"}, {"surface", "join"}, {"sameCode", true}, {"granted", false}}},
        {QStringLiteral("Network access granted from gate"),
         Json{{"platform", "linux"}, {"surface", "join"}, {"deniedForMs", 1500}}},
        {QStringLiteral("Network access gate closed"),
         Json{{"platform", "linux"}, {"surface", "join"}, {"via", "back"}, {"granted", true}, {"openForMs", 2000}}},
    };
    EXPECT_EQ(lines, expected);
    // "platform" always comes first.
    EXPECT_EQ(logs.entries().first().data->begin().key(), "platform");
}

TEST_F(LocalNetworkGateTelemetryTest, ClosingWithoutAShownGateLogsNothingAndSurfacesForget) {
    EXPECT_FALSE(telemetry.noteClosed(QStringLiteral("back")));
    EXPECT_TRUE(logs.entries().isEmpty());

    telemetry.noteShown();
    // Drops the surface's gate silently, so the later grant and close both return false.
    telemetry.noteSurfaceClosed(QStringLiteral("join"));
    EXPECT_FALSE(telemetry.noteGranted(QStringLiteral("join")));
    EXPECT_FALSE(telemetry.noteClosed(QStringLiteral("settings")));
    telemetry.noteSettingsOpened(QStringLiteral("pairedDevices"));
    // One line for the gate shown and one for the settings opened; the surface closing added none.
    ASSERT_EQ(logs.entries().size(), 2);
    EXPECT_EQ(logs.entries().last().data,
              (Json{{"platform", "linux"}, {"cause", "localNetworkDenied"}, {"surface", "pairedDevices"}}));
    // Built without a platform argument, to check the default that is logged in its place.
    LocalNetworkGateTelemetry here(clock);
    here.noteSettingsOpened(QStringLiteral("join"));
    EXPECT_EQ(logs.entries().last().data->value("platform", std::string()), "linux");
}

} // namespace
} // namespace tovrin
