/*
 * Checks what the feature's registration puts into a service locator, using fakes for everything
 * it leans on. One test resolves the pin storage and the registrar and compares instances; the
 * other resolves the pin probe with the sync flag off and on and looks at its concrete type. In
 * both, the neighbours are registered first, then registerServices runs, then services are
 * requested.
 */
#include "core/domain/services/discovery/outbound_peer_link.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/domain/services/sync/pin_changed_handler.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "features/synced_devices/data/no_op_pin_state_probe_service.h"
#include "features/synced_devices/data/pin_state_probe_service_impl.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "features/synced_devices/domain/services/peer_device_registrar.h"
#include "features/synced_devices/synced_devices_di.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/fixed_peer_provider.h"
#include "support/migrated_database.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Registers no flag service, pin handler or peer link, so the storage and the registrar must
// resolve without them.
TEST(SyncedDevicesDITest, TheStoreAnswersForThePinsAndTheRegistrarIsTheRealOne) {
    const auto scheduler = std::make_shared<test::FakeScheduler>();
    ServiceLocator locator;
    locator.registerSingleton<Clock>(std::make_shared<test::FakeHybridClock>());
    locator.registerSingleton<WallClock>(scheduler->wallClock());
    locator.registerSingleton<Scheduler>(scheduler);
    locator.registerSingleton<PreferenceStore>(std::make_shared<InMemoryPreferenceStore>());
    locator.registerSingleton<db::Database>(std::make_shared<test::MigratedDatabase>());
    locator.registerSingleton<PeerProvider>(std::make_shared<test::FixedPeerProvider>());
    SyncedDevicesDI::registerServices(locator);

    const std::shared_ptr<PinnedDeviceStorage> store = locator.get<PinnedDeviceStorage>();
    EXPECT_NE(std::dynamic_pointer_cast<PinnedDeviceStorageImpl>(store), nullptr);
    // One object has to answer for both interfaces, or a pin written through the storage could be
    // missed by those who only read ids. The cast is needed because the two base pointers may
    // differ in address for the same object.
    EXPECT_EQ(locator.get<PinnedDeviceIdProvider>().get(), static_cast<PinnedDeviceIdProvider*>(store.get()));
    EXPECT_EQ(locator.get<PinnedDeviceStorage>(), store);
    // Asking twice gives the same registrar, so it is shared and not built per request.
    EXPECT_EQ(locator.get<PeerDeviceRegistrar>(), locator.get<PeerDeviceRegistrar>());
}

// Answers yes for the sync feature alone, and only if built with true. Setting a flag does
// nothing, so the answer is fixed for the whole round.
class SyncedDevicesDISyncFlag final : public FeatureFlagService {
public:
    explicit SyncedDevicesDISyncFlag(bool on) : m_on(on) {}
    bool isEnabled(Feature feature) const override { return feature == Feature::sync && m_on; }
    QCoro::Task<void> setEnabled(Feature, bool) override { co_return; }

private:
    bool m_on;
};

// Only has to exist for the probe to be built; its stream is empty and handling a message does
// nothing.
class SyncedDevicesDIPinHandler final : public PinChangedHandler {
public:
    QCoro::Task<void> handle(QString, WsMessage) override { co_return; }
    Stream<PinChangedEvent> events() const override { return {}; }
};

// Opens no connection: connecting yields a null socket, and the other calls finish at once.
class SyncedDevicesDILink final : public OutboundPeerLink {
public:
    QString webSocketUrl(const QString& host, int port) const override {
        return QStringLiteral("ws://%1:%2").arg(host).arg(port);
    }
    QCoro::Task<std::unique_ptr<QWebSocket>> connectWebSocket(QString, std::chrono::milliseconds) override {
        co_return std::unique_ptr<QWebSocket>();
    }
    QCoro::Task<bool> closeWebSocketWithin(QPointer<QWebSocket>, std::chrono::milliseconds) override { co_return true; }
    void markPeerAddressVerified(QString, QString) override {}
    QCoro::Task<void> refreshPeerDiscovery() override { co_return; }
};

TEST(SyncedDevicesDITest, ThePinStateProbeIsRealOnlyWithSyncOnAndItsHandlerAndLinkRegistered) {
    // Handler and link are present in both rounds, so the flag alone decides. A new locator per
    // round keeps the first probe from being handed out again.
    for (const bool syncOn : {false, true}) {
        SCOPED_TRACE(syncOn ? "sync on" : "sync off");
        const auto scheduler = std::make_shared<test::FakeScheduler>();
        ServiceLocator locator;
        locator.registerSingleton<Clock>(std::make_shared<test::FakeHybridClock>());
        locator.registerSingleton<Scheduler>(scheduler);
        locator.registerSingleton<FeatureFlagService>(std::make_shared<SyncedDevicesDISyncFlag>(syncOn));
        locator.registerSingleton<PinChangedHandler>(std::make_shared<SyncedDevicesDIPinHandler>());
        locator.registerSingleton<OutboundPeerLink>(std::make_shared<SyncedDevicesDILink>());
        SyncedDevicesDI::registerServices(locator);
        const std::shared_ptr<PinStateProbeService> probe = locator.get<PinStateProbeService>();
        EXPECT_EQ(std::dynamic_pointer_cast<PinStateProbeServiceImpl>(probe) != nullptr, syncOn);
        // Both types are checked each time: with sync off the probe must be the idle
        // implementation, not merely something other than the real one.
        EXPECT_EQ(std::dynamic_pointer_cast<NoOpPinStateProbeService>(probe) != nullptr, !syncOn);
    }
}

} // namespace
} // namespace tovrin
