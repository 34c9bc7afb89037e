/*
 * Wires the browse supervisor, resolve queue and event mapper together over a fake plug-in and
 * gives tests a fixture to drive them. The supervisor reports its turns through hooks, which
 * record them and pass them on to the queue, the roster and the mapper; the mapper in turn asks
 * for resolves through the queue. All delays run on one fake scheduler and wall clock, so nothing
 * happens until a test flushes or advances. The parts can be rebuilt while the plug-in, clocks,
 * saturation and permission state live on.
 */
#pragma once

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "fake_dns_sd_plugin.h"
#include "features/lan_discovery/data/mdns/mdns_instance_roster.h"
#include "features/lan_discovery/data/mdns/platform_mdns_browse_supervisor.h"
#include "features/lan_discovery/data/mdns/platform_mdns_event_mapper.h"
#include "features/lan_discovery/data/mdns/platform_mdns_resolve_queue.h"
#include "features/lan_discovery/data/mdns/service_lost_debounce_manager.h"
#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovrin::test {

// The name the platform back-end announces the device under.
inline QString platformInstanceName(const QString& deviceId) {
    return QStringLiteral("velk-sync-") + deviceId;
}

// The three parts of the platform back-end over a fake plug-in and what they share, wired as
// PlatformMdnsServiceImpl wires them. What the supervisor tells the others at its turns, the raw events
// it hands on and the announcement operations it asks for are recorded on the way.
struct PlatformMdnsParts {
    // The roster's callback and the hooks capture this and reach members that are constructed
    // later, so none of them may be called before construction is complete.
    PlatformMdnsParts(std::shared_ptr<DnsSdPlugin> plugin, std::shared_ptr<MdnsSaturationState> saturation,
                      std::shared_ptr<LocalNetworkPermissionState> permission, std::shared_ptr<FakeScheduler> scheduler,
                      std::shared_ptr<FakeWallClock> wall, std::shared_ptr<HlcClock> clock)
        : lostDebounce(ServiceLostDebounceManager::kPlatformDelay, lostPeers, scheduler, AppLogger::discovery()),
          roster(
              lostDebounce,
              [this](const QString& name) {
                  // Has to be asked before the three forget calls, after which the answer would no
                  // longer tell whether anything was held.
                  const bool held = holdsAnythingAbout(name);
                  lostDebounce.forget(name);
                  resolves.forget(name);
                  events.forget(name);
                  return held;
              },
              scheduler, AppLogger::discovery()),
          browse(std::move(plugin), MdnsPlatformConfig{}, std::move(saturation), lostDebounce, announcement(), hooks(),
                 scheduler, wall, AppLogger::discovery()),
          resolves(browse, lostDebounce, roster, ownDeviceId, MdnsPlatformConfig{}, scheduler, clock,
                   AppLogger::discovery()),
          events(resolves, browse, lostDebounce, roster, ownDeviceId, std::move(permission), clock, wall,
                 AppLogger::discovery()) {}

    StreamController<DeviceId> lostPeers;
    ServiceLostDebounceManager lostDebounce;
    MdnsInstanceRoster roster;
    // Tests set this after construction and the queue and mapper still see it, so they refer to
    // this member and do not hold a copy; it has to be declared before them.
    std::optional<QString> ownDeviceId;
    // "burst <reason>", "new session", "release requests", in order.
    QStringList turns;
    QList<DnsSdBrowseEvent::Kind> eventsHandedOn;
    QStringList announcementCalls;

    // The order of these three matters: the queue is built on the supervisor, and the mapper on
    // both. Destruction runs the other way round.
    PlatformMdnsBrowseSupervisor browse;
    PlatformMdnsResolveQueue resolves;
    PlatformMdnsEventMapper events;

private:
    // A name counts as held when any one of the four places knows it: cached attributes, a pending
    // loss, the queue or the mapper.
    bool holdsAnythingAbout(const QString& name) const {
        return lostDebounce.attributeCache().contains(name) || lostDebounce.isPending(name) ||
               resolves.holdsAnythingAbout(name) || events.holdsAnythingAbout(name);
    }
    PlatformMdnsBrowseSupervisor::Announcement announcement() {
        return {[this]() -> QCoro::Task<void> {
                    // Both operations just record their name and finish at once, so a recovery
                    // never waits for a real advertiser.
                    announcementCalls.append(QStringLiteral("stop"));
                    co_return;
                },
                [this]() -> QCoro::Task<void> {
                    announcementCalls.append(QStringLiteral("restartAfterTeardown"));
                    co_return;
                }};
    }
    PlatformMdnsBrowseSupervisor::Hooks hooks() {
        return {[this](const DnsSdBrowseEvent& event) {
                    // Recorded before it is handled, so the list shows what the supervisor handed
                    // on whatever the mapper makes of it.
                    eventsHandedOn.append(event.kind);
                    events.handle(event);
                },
                [this](const QString& reason) {
                    turns.append(QStringLiteral("burst ") + reason);
                    resolves.scheduleBurst(reason);
                },
                [this] {
                    turns.append(QStringLiteral("new session"));
                    // The reset comes first because the roster's filter asks the queue as well:
                    // names are to be kept by what is still held after the reset, not before it.
                    resolves.resetSession();
                    roster.retainIf([this](const QString& name) { return holdsAnythingAbout(name); });
                },
                [this] {
                    turns.append(QStringLiteral("release requests"));
                    resolves.releaseRequests();
                }};
    }
};

