/*
 * Checks how interface lists are judged as connected or not, and that NetworkInfoImpl passes on
 * its checker's answer.
 */
#include "core/infrastructure/network/network_info_impl.h"
#include "core/infrastructure/network/system_connectivity_checker.h"
#include "support/event_loop_helpers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(SystemConnectivityCheckerTest, LoopbackAloneIsNotAConnection) {
    // Built from the machine's real interfaces; if it has no loopback, the list is empty and must
    // still count as not connected.
    QList<QNetworkInterface> loopbackOnly;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (interface.flags().testFlag(QNetworkInterface::IsLoopBack)) {
            loopbackOnly << interface;
        }
    }
    EXPECT_FALSE(SystemConnectivityChecker::interfacesLookConnected(loopbackOnly));
    EXPECT_FALSE(SystemConnectivityChecker::interfacesLookConnected({}));
}

TEST(SystemConnectivityCheckerTest, NetworkInfoAsksTheCheckerWithoutFailing) {
    struct FixedChecker final : InternetConnectionChecker {
        bool answer = false;
        bool hasInternetConnection() override { return answer; }
    };
    auto checker = std::make_shared<FixedChecker>();
    // The checker is shared, so the test can change its answer afterwards; the second query must
    // return the new one, not a remembered value.
    NetworkInfoImpl info(checker);
    EXPECT_FALSE(test::await(info.isConnected()));
    checker->answer = true;
    EXPECT_TRUE(test::await(info.isConnected()));

    // The real checker only reads the operating system's state and answers without throwing.
    SystemConnectivityChecker system;
    // The answer depends on the machine running the test, so its value is not checked.
    EXPECT_NO_THROW(static_cast<void>(system.hasInternetConnection()));
}

} // namespace
} // namespace tovrin
