/*
 * Registers the services of device-to-device sync with the service locator and winds them down at
 * exit. A feature flag chooses between a working set and an inert one, on top of a common part
 * registered either way. The registrations are factories that run when a service is first asked
 * for, so what matters is not their order but that no two of them need each other while being
 * built; such pairs look each other up later, at call time. Shutdown touches only services that
 * already exist, stopping what could start new work before it waits for running work to end.
 */
#include "features/changelog_sync/changelog_sync_di.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/discovery/outbound_peer_link.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/discovery/pin_signal_link.h"
#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/retry_jitter.h"
#include "core/domain/services/sync/auto_trigger_control.h"
#include "core/domain/services/sync/per_peer_sync_mutex.h"
#include "core/domain/services/sync/pinned_device_id_provider.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/foreground_task/foreground_task_manager.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/infrastructure/storage/shared_prefs_sync_session_key_store.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog_replay/changelog_replay_repository.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/metrics/sync_metrics_recorder.h"
#include "core/shared/sync_protocol/sync_file_transfer_service.h"
#include "core/util/detach.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/scheduler.h"
#include "core/util/secure_random.h"
#include "core/util/wall_clock.h"
#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/no_op_changelog_announcement_refresh_service.h"
#include "features/changelog_sync/data/no_op_pairing_frame_handlers.h"
#include "features/changelog_sync/data/no_op_sync_auto_trigger_service.h"
#include "features/changelog_sync/data/no_op_sync_pin_changed_broadcaster.h"
#include "features/changelog_sync/data/no_op_sync_repository.h"
#include "features/changelog_sync/data/no_op_sync_request_handler.h"
#include "features/changelog_sync/data/pairing/pair_message_dispatcher_impl.h"
#include "features/changelog_sync/data/pairing/pair_request_handler_impl.h"
#include "features/changelog_sync/data/pairing/pair_response_handler_impl.h"
#include "features/changelog_sync/data/pairing/pair_revoked_handler_impl.h"
#include "features/changelog_sync/data/pairing/pairing_sender_check.h"
#include "features/changelog_sync/data/pairing/pin_changed_handler_impl.h"
#include "features/changelog_sync/data/repositories/sync_repository_impl.h"
#include "features/changelog_sync/data/server/sync_client_state_tracker.h"
#include "features/changelog_sync/data/server/sync_request_handler_impl.h"
#include "features/changelog_sync/data/services/changelog_announcement_refresh_service_impl.h"
#include "features/changelog_sync/data/services/pin_changed_outgoing_sender_impl.h"
#include "features/changelog_sync/data/services/retry_handler.h"
#include "features/changelog_sync/data/services/sync_applied_changes_source_impl.h"
#include "features/changelog_sync/data/services/sync_auto_trigger_service_impl.h"
#include "features/changelog_sync/data/services/sync_pin_changed_broadcaster_impl.h"
#include "features/changelog_sync/domain/usecases/cancel_sync.h"
#include "features/changelog_sync/domain/usecases/start_sync.h"
#include "features/changelog_sync/presentation/state/sync_cubit_impl.h"
#include "features/changelog_sync/presentation/state/sync_watchdog_service.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/local_device_info_provider.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"
#include "features/lan_discovery/presentation/state/discovery_cubit.h"

