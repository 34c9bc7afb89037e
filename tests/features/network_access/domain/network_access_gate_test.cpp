/*
 * Checks the routing decisions of the network access gate, which are computed from the arguments
 * alone. While access is blocked and the gate not dismissed, a location is redirected to the gate
 * with itself packed into the `from` parameter. After a dismissal only the sync surfaces are still
 * redirected, and leaving the gate must not lead back to one of them.
 */
#include "features/network_access/domain/network_access_gate.h"
#include "support/qstring_printers.h"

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
        // The arguments are whether the gate was dismissed, the location asked for, and whether
        // access is known to be blocked.
        const std::optional<QString> target = NetworkAccessGate::resolve(false, location, true);
        ASSERT_TRUE(target.has_value()) << location.toStdString();
        EXPECT_TRUE(target->startsWith(QStringLiteral("/network-access?from=")));
        // Decoding must give back the exact location, query and non-ASCII letters included, or the
        // user would return to another page.
        EXPECT_EQ(QUrl::fromPercentEncoding(target->mid(QStringLiteral("/network-access?from=").size()).toUtf8()),
                  location);
    }
    // Slashes, the space, ?, = and & are all escaped, so the inner query cannot mix with the
    // gate's own; ä becomes its two UTF-8 bytes, %C3%A4.
    EXPECT_EQ(NetworkAccessGate::resolve(false, QStringLiteral("/graph/p 1?x=1&y=ä"), true),
              QStringLiteral("/network-access?from=%2Fgraph%2Fp%201%3Fx%3D1%26y%3D%C3%A4"));
    // The gate never redirects to itself, with or without a query, which would otherwise loop.
    EXPECT_EQ(NetworkAccessGate::resolve(false, QStringLiteral("/network-access"), true), std::nullopt);
    EXPECT_EQ(NetworkAccessGate::resolve(false, QStringLiteral("/network-access?from=%2F"), true), std::nullopt);
    // Not known to be blocked (unknown or open): nothing is redirected.
    EXPECT_EQ(NetworkAccessGate::resolve(false, QStringLiteral("/scan-qr"), false), std::nullopt);
}

TEST(NetworkAccessGateTest, AfterDismissalOnlySyncSurfacesAreRedirectedAndLeftFor) {
    // location, a sync surface, where continuing from the gate opened for it leads
    const struct {
        // The pair of share-project rows shows that the path needs a project after it to count as
        // a sync surface.
        const char* location;
        bool syncSurface;
        // Sync surfaces lead to "/", because going back to one would open the gate again; other
        // locations are returned as they are.
        const char* exit;
    } cases[] = {
        {"/", false, "/"},
        {"/settings/storage-folder", false, "/settings/storage-folder"},
        {"/graph/p1", false, "/graph/p1"},
        {"/share-project/p1", true, "/"},
        {"/share-project", false, "/share-project"},
        {"/synced-devices", true, "/"},
        {"/sync-progress", true, "/"},
        {"/sync-details", true, "/"},
        {"/scan-qr", true, "/"},
        {"/join-project", true, "/"},
    };
    for (const auto& c : cases) {
        const QString location = QString::fromUtf8(c.location);
        EXPECT_EQ(NetworkAccessGate::isSyncSurface(location), c.syncSurface) << c.location;
        EXPECT_EQ(NetworkAccessGate::resolve(true, location, true).has_value(), c.syncSurface) << c.location;
        EXPECT_EQ(NetworkAccessGate::exitLocationAfterDismissal(location), QString::fromUtf8(c.exit)) << c.location;
    }
    EXPECT_EQ(NetworkAccessGate::resolve(true, QStringLiteral("/scan-qr"), true),
              QStringLiteral("/network-access?from=%2Fscan-qr"));
    // A gate opened without a `from`, or with an empty one, also leads to the start page.
    EXPECT_EQ(NetworkAccessGate::exitLocationAfterDismissal(std::nullopt), QStringLiteral("/"));
    EXPECT_EQ(NetworkAccessGate::exitLocationAfterDismissal(QString()), QStringLiteral("/"));
}

} // namespace
} // namespace tovrin
