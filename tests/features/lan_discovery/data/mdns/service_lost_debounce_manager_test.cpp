/*
 * Checks how a lost mDNS service becomes a delayed peer-lost event, on virtual time. The fixture
 * feeds losses into a real debounce manager, moves a fake scheduler forward, and records what
 * reaches the lost stream with the second it arrived. Tests fill the attribute cache first when
 * the device id should come from there. The expected times all rest on a delay of 75 seconds.
 */
#include "core/shared/logger/app_logger.h"
#include "features/lan_discovery/data/mdns/service_lost_debounce_manager.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::seconds;

class ServiceLostDebounceManagerTest : public ::testing::Test {
protected:
    // One clock is shared by the log capture and the scheduler, so it has to be declared before
    // both.
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs{wall};
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(wall);
    StreamController<DeviceId> lost;
    ServiceLostDebounceManager manager{ServiceLostDebounceManager::kPlatformDelay, lost, scheduler,
                                       AppLogger::discovery()};
    QList<std::pair<qint64, QString>> emitted; // (virtual seconds, device id)
    Subscription subscription = lost.stream().listen([this](const DeviceId& id) {
        emitted.append({scheduler->elapsed().count() / 1000, id.value()});
    });

    const QString name = u"velk-sync-dev-b"_s;
    const MdnsAttributeMap attributes{{u"device_id"_s, u"dev-b"_s}, {u"device_name"_s, u"Bench"_s}};

    // Takes an absolute second since the start, not a step: at(50) then at(124) advances by 74.
    // Calls in one test must therefore go forward in time.
    void at(int second) { scheduler->advance(seconds(second) - scheduler->elapsed()); }
};

TEST_F(ServiceLostDebounceManagerTest, FoundAgainWithinTheDelayEmitsNothing) {
    manager.attributeCache().insert(name, attributes);
    // The reported attributes are empty, so the id and the logged peer name can only come from the
    // cache.
    manager.handleServiceLost({}, name);
    at(30);
    manager.cancelTimer(name);
    at(200);
    EXPECT_TRUE(emitted.isEmpty());
    EXPECT_EQ(logs.withMessage(u"Cancelled pending service lost event after rediscovery"_s).size(), 1);
    EXPECT_TRUE(manager.attributeCache().contains(name));
    EXPECT_EQ(logs.withMessage(u"Service lost: velk-sync-dev-b"_s).value(0).data->value("peerName", ""), "Bench");
}

TEST_F(ServiceLostDebounceManagerTest, ASecondLossRestartsTheDelay) {
    manager.attributeCache().insert(name, attributes);
    manager.handleServiceLost(attributes, name);
    at(50);
    // The renamed instance replaces the pending loss instead of adding one. The first loss would
    // have fired at 75; the new one is due at 50 + 75 = 125, so 124 must still be silent.
    manager.handleServiceLost(attributes, name + u" (2)"_s);
    at(124);
    EXPECT_TRUE(emitted.isEmpty());
    at(125);
    EXPECT_EQ(emitted, (QList<std::pair<qint64, QString>>{{125, u"dev-b"_s}}));
    EXPECT_FALSE(manager.attributeCache().contains(name)) << "a lost service's attributes go with it";
    EXPECT_EQ(logs.withMessage(u"Overwriting pending service lost debounce timer"_s).size(), 1);
    EXPECT_EQ(logs.withMessage(u"Emitting peer lost event for deviceId: dev-b"_s).size(), 1);
    at(400);
    EXPECT_EQ(emitted.size(), 1);
}

TEST_F(ServiceLostDebounceManagerTest, NothingIsScheduledWithoutADeviceIdOrWhileSuppressing) {
    // Nothing is cached here and the report has no device_id, so there is no id to emit later.
    manager.handleServiceLost({{u"device_name"_s, u"Bench"_s}}, name);
    EXPECT_EQ(logs.withMessage(u"Skipping service lost debounce because deviceId is unavailable"_s).size(), 1);
    manager.setSuppressing(true);
    manager.handleServiceLost(attributes, name);
    EXPECT_EQ(logs.withMessage(u"Service lost suppressed during refresh: velk-sync-dev-b"_s).size(), 1);
    EXPECT_FALSE(manager.isPending(name));
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    at(300);
    EXPECT_TRUE(emitted.isEmpty());
}

TEST_F(ServiceLostDebounceManagerTest, TheCachedIdWinsOverTheReportedOne) {
    manager.attributeCache().insert(name, attributes);
    manager.handleServiceLost({{u"device_id"_s, u"dev-other"_s}}, name);
    at(75);
    EXPECT_EQ(emitted, (QList<std::pair<qint64, QString>>{{75, u"dev-b"_s}}));
}

TEST_F(ServiceLostDebounceManagerTest, CancelAllDropsEveryPendingLossAndKeepsTheCache) {
    manager.attributeCache().insert(name, attributes);
    manager.handleServiceLost(attributes, name);
    // This service was never cached, so its id comes from the reported attributes, giving
    // cancelAll two losses to drop.
    manager.handleServiceLost({{u"device_id"_s, u"dev-c"_s}}, u"velk-sync-dev-c"_s);
    manager.cancelAll();
    at(300);
    EXPECT_TRUE(emitted.isEmpty());
    EXPECT_TRUE(manager.attributeCache().contains(name));
    manager.cancelTimer(name);
    EXPECT_TRUE(logs.withMessage(u"Cancelled pending service lost event after rediscovery"_s).isEmpty())
        << "nothing was pending any more";
}

} // namespace
} // namespace tovrin
