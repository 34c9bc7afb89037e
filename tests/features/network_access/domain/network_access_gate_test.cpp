#include "features/network_access/data/no_op_network_access_state_holder.h"
#include "features/network_access/domain/network_access_gate.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(NetworkAccessGateTest, BeforeDismissalEveryLocationButTheGateIsRedirected) {
    const QStringList locations = {QStringLiteral("/"),
                                   QStringLiteral("/settings/storage-folder"),
                                   QStringLiteral("/scan-qr"),
                                   QStringLiteral("/graph/p 1?x=1&y=ä"),
                                   QStringLiteral("/sync-details"),
                                   QStringLiteral("/node/a/b")};
    for (const QString& location : locations) {
        const std::optional<QString> target = NetworkAccessGate::redirectFor(true, false, location);
        ASSERT_TRUE(target.has_value()) << location.toStdString();
        EXPECT_TRUE(target->startsWith(QStringLiteral("/network-access?from=")));
        EXPECT_EQ(QUrl::fromPercentEncoding(target->mid(QStringLiteral("/network-access?from=").size()).toUtf8()),
                  location);
    }
    EXPECT_EQ(NetworkAccessGate::redirectFor(true, false, QStringLiteral("/graph/p 1?x=1&y=ä")),
              QStringLiteral("/network-access?from=%2Fgraph%2Fp%201%3Fx%3D1%26y%3D%C3%A4"));
    EXPECT_EQ(NetworkAccessGate::redirectFor(true, false, QStringLiteral("/network-access")), std::nullopt);
    EXPECT_EQ(NetworkAccessGate::redirectFor(true, false, QStringLiteral("/network-access?from=%2F")), std::nullopt);
    EXPECT_EQ(NetworkAccessGate::redirectFor(false, false, QStringLiteral("/scan-qr")), std::nullopt);
}

TEST(NetworkAccessGateTest, AfterDismissalOnlyPeerFacingLocationsAreRedirected) {
    const QList<QPair<QString, bool>> cases = {
        {QStringLiteral("/"), false},
        {QStringLiteral("/settings/storage-folder"), false},
        {QStringLiteral("/graph/p1"), false},
        {QStringLiteral("/share-project/p1"), true},
        {QStringLiteral("/share-project"), false},
        {QStringLiteral("/synced-devices"), true},
        {QStringLiteral("/sync-progress"), true},
        {QStringLiteral("/sync-details"), true},
        {QStringLiteral("/scan-qr"), true},
        {QStringLiteral("/join-project"), true},
    };
    for (const auto& [location, redirected] : cases) {
        EXPECT_EQ(NetworkAccessGate::redirectFor(true, true, location).has_value(), redirected)
            << location.toStdString();
    }
    EXPECT_EQ(NetworkAccessGate::redirectFor(true, true, QStringLiteral("/scan-qr")),
              QStringLiteral("/network-access?from=%2Fscan-qr"));
}

TEST(NetworkAccessGateTest, TheInertHolderNeverGates) {
    NoOpNetworkAccessStateHolder holder;
    holder.applyStartupStatus(FirewallRuleStatus{});
    holder.watchAppLifecycle();
    EXPECT_EQ(NetworkAccessGate::redirectFor(holder, QStringLiteral("/scan-qr")), std::nullopt);
}

} // namespace
} // namespace tovrin