namespace tovrin {

namespace {

// Registered whatever the flag: the change records, the file side shared with project sharing, and the
// pair keys.
void registerCommonServices(ServiceLocator* registry) {
    // The factory captures the plain locator pointer, as the later ones do. The locator must
    // therefore outlive its registrations and every service that still looks something up through
    // such a callback.
    registry->registerLazySingleton<ChangelogDatasource>(
        [registry] { return createChangelogDatasource(registry->get<db::Database>()); });
    registry->registerLazySingleton<SyncFileTransferService>([registry] {
        return std::make_shared<SyncFileTransferService>(
            registry->get<db::Database>(), registry->get<ImageStorageService>(),
            registry->get<IsolateRunnerInterface>(), registry->get<PreferenceStore>(), AppLogger::sync());
    });
    // Sealed at rest with a file key kept beside the data, never in the preference file itself.
    registry->registerLazySingleton<SyncSessionKeyStore>([registry] {
        return std::make_shared<SharedPrefsSyncSessionKeyStore>(registry->get<PreferenceStore>(),
                                                                registry->get<SecureRandom>(),
                                                                SharedPrefsSyncSessionKeyStore::defaultKeyFolder());
    });
    // Open screens reload what a sync applied; with sync off nothing is ever reported.
    registry->registerLazySingleton<SyncAppliedChangesSourceImpl>(
        [] { return std::make_shared<SyncAppliedChangesSourceImpl>(); });
    // The repository reports through the concrete type while readers ask for the interface. The
    // alias makes both the same object; two separate instances would leave the readers without any
    // news.
    registry->registerAlias<SyncAppliedChangesSource, SyncAppliedChangesSourceImpl>();
}

// The WebSocket server as the request handler sees it: every client's frames, sends and closes. While a
// frame is handed on, `dispatched` holds its client and the remote address it came from.
SyncRequestServerChannel requestChannelOf(const std::shared_ptr<WebSocketServerService>& server,
                                          const std::shared_ptr<DispatchedFrameSender>& dispatched) {
    // Held weakly so that the channel does not keep the server alive. Each callback written here
    // locks it anew and does nothing once the server is gone.
    const std::weak_ptr<WebSocketServerService> weak = server;
    const SyncServerChannel plain = serverChannelOf(server);
    SyncRequestServerChannel channel;
    channel.listenIncoming = [weak, dispatched](SyncRequestServerChannel::FrameListener onFrame,
                                                SyncRequestServerChannel::ErrorListener onError) -> Subscription {
        const auto alive = weak.lock();
        if (!alive) {
            // An empty subscription: the caller gets a valid object, but no frame or error will
            // ever arrive through it.
            return {};
        }
        return alive->incomingMessages().listen(
            [onFrame = std::move(onFrame), dispatched](const IncomingWsMessage& incoming) {
                // Noted before the listener runs, so that a sender check made during the call can
                // use the address that came with the frame, and cleared right after, so that it
                // cannot answer for a later one. This covers only the synchronous part of the
                // listener: work it continues after suspending finds the record empty, or filled
                // by another frame, and must carry the client id itself.
                dispatched->clientId = incoming.clientId;
                dispatched->address = incoming.remoteAddress;
                onFrame(incoming.clientId, incoming.message);
                dispatched->clientId.reset();
                dispatched->address.reset();
            },
            std::move(onError));
    };
    // Sending, disconnecting and the news of a disconnect are taken over unchanged from the plain
    // server channel; only listening and closing are written here.
    channel.sendToClient = plain.sendToClient;
    channel.disconnectClient = plain.disconnectClient;
    // The arguments are taken by value because the coroutine may still need them after the caller
    // has moved on. The locked pointer stays in the coroutine's frame, so the server lives at
    // least until the close has finished.
    channel.closeClient = [weak](QString clientId, int closeCode, QString reason) -> QCoro::Task<void> {
        if (const auto alive = weak.lock()) {
            co_await alive->closeClient(std::move(clientId), closeCode, std::move(reason));
        }
    };
    channel.clientDisconnected = plain.clientDisconnected;
    return channel;
}

// Registers the real implementations. Each interface that the inert set offers must be registered
// here too, so that code outside can ask for it without knowing the flag. A new dependency between
// two of these services needs a check for a cycle: if each factory resolves the other directly,
// neither can finish. Resolve one side inside a callback instead, as the lock and the pairing
// services do.
void registerWorkingServices(ServiceLocator* registry) {
    registry->registerLazySingleton<RetryHandler>([registry] {
        return std::make_shared<RetryHandler>(registry->get<Scheduler>(), registry->get<RetryJitter>(),
                                              AppLogger::sync());
    });
    // The repository is resolved only when the lock forcibly releases a peer.
    registry->registerLazySingleton<PerPeerSyncMutex>([registry] {
        return std::make_shared<PerPeerSyncMutex>(
            registry->get<SyncMetricsRecorder>(),
            [registry](const QString& peerId) {
                // The lock's callback cannot wait, so the cancel runs as a detached task with a
                // name for error reports. The repository and the peer id are passed as parameters
                // of a lambda without captures, because parameters are kept in the coroutine's
                // frame, whereas captures would vanish with the temporary lambda at the first
                // suspension.
                detach(
                    [](std::shared_ptr<SyncRepository> repository, QString peer) -> QCoro::Task<void> {
                        co_await repository->cancelSync(peer, false);
                    }(registry->get<SyncRepository>(), peerId),
                    QStringLiteral("force-released sync cancel"));
            },
            registry->get<WallClock>(), registry->get<Scheduler>(), AppLogger::sync());
    });
    registry->registerLazySingleton<SyncClientStateTracker>([registry] {
        return std::make_shared<SyncClientStateTracker>(registry->get<PinnedDeviceStorage>(), registry->get<Clock>(),
                                                        AppLogger::sync());
    });
    // Registered under its concrete type because shutdown needs to ask whether this very
    // implementation was built and then call its own shutdown. Other code reaches it through the
    // interface alias below.
    registry->registerLazySingleton<SyncRepositoryImpl>([registry] {
        // All parts are resolved before the repository exists, so none of their factories may ask
        // for SyncRepository while building. A service that needs both directions has to look the
        // repository up later, as the lock's release callback does.
        SyncRepositoryParts parts;
        parts.datasource = registry->get<ChangelogDatasource>();
        parts.replay = registry->get<ChangelogReplayRepository>();
        parts.clock = registry->get<Clock>();
        parts.wallClock = registry->get<WallClock>();
        parts.scheduler = registry->get<Scheduler>();
        parts.identity = registry->get<DeviceIdentityService>();
        parts.link = registry->get<OutboundPeerLink>();
        parts.peers = registry->get<PeerProvider>();
        parts.files = registry->get<SyncFileTransferService>();
        parts.foregroundTasks = registry->get<ForegroundTaskManager>();
        parts.keys = registry->get<SyncSessionKeyStore>();
        parts.metrics = registry->get<SyncMetricsRecorder>();
        parts.pins = registry->get<PinnedDeviceStorage>();
        parts.retry = registry->get<RetryHandler>();
        parts.random = registry->get<SecureRandom>();
        parts.jitter = registry->get<RetryJitter>();
        parts.serverChannel = serverChannelOf(registry->get<WebSocketServerService>());
        // The request handler is given this same tracker, so what one side records about a client
        // is what the other side reads.
        parts.clientStates = registry->get<SyncClientStateTracker>();
        // Only the stream of network changes is handed over, not the discovery repository itself.
        parts.localNetworkChanged = registry->get<DiscoveryRepository>()->localNetworkChangedStream();
        parts.appliedChanges = registry->get<SyncAppliedChangesSourceImpl>();
        return createSyncRepository(std::move(parts));
    });
    // An alias and not a second singleton: another instance would hold runs of its own, which the
    // shutdown below would not cancel.
    registry->registerAlias<SyncRepository, SyncRepositoryImpl>();
    // Starting and cancelling wrap the same repository object, which is why a cancel can reach a
    // run that was begun through the other.
    registry->registerLazySingleton<StartSync>(
        [registry] { return std::make_shared<StartSync>(registry->get<SyncRepository>()); });
    registry->registerLazySingleton<CancelSync>(
        [registry] { return std::make_shared<CancelSync>(registry->get<SyncRepository>()); });

    // Pin and pair frames count only from their real senders, by the peer registry's one rule.
    registry->registerLazySingleton<DispatchedFrameSender>([] { return std::make_shared<DispatchedFrameSender>(); });
    // Gives the check a way to find the address behind a client id. It must use the same
    // DispatchedFrameSender that the request channel fills in; with another one, the address noted
    // for a frame would never be found.
    registry->registerLazySingleton<PairingSenderCheck>([registry] {
        const std::shared_ptr<DispatchedFrameSender> dispatched = registry->get<DispatchedFrameSender>();
        const std::weak_ptr<WebSocketServerService> server = registry->get<WebSocketServerService>();
        return std::make_shared<PairingSenderCheck>(
            registry->get<DiscoveryRepository>(),
            [dispatched, server](const QString& clientId) -> std::optional<QString> {
                // For the client whose frame is being handed on, the noted address answers,
                // whether or not the server still knows that client. An empty record equals no id,
                // so outside a hand-over the lookup goes on to the server. With the server gone
                // there is no address at all.
                if (dispatched->clientId == clientId) {
                    return dispatched->address;
                }
                const auto alive = server.lock();
                return alive ? alive->remoteAddressOf(clientId) : std::nullopt;
            });
    });
    registry->registerLazySingleton<PinChangedHandler>([registry] {
        return createPinChangedHandler(registry->get<DiscoveryRepository>(), registry->get<PinnedDeviceIdProvider>(),
                                       registry->get<PinnedDeviceStorage>(), registry->get<Clock>(),
                                       registry->get<PairingSenderCheck>());
    });
    // The request handler answers through the dispatcher and the dispatcher asks the request handler for
    // a request's client: each finds the other when it first needs it.
    registry->registerLazySingleton<PairRequestHandler>([registry] {
        // The link is resolved with the handler and kept by its callback, unlike the dispatcher,
        // which is looked up anew for each answer.
        const std::shared_ptr<PinSignalLink> link = registry->get<PinSignalLink>();
        return createPairRequestHandler(
            registry->get<Clock>(),
            [registry](PairRequestHandlerImpl::Response response) -> QCoro::Task<bool> {
                // The response was taken by value, so its fields stay in the coroutine's frame
                // until the send has finished.
                co_return co_await registry->get<PairMessageDispatcher>()->sendPairResponse(
                    response.accepted, response.requestId, response.toDeviceId, response.toIp, response.toPort,
                    std::nullopt, response.reason);
            },
            [link](QString clientId, WsMessage message) {
                return link->sendToClient(std::move(clientId), std::move(message));
            });
    });
    // The pin-changed, pair-response and pair-revoked handlers and the dispatcher all share one
    // sender check, so a change to that rule reaches all of them.
    registry->registerLazySingleton<PairResponseHandler>(
        [registry] { return createPairResponseHandler(registry->get<PairingSenderCheck>()); });
    registry->registerLazySingleton<PairRevokedHandler>(
        [registry] { return createPairRevokedHandler(registry->get<PairingSenderCheck>()); });
    registry->registerLazySingleton<PairMessageDispatcher>([registry] {
        const std::shared_ptr<PinSignalLink> link = registry->get<PinSignalLink>();
        const std::shared_ptr<LocalDeviceInfoProvider> deviceInfo = registry->get<LocalDeviceInfoProvider>();
        PairMessageDispatcherImpl::Dependencies deps;
        deps.discovery = registry->get<DiscoveryRepository>();
        deps.sender = registry->get<PinChangedOutgoingSender>();
        deps.identity = registry->get<DeviceIdentityService>();
        // Addresses, port and connection state are passed as functions because they can change
        // while the dispatcher lives. Each call reads the present value; storing the value at
        // build time would freeze it.
        deps.localIps = [deviceInfo] { return deviceInfo->getCurrentLocalIps(); };
        deps.serverPort = [link] { return link->serverPort(); };
        deps.isClientConnected = [link](const QString& clientId) { return link->isClientConnected(clientId); };
        deps.sendToClient = [link](QString clientId, WsMessage message) {
            return link->sendToClient(std::move(clientId), std::move(message));
        };
        deps.clock = registry->get<Clock>();
        deps.scheduler = registry->get<Scheduler>();
        deps.pins = registry->get<PinnedDeviceIdProvider>();
        // The request handler is given this same object, which lets an answer that arrives at the
        // server reach the dispatcher that is interested in it.
        deps.responses = registry->get<PairResponseHandler>();
        deps.isBlind = [link] { return link->isBlind(); };
        deps.hasNoLocalAddress = [link] { return link->hasNoLocalAddress(); };
        deps.clientIdForRequest = [registry](const QString& requestId) {
            return registry->get<PairRequestHandler>()->clientIdForRequest(requestId);
        };
        deps.senders = registry->get<PairingSenderCheck>();
        deps.log = AppLogger::sync();
        return createPairMessageDispatcher(std::move(deps));
    });
    registry->registerLazySingleton<PinChangedOutgoingSender>([registry] {
        return createPinChangedOutgoingSender(registry->get<OutboundPeerLink>(), registry->get<Scheduler>(),
                                              registry->get<RetryJitter>());
    });
    registry->registerLazySingleton<SyncPinChangedBroadcaster>([registry] {
        SyncPinChangedBroadcasterImpl::Dependencies deps;
        deps.clock = registry->get<Clock>();
        deps.identity = registry->get<DeviceIdentityService>();
        deps.link = registry->get<PinSignalLink>();
        deps.peers = registry->get<PeerProvider>();
        // The dispatcher uses the same sender, so stopping this one object at shutdown ends the
        // pending sends of both.
        deps.sender = registry->get<PinChangedOutgoingSender>();
        deps.pins = registry->get<PinnedDeviceIdProvider>();
        deps.scheduler = registry->get<Scheduler>();
        return createSyncPinChangedBroadcaster(std::move(deps));
    });

    // The serving side of sync, fed by the server's frames. Building it also builds the server,
    // the repository, the broadcaster and the four pin and pair handlers if they do not exist yet,
    // so none of their factories may ask for it directly.
    registry->registerLazySingleton<SyncRequestHandler>([registry]() -> std::shared_ptr<SyncRequestHandler> {
        const auto discovery = registry->get<DiscoveryRepository>();
        // Discovery and the broadcaster are reached weakly from the callbacks below. Strong copies
        // would tie their lives to the handler and could close a ring of shared pointers that is
        // never freed. The weak pointers stay usable because the locator holds its singletons.
        const std::weak_ptr<DiscoveryRepository> weakDiscovery = discovery;
        const std::weak_ptr<SyncPinChangedBroadcaster> broadcaster = registry->get<SyncPinChangedBroadcaster>();
        SyncRequestHandlerImpl::Dependencies deps;
        deps.server = requestChannelOf(registry->get<WebSocketServerService>(), registry->get<DispatchedFrameSender>());
        deps.clock = registry->get<Clock>();
        deps.wallClock = registry->get<WallClock>();
        deps.keys = registry->get<SyncSessionKeyStore>();
        deps.repository = registry->get<SyncRepository>();
        deps.clients = registry->get<SyncClientStateTracker>();
        deps.pins = registry->get<PinnedDeviceStorage>();
        deps.peers = registry->get<PeerProvider>();
        deps.files = registry->get<SyncFileTransferService>();
        // Asked on each call and not stored, so a changed id is picked up. No value means that
        // there is no id at present or that discovery is gone.
        deps.localDeviceId = [weakDiscovery]() -> std::optional<QString> {
            const auto alive = weakDiscovery.lock();
            return alive ? alive->localAnnouncementId() : std::nullopt;
        };
        // Called only once the request's signature was verified with the pair key.
        deps.recordDeclaredPin = [weakDiscovery](QString peerDeviceId, QString projectId,
                                                 std::optional<QString> declaredPin) -> QCoro::Task<void> {
            if (const auto alive = weakDiscovery.lock()) {
                // The evidence passed here rests entirely on that signature check, so a path that
                // has not made it must not call this function.
                co_await alive->updatePeerRemotePinnedForProject(std::move(peerDeviceId), std::move(projectId),
                                                                 std::move(declaredPin), SenderEvidence::verified());
            }
        };
        deps.broadcastPinChanged = [broadcaster](std::optional<QString> pinnedDeviceId,
                                                 QString projectId) -> QCoro::Task<void> {
            // With the broadcaster gone the task simply completes, so a caller awaiting it is not
            // left hanging.
            if (const auto alive = broadcaster.lock()) {
                co_await alive->broadcastPinChanged(std::move(pinnedDeviceId), std::move(projectId));
            }
        };
        deps.pinChanged = registry->get<PinChangedHandler>();
        deps.pairRequest = registry->get<PairRequestHandler>();
        deps.pairResponse = registry->get<PairResponseHandler>();
        deps.pairRevoked = registry->get<PairRevokedHandler>();
        deps.preferences = registry->get<PreferenceStore>();
        deps.log = AppLogger::sync();
        return createSyncRequestHandler(std::move(deps));
    });
    registry->registerLazySingleton<ChangelogAnnouncementRefreshService>([registry] {
        ChangelogAnnouncementRefreshServiceImpl::Dependencies deps;
        deps.context = registry->get<ChangelogContextProvider>();
        // The same change records that the repository and the auto trigger work on, not a copy.
        deps.datasource = registry->get<ChangelogDatasource>();
        deps.clock = registry->get<Clock>();
        deps.deviceInfo = registry->get<LocalDeviceInfoProvider>();
        deps.discovery = registry->get<DiscoveryRepository>();
        deps.preferences = registry->get<PreferenceStore>();
        deps.wallClock = registry->get<WallClock>();
        deps.scheduler = registry->get<Scheduler>();
        deps.log = AppLogger::sync();
        return createChangelogAnnouncementRefreshService(std::move(deps));
    });
    registry->registerLazySingleton<SyncAutoTriggerService>([registry] {
        SyncAutoTriggerServiceImpl::Dependencies deps;
        deps.store = registry->get<PinnedDeviceStorage>();
        deps.peers = registry->get<PeerProvider>();
        deps.discovery = registry->get<DiscoveryRepository>();
        deps.clock = registry->get<Clock>();
        deps.datasource = registry->get<ChangelogDatasource>();
        deps.broadcaster = registry->get<SyncPinChangedBroadcaster>();
        deps.metrics = registry->get<SyncMetricsRecorder>();
        // Project screens get this same lock and the same repository, so an automatic run and one
        // started by hand meet at one lock per peer and cannot each go by a lock of their own.
        deps.mutex = registry->get<PerPeerSyncMutex>();
        deps.syncRepository = registry->get<SyncRepository>();
        deps.scheduler = registry->get<Scheduler>();
        deps.log = AppLogger::sync();
        return createSyncAutoTriggerService(std::move(deps));
    });
    // Pairing code arms the trigger through this narrower face: the same object.
    registry->registerAlias<AutoTriggerControl, SyncAutoTriggerService>();
    // Each sync status holder gets timers of its own.
    registry->registerFactory<SyncWatchdogService>(
        [registry] { return std::make_shared<SyncWatchdogService>(registry->get<Scheduler>()); });
    // A new holder for each project screen.
    registry->registerFactory<SyncCubit>([registry]() -> std::shared_ptr<SyncCubit> {
        const std::shared_ptr<DiscoveryCubit> discovery = registry->get<DiscoveryCubit>();
        SyncCubitImpl::Dependencies deps;
        deps.startSync = registry->get<StartSync>();
        deps.cancelSync = registry->get<CancelSync>();
        deps.pins = registry->get<PinnedDeviceStorage>();
        deps.discovery = registry->get<DiscoveryRepository>();
        // Captured weakly so that a project screen's holder does not keep the discovery holder
        // alive. Once that is gone the callback returns the initial state, and the caller always
        // gets a usable value.
        deps.discoveryState = [weak = std::weak_ptr<DiscoveryCubit>(discovery)] {
            const std::shared_ptr<DiscoveryCubit> holder = weak.lock();
            return holder ? holder->state() : DiscoveryState::initial();
        };
        deps.discoveryStates = discovery->stream();
        // A first project screen thereby builds the request handler and the auto trigger if
        // nothing asked for them earlier.
        deps.requestHandler = registry->get<SyncRequestHandler>();
        deps.autoTrigger = registry->get<SyncAutoTriggerService>();
        deps.mutex = registry->get<PerPeerSyncMutex>();
        deps.changelogs = registry->get<ChangelogDatasource>();
        deps.metrics = registry->get<SyncMetricsRecorder>();
        deps.watchdog = registry->get<SyncWatchdogService>();
        deps.scheduler = registry->get<Scheduler>();
        deps.wallClock = registry->get<WallClock>();
        deps.jitter = registry->get<RetryJitter>();
        deps.log = AppLogger::sync();
        return std::make_shared<SyncCubitImpl>(std::move(deps));
    });
}

// With sync off: nothing is dialled, served, broadcast or read for sync.
void registerInertServices(ServiceLocator* registry) {
    // None of these factories captures the locator: the inert classes need no other service, so
    // asking for one does not build the database, the server or the repository behind it. The
    // pairing services of the working set have no counterpart here, so code that runs with sync
    // off must not count on this set for them.
    registry->registerLazySingleton<SyncRepository>([] { return std::make_shared<NoOpSyncRepository>(); });
    // A new inert holder for each project screen.
    registry->registerFactory<SyncCubit>([] { return std::make_shared<NoOpSyncCubit>(); });
    registry->registerLazySingleton<SyncRequestHandler>([] { return std::make_shared<NoOpSyncRequestHandler>(); });
    registry->registerLazySingleton<ChangelogAnnouncementRefreshService>(
        [] { return std::make_shared<NoOpChangelogAnnouncementRefreshService>(); });
    registry->registerLazySingleton<SyncPinChangedBroadcaster>(
        [] { return std::make_shared<NoOpSyncPinChangedBroadcaster>(); });
    registry->registerLazySingleton<PinChangedHandler>(
        [] { return std::make_shared<NoOpPinChangedHandler>(QStringLiteral("pin_changed")); });
    registry->registerLazySingleton<SyncAutoTriggerService>(
        [] { return std::make_shared<NoOpSyncAutoTriggerService>(); });
    // Needed in both sets, so that code using the narrower type finds it whatever the flag says.
    registry->registerAlias<AutoTriggerControl, SyncAutoTriggerService>();
}

} // namespace

// The flag service must be registered before this call because it is resolved at once. The other
// dependencies are looked up only when a factory runs, so they may be registered later, as long as
// that is before the first use.
void ChangelogSyncDI::registerServices(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    // Read once: a change of the flag takes effect at the next start.
    const bool enabled = registry->get<FeatureFlagService>()->isEnabled(Feature::sync);
    registerCommonServices(registry);
    // Exactly one of the two sets is registered. They cover the same interfaces, so adding both
    // would register those twice.
    if (enabled) {
        registerWorkingServices(registry);
    } else {
        registerInertServices(registry);
    }
}

// Each step asks whether a service was created before getting it, since getting it would otherwise
// build it and everything it depends on just to stop it. With sync off the inert trigger and
// request handler may still be stopped here, but no SyncRepositoryImpl exists and that wait is
// skipped. The locator is taken by reference and used again after a wait, so it must stay alive
// until the returned task has finished.
QCoro::Task<void> ChangelogSyncDI::shutdown(ServiceLocator& locator) {
    // No sync task may outlive the quit: the server side stops taking frames and drops its clients (their
    // sessions' waits fail on the disconnect), then every outbound run is cancelled and its clean-up
    // awaited within a bound. Nothing is built for this.
    if (locator.isCreated<SyncAutoTriggerService>()) {
        // No tick may start a run while the runs are being cancelled.
        locator.get<SyncAutoTriggerService>()->stop();
    }
    // Comes before the runs are cancelled, so that no frame from a peer can open a new session
    // meanwhile.
    if (locator.isCreated<SyncRequestHandler>()) {
        locator.get<SyncRequestHandler>()->stop();
    }
    // Pairing messages waiting to be redelivered and pin sends pausing between attempts end now: their
    // waits (up to minutes) would otherwise outlive the quit.
    if (locator.isCreated<PairMessageDispatcher>()) {
        locator.get<PairMessageDispatcher>()->stop();
    }
    if (locator.isCreated<PinChangedOutgoingSender>()) {
        // The sender is registered under its interface, while stopping belongs to the
        // implementation, hence the cast. For any other implementation the cast gives null and the
        // step is skipped.
        if (const auto sender =
                std::dynamic_pointer_cast<PinChangedOutgoingSenderImpl>(locator.get<PinChangedOutgoingSender>())) {
            sender->stop();
        }
    }
    if (locator.isCreated<SyncRepositoryImpl>()) {
        // Waits here before the held sockets are closed, so the outbound runs have had their time
        // to clean up by then.
        auto done = locator.get<SyncRepositoryImpl>()->shutdown();
        co_await std::move(done);
    }
    // A pair request's socket held open for its answer is closed now, not at the end of its minute.
    if (locator.isCreated<PinChangedOutgoingSender>()) {
        // The pointer lives in the coroutine's frame across the wait, so the sender cannot be
        // destroyed while its sockets are closing.
        if (const auto sender =
                std::dynamic_pointer_cast<PinChangedOutgoingSenderImpl>(locator.get<PinChangedOutgoingSender>())) {
            auto closed = sender->closeHeldSockets();
            co_await std::move(closed);
        }
    }
}

} // namespace tovrin