class PlatformMdnsPartsTest : public ::testing::Test {
protected:
    using Kind = DnsSdBrowseEvent::Kind;

    std::shared_ptr<FakeWallClock> wall = std::make_shared<FakeWallClock>();
    // Declared before the parts, so that lines logged during their construction are captured too.
    LogCapture logs{wall, LogLevel::verbose};
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(wall);
    std::shared_ptr<HlcClock> clock = std::make_shared<HlcClock>(wall);
    std::shared_ptr<FakeDnsSdPlugin> plugin = std::make_shared<FakeDnsSdPlugin>();
    std::shared_ptr<MdnsSaturationState> saturation = std::make_shared<MdnsSaturationState>(wall);
    std::shared_ptr<LocalNetworkPermissionState> permission = std::make_shared<LocalNetworkPermissionState>();
    // Comes last because it takes the members above, which are initialised in the order of their
    // declaration.
    std::unique_ptr<PlatformMdnsParts> parts =
        std::make_unique<PlatformMdnsParts>(plugin, saturation, permission, scheduler, wall, clock);

    PlatformMdnsBrowseSupervisor& supervisor() { return parts->browse; }
    PlatformMdnsResolveQueue& queue() { return parts->resolves; }
    PlatformMdnsEventMapper& mapper() { return parts->events; }
    // Parts built afresh over the same plug-in, clocks and scheduler.
    void rebuild() {
        // The old parts go before the new ones exist, and the 5 s let leftovers such as the
        // two-second stop timeout run out. Elapsed time therefore jumps, and tests that rebuild
        // have to count from nowSeconds().
        parts.reset();
        scheduler->advance(std::chrono::seconds(5));
        parts = std::make_unique<PlatformMdnsParts>(plugin, saturation, permission, scheduler, wall, clock);
    }

    void TearDown() override {
        // Let every pending stop confirmation and detached start finish before the objects go.
        parts.reset();
        scheduler->advance(std::chrono::seconds(5));
    }

    void startBrowse() {
        supervisor().start();
        scheduler->flush();
    }
    // Takes an absolute second since the scheduler began, not a duration: at(40) after at(2)
    // advances by 38 s. The second must not lie in the past.
    void at(qint64 second) { scheduler->advance(std::chrono::milliseconds(second * 1000) - scheduler->elapsed()); }
    qint64 nowSeconds() const { return scheduler->elapsed().count() / 1000; }
    // Starts the task and runs what is due, without waiting for its end; a task that needs time is
    // finished by a later at().
    void run(QCoro::Task<void> task) {
        detach(std::move(task));
        scheduler->flush();
    }

    // Needs a browser made by an earlier startBrowse(), since the pointer is dereferenced
    // unchecked.
    FakeDnsSdBrowser& browser() { return *plugin->browser(); }
    int browsersMade() const { return static_cast<int>(plugin->browsers.size()); }
    int linesWith(const QString& message) const { return static_cast<int>(logs.withMessage(message).size()); }

    static QString instanceOf(const QString& deviceId) { return platformInstanceName(deviceId); }
    DnsSdAttributes txtOf(const QString& deviceId) {
        LocalDeviceInfo::Fields fields;
        fields.deviceId = deviceId;
        fields.userId = QStringLiteral("user-") + deviceId;
        fields.deviceName = QStringLiteral("Desk ") + deviceId;
        fields.localIpAddress = QStringLiteral("10.77.0.2");
        fields.wsPort = 8766;
        fields.availableProjectIds = {QStringLiteral("p1")};
        DnsSdAttributes attributes;
        // Goes through the production builder, so the record has the keys the mapper requires, and
        // only converts the result to the plug-in's list of pairs.
        for (const auto& [key, value] : MdnsTxtProcessor::buildAttributes(LocalDeviceInfo(std::move(fields)), *clock)) {
            attributes.append({key, value});
        }
        return attributes;
    }
};

} // namespace tovrin::test
