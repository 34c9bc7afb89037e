#include "features/lan_discovery/data/network/system_network_interface_source.h"
#include "features/lan_discovery/data/services/network_info_service_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QProcess>
#include <QStandardPaths>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tovrin {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

QString ipTool() {
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ip"));
    return onPath.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("ip"),
                                                             {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                            : onPath;
}

// Runs `ip` with the arguments; whether it succeeded (its output goes to the test's log otherwise).
bool runIp(const QStringList& arguments, bool reportFailure = true) {
    QProcess ip;
    ip.setProcessChannelMode(QProcess::MergedChannels);
    ip.start(ipTool(), arguments);
    const bool finished = ip.waitForFinished(10000);
    const bool ok = finished && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
    if (!ok && reportFailure) {
        ADD_FAILURE() << "ip " << arguments.join(QLatin1Char(' ')).toStdString() << ": " << ip.readAll().toStdString();
    }
    return ok;
}

QStringList ipArgs(const char* line) {
    return QString::fromUtf8(line).split(QLatin1Char(' '));
}

// A machine with a container bridge, a veth of a container and a container address on its LAN
// interface: only the two LAN addresses are candidates, found through the kernel's own listing.
TEST(NetworkInfoServiceNamespaceTest, TheRealSourceOffersOnlyTheLanAddresses) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    // A dummy docker0, or a bridge (which Docker's really is) where the kernel has no dummy driver.
    if (!runIp(ipArgs("link add docker0 type dummy"), false)) {
        ASSERT_TRUE(runIp(ipArgs("link add docker0 type bridge")));
    }
    for (const char* line :
         {"link set docker0 up", "addr add 10.88.0.1/24 dev docker0", "link add veth9 type veth peer name vethpeer9",
          "link set veth9 up", "link set vethpeer9 up", "addr add 10.99.0.1/24 dev veth9",
          "addr add 172.17.0.1/16 dev lan0"}) {
        ASSERT_TRUE(runIp(ipArgs(line)));
    }

    auto scheduler = std::make_shared<test::FakeScheduler>();
    auto saturation = std::make_shared<MdnsSaturationState>(scheduler->wallClock());
    NetworkInfoServiceImpl service(std::make_shared<SystemNetworkInterfaceSource>(), saturation, scheduler);
    const auto resolve = [&] {
        auto task = service.resolveLocalIps();
        scheduler->advance(std::chrono::milliseconds(900));
        return test::await(std::move(task));
    };

    EXPECT_THAT(resolve(), UnorderedElementsAre(QStringLiteral("10.77.0.1"), QStringLiteral("10.77.0.2")));
    EXPECT_FALSE(saturation->isStalledOrSettling());

    // Both LAN addresses go (the container address stays on lan0): nothing is announced, the stack stalls.
    ASSERT_TRUE(runIp(ipArgs("addr del 10.77.0.1/24 dev lan0")));
    ASSERT_TRUE(runIp(ipArgs("addr del 10.77.0.2/24 dev lan1")));
    EXPECT_THAT(resolve(), ElementsAre());
    EXPECT_TRUE(saturation->isStalled());

    // One comes back: it is announced, and the stack settles for a minute.
    ASSERT_TRUE(runIp(ipArgs("addr add 10.77.0.2/24 dev lan1")));
    EXPECT_THAT(resolve(), ElementsAre(QStringLiteral("10.77.0.2")));
    EXPECT_FALSE(saturation->isStalled());
    EXPECT_TRUE(saturation->isStalledOrSettling());
    scheduler->advance(std::chrono::seconds(59));
    EXPECT_TRUE(saturation->isStalledOrSettling());
    scheduler->advance(std::chrono::seconds(1));
    EXPECT_FALSE(saturation->isStalledOrSettling());
}

} // namespace
} // namespace tovrin
