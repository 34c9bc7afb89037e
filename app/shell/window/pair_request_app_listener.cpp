/*
 * Turns three event streams into dialogs, toasts and answers to other devices. An incoming request
 * is declined at once while a dialog is up or a sync runs; otherwise showPairDialog() guards
 * runPairDialog(), which asks the user, pins the requester, provides the key and only then
 * accepts. m_dialogShowing lets one dialog through at a time. The coroutines run detached and may
 * outlive the listener, so after a wait they rely on their own copies and the registry, and reach
 * the listener only through a checked QPointer.
 */
#include "shell/window/pair_request_app_listener.h"

#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/pair_request_handler.h"
#include "core/domain/services/sync/pair_revoked_handler.h"
#include "core/domain/services/sync/per_peer_sync_mutex.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/domain/services/sync/synced_devices_operation_handler.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/shared_prefs_sync_session_key_store.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/app_toast.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/overloaded.h"
#include "core/util/secure_random.h"
#include "core/util/stack_trace.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/synced_devices/domain/services/pair_notification_bus.h"
#include "features/synced_devices/presentation/widgets/pair_request_dialog.h"

#include <QPointer>
#include <QWidget>

namespace tovrin {

namespace {

// These go out as the reason of a refusal. The last one also covers failures on this side, such as
// no window to ask in, a pin that failed or a key that could not be stored, so the requester
// cannot tell those from a user's no.
const QString kPairListenerQueued = QStringLiteral("queued_request_in_progress");
const QString kPairListenerSyncInProgress = QStringLiteral("sync_in_progress");
const QString kPairListenerUserRejected = QStringLiteral("user_rejected");

std::shared_ptr<PairMessageDispatcher> pairListenerDispatcher() {
    // Looked up anew at each use; null when none is registered, which callers must check.
    return sl().isRegistered<PairMessageDispatcher>() ? sl().get<PairMessageDispatcher>() : nullptr;
}

// The requester's port when it names one; anything else leaves the dispatcher to discovery's addresses.
std::optional<int> pairListenerPort(const PairRequestEvent& event) {
    // The range is checked before the cast to int, so 0 or 70000 gives no port instead of a wrong
    // one.
    if (event.fromPort && *event.fromPort > 0 && *event.fromPort <= 65535) {
        return static_cast<int>(*event.fromPort);
    }
    return std::nullopt;
}

void pairListenerSettle(const QString& requestId) {
    // Each answer this listener sends comes after this call for the same request. Without a
    // handler there is nothing to mark.
    if (sl().isRegistered<PairRequestHandler>()) {
        sl().get<PairRequestHandler>()->markRequestSettled(requestId);
    }
}

// Sends one answer and waits for it; the dispatcher redelivers what it cannot deliver, so a failure
// here is only logged.
QCoro::Task<void> pairListenerAnswer(std::shared_ptr<TaggedLogger> logger, PairRequestEvent event, bool accepted,
                                     std::optional<QString> pairKey, std::optional<QString> reason) {
    // The event and the texts are parameters by value because this coroutine can still be waiting
    // after the stream callback that lent the event has returned.
    try {
        const std::shared_ptr<PairMessageDispatcher> dispatcher = pairListenerDispatcher();
        if (!dispatcher) {
            co_return;
        }
        auto sending = dispatcher->sendPairResponse(accepted, event.requestId, event.fromDeviceId, event.fromIp,
                                                    pairListenerPort(event), std::move(pairKey), std::move(reason));
        co_await std::move(sending);
    } catch (...) {
        // The log entry names the request and the verdict but leaves out the pair key.
        logger->w(QStringLiteral("pair_response could not be handed over"),
                  Json{{"requestId", event.requestId}, {"accepted", accepted}}, LogError(std::current_exception()));
    }
}

// The pair key of (project, peer) as base64 text: the stored one, else a new one stored first. None
// for an empty project or without a key store. A key that cannot be read or saved fails the call.
QCoro::Task<std::optional<QString>> pairListenerProvisionKey(QString projectId, QString peerId) {
    // Without a key the request can still be accepted: the caller then sends its answer with no
    // key in it.
    if (projectId.isEmpty() || !sl().isRegistered<SyncSessionKeyStore>()) {
        co_return std::nullopt;
    }
    const std::shared_ptr<SyncSessionKeyStore> keys = sl().get<SyncSessionKeyStore>();
    auto reading = keys->getKey(projectId, peerId);
    std::optional<QByteArray> key = co_await std::move(reading);
    // A stored key is used again, so a second request for the same project and peer is answered
    // with the same key and what was agreed before still fits.
    if (!key) {
        const QByteArray fresh = SharedPrefsSyncSessionKeyStore::generatePairingKey(*sl().get<SecureRandom>());
        // Stored before it is sent: an answer must never carry a key this device does not keep.
        auto storing = keys->putKey(projectId, peerId, fresh);
        co_await std::move(storing);
        key = fresh;
    }
    // Base64 is plain ASCII, so Latin-1 loses nothing; each 3 bytes of key become 4 characters.
    co_return QString::fromLatin1(key->toBase64());
}

QString pairListenerProjectName(const QString& projectId) {
    // No database, no matching row and a failed query all end in the project id, so a lookup
    // problem never stops the request from being shown.
    try {
        if (!sl().isRegistered<db::Database>()) {
            return projectId;
        }
        const std::shared_ptr<db::Database> database = sl().get<db::Database>();
        const std::optional<db::Project> project =
            database->selectSingleOrNull(database->projects(), db::Where::eq("id", projectId));
        return project ? project->name : projectId;
    } catch (...) {
        AppLogger::tag(QStringLiteral("PairRequestAppListener"))
            ->w(QStringLiteral("Project name lookup failed — showing the project id"), Json{{"projectId", projectId}},
                LogError(std::current_exception()));
        return projectId;
    }
}

QCoro::Task<void> pairListenerAutoUnpair(std::shared_ptr<TaggedLogger> logger, std::optional<QString> projectId) {
    // Started detached, so nobody waits for the result: a failure has to be caught and logged
    // here. It uses no member, and so can finish after the listener has gone.
    try {
        auto unpairing = sl().get<SyncedDevicesOperationHandler>()->performAutoUnpair(projectId, true);
        co_await std::move(unpairing);
    } catch (...) {
        logger->e(QStringLiteral("Unpairing after pair_revoked failed"), Json{{"projectId", jsonOrNull(projectId)}},
                  LogError(std::current_exception(), currentStackTrace()));
    }
}

PairRequestAppListener::Presentation pairListenerDefaultPresentation() {
    PairRequestAppListener::Presentation presentation;
    // The router is asked at each call, not remembered, so one registered after this listener was
    // built is still found.
    presentation.navigator = []() -> QWidget* {
        return sl().isRegistered<AppRouter>() ? sl().get<AppRouter>()->navigator() : nullptr;
    };
    presentation.showDialog = [](QWidget* context, bool hasCurrentPairing, std::optional<QString> projectName,
                                 QString deviceName) {
        return showPairRequestDialog(context, hasCurrentPairing, std::move(projectName), std::move(deviceName));
    };
    presentation.showWarningToast = [](QWidget* overlay, const QString& title, const QString& message) {
        // The order differs between the two: this callback takes the title first, AppToast::show
        // takes the message first.
        AppToast::show(overlay, message, title, ToastType::warning, overlay);
    };
    // Unlike the navigator, the clock is chosen once, here; the system clock stands in when none
    // is registered.
    presentation.clock = sl().isRegistered<WallClock>() ? std::shared_ptr<const WallClock>(sl().get<WallClock>())
                                                        : std::make_shared<SystemWallClock>();
    return presentation;
}

} // namespace

PairRequestAppListener::PairRequestAppListener(QObject* parent)
    : PairRequestAppListener(pairListenerDefaultPresentation(), parent) {}

PairRequestAppListener::PairRequestAppListener(Presentation presentation, QObject* parent)
    : QObject(parent), m_presentation(std::move(presentation)),
      m_logger(AppLogger::tag(QStringLiteral("PairRequestAppListener"))) {
    // Each listener catches what it starts: nothing may leave a stream listener.
    if (sl().isRegistered<PairRequestHandler>()) {
        m_requests = sl().get<PairRequestHandler>()->events().listen([this](const PairRequestEvent& event) {
            try {
                // This try covers only what runs before the call returns. The dialog's flow is
                // detached from it and catches its own errors in showPairDialog().
                onPairRequest(event);
            } catch (...) {
                m_logger->e(QStringLiteral("Pair request handling failed"), Json{{"requestId", event.requestId}},
                            LogError(std::current_exception(), currentStackTrace()));
            }
        });
        m_logger->d(QStringLiteral("Subscribed to PairRequestHandler.events"));
    }
    // Each source is optional and looked for only once: a missing one leaves the other
    // subscriptions working, and one registered later is not picked up.
    if (sl().isRegistered<PairRevokedHandler>()) {
        m_revocations = sl().get<PairRevokedHandler>()->events().listen([this](const PairRevokedEvent& event) {
            try {
                onPairRevoked(event);
            } catch (...) {
                m_logger->e(QStringLiteral("pair_revoked handling failed"), Json{{"fromDeviceId", event.fromDeviceId}},
                            LogError(std::current_exception(), currentStackTrace()));
            }
        });
        m_logger->d(QStringLiteral("Subscribed to PairRevokedHandler.events"));
    }
    if (sl().isRegistered<PairNotificationBus>()) {
        m_notifications =
            sl().get<PairNotificationBus>()->stream().listen([this](const SyncedDevicesNotification& notification) {
                try {
                    onOutgoingNotification(notification);
                } catch (...) {
                    m_logger->e(QStringLiteral("Pairing notice could not be shown"), Json::object(),
                                LogError(std::current_exception(), currentStackTrace()));
                }
            });
        m_logger->d(QStringLiteral("Subscribed to PairNotificationBus.stream"));
    }
}

PairRequestAppListener::~PairRequestAppListener() = default;

QString PairRequestAppListener::pairRejectedTitleKey(const QString& reason) {
    // The namespace is needed: inside the class the bare name means this method, which would call
    // itself for ever.
    return tovrin::pairRejectedTitleKey(reason);
}

void PairRequestAppListener::onPairRequest(const PairRequestEvent& event) {
    const Json ids{{"requestId", event.requestId}, {"fromDeviceId", event.fromDeviceId}};
    // Comes before the sync check, so a request that meets both conditions is declined as queued.
    // The dialog already open is left as it is.
    if (m_dialogShowing) {
        m_logger->d(QStringLiteral("Rejecting pair_request — dialog already showing"), ids);
        pairListenerSettle(event.requestId);
        // Detached because a stream callback cannot wait for the answer to be sent; the coroutine
        // keeps its own copy of the event.
        detach(pairListenerAnswer(m_logger, event, false, std::nullopt, kPairListenerQueued),
               QStringLiteral("PairRequestAppListener decline"));
        return;
    }
    // The count is not narrowed to the requester, so a running sync with any peer declines the
    // request. The dialog flag stays unset, and a later request is judged afresh.
    if (sl().isRegistered<PerPeerSyncMutex>() && sl().get<PerPeerSyncMutex>()->inFlightCount() > 0) {
        m_logger->i(QStringLiteral("Auto-declining pair_request — sync in progress"), ids);
        pairListenerSettle(event.requestId);
        detach(pairListenerAnswer(m_logger, event, false, std::nullopt, kPairListenerSyncInProgress),
               QStringLiteral("PairRequestAppListener decline"));
        return;
    }
    m_logger->i(QStringLiteral("Showing pair request dialog"), ids);
    // Set before the flow's first wait, so a request arriving meanwhile is declined as queued.
    m_dialogShowing = true;
    // From here the flag is cleared by runPairDialog() once the dialog has ended, or by
    // showPairDialog() when the flow throws.
    detach(showPairDialog(event), QStringLiteral("PairRequestAppListener dialog"));
}

QCoro::Task<void> PairRequestAppListener::showPairDialog(PairRequestEvent event) {
    // The listener can be deleted during a wait. The QPointer then reads null, while the logger
    // copy stays usable.
    const QPointer<PairRequestAppListener> self(this);
    const std::shared_ptr<TaggedLogger> logger = m_logger;
    try {
        auto flow = runPairDialog(event);
        co_await std::move(flow);
        // A flow that ends normally has dealt with its own answer, so only an exception reaches
        // the steps below. They stand after the catch block because C++ allows no co_await inside
        // a handler.
        co_return;
    } catch (...) {
        logger->e(QStringLiteral("Pair request flow failed — declining"), Json{{"requestId", event.requestId}},
                  LogError(std::current_exception(), currentStackTrace()));
    }
    // Whatever failed, the requester gets an answer and the next request finds the listener idle.
    if (!self.isNull()) {
        self->m_dialogShowing = false;
    }
    // The request may already be settled if the flow failed after its dialog. An error here must
    // not keep the refusal below from being sent, hence a try of its own.
    try {
        pairListenerSettle(event.requestId);
    } catch (...) {
        logger->w(QStringLiteral("Pair request could not be settled"), Json{{"requestId", event.requestId}},
                  LogError(std::current_exception()));
    }
    auto declining = pairListenerAnswer(logger, event, false, std::nullopt, kPairListenerUserRejected);
    co_await std::move(declining);
}

QCoro::Task<void> PairRequestAppListener::runPairDialog(PairRequestEvent event) {
    const QPointer<PairRequestAppListener> self(this);
    const std::shared_ptr<TaggedLogger> logger = m_logger;
    m_dialogShowing = true;
    // Both names are looked up before the first wait, while the listener is sure to exist:
    // resolvePeerName() is a member.
    const QString peerName = resolvePeerName(event.fromDeviceId);
    const QString projectName = pairListenerProjectName(event.projectId);
    // This only goes to the dialog as information; it does not decide whether the request is
    // accepted.
    const bool hasCurrentPairing =
        sl().isRegistered<PinnedDeviceStorage>() && sl().get<PinnedDeviceStorage>()->getPinnedDeviceId().has_value();

    bool accepted = false;
    QWidget* context = resolveDialogContext();
    // With nowhere to show the dialog, accepted stays false and the request takes the same path as
    // a user's no, so the peer is not left waiting.
    if (context == nullptr) {
        logger->w(QStringLiteral("No navigator context available — auto-declining pair request"),
                  Json{{"requestId", event.requestId}});
    } else {
        try {
            auto asking = m_presentation.showDialog(context, hasCurrentPairing, projectName, peerName);
            const std::optional<bool> answer = co_await std::move(asking);
            // An empty optional, meaning the dialog ended without a choice, is not equal to true
            // and therefore counts as a refusal.
            accepted = answer == true;
        } catch (...) {
            logger->e(QStringLiteral("showPairRequestDialog failed"), Json::object(),
                      LogError(std::current_exception(), currentStackTrace()));
            accepted = false;
        }
    }
    // Past the dialog only the registry and this frame's copies are used: the view may be gone.
    if (!self.isNull()) {
        self->m_dialogShowing = false;
    }
    // The dialog flag is already cleared, so another request may open its dialog while this one is
    // still being pinned and answered.
    pairListenerSettle(event.requestId);

    // Checked before anything is pinned: without a dispatcher the peer could not be told of an
    // acceptance, and this device would hold a pin the other knows nothing about.
    if (!pairListenerDispatcher()) {
        co_return;
    }
    if (!accepted) {
        logger->i(QStringLiteral("User declined pair request"), Json{{"fromDeviceId", event.fromDeviceId}});
        auto declining = pairListenerAnswer(logger, event, false, std::nullopt, kPairListenerUserRejected);
        co_await std::move(declining);
        co_return;
    }

    logger->i(QStringLiteral("User accepted pair request"), Json{{"fromDeviceId", event.fromDeviceId}});
    // An empty project id pins device-wide: a project pin needs a project.
    const std::optional<QString> projectId =
        event.projectId.isEmpty() ? std::nullopt : std::optional<QString>(event.projectId);
    const std::shared_ptr<SyncedDevicesOperationHandler> operations =
        sl().isRegistered<SyncedDevicesOperationHandler>() ? sl().get<SyncedDevicesOperationHandler>() : nullptr;
    // The handler can only record the failure, since co_await is not allowed in it; the refusal is
    // sent after the block. keyFailed below works the same way.
    bool pinFailed = false;
    if (operations) {
        try {
            // The pin comes first, then the key, then the answer, so the peer hears yes only after
            // these steps have passed without an error.
            auto pairing = operations->pairDevice(event.fromDeviceId, projectId);
            co_await std::move(pairing);
        } catch (...) {
            logger->e(QStringLiteral("Pinning the requester failed — declining pair request"),
                      Json{{"requestId", event.requestId}, {"fromDeviceId", event.fromDeviceId}},
                      LogError(std::current_exception(), currentStackTrace()));
            pinFailed = true;
        }
    }
    // No key has been made at this point, so there is none to take back.
    if (pinFailed) {
        auto declining = pairListenerAnswer(logger, event, false, std::nullopt, kPairListenerUserRejected);
        co_await std::move(declining);
        co_return;
    }

    std::optional<QString> pairKey;
    bool keyFailed = false;
    try {
        auto provisioning = pairListenerProvisionKey(event.projectId, event.fromDeviceId);
        pairKey = co_await std::move(provisioning);
    } catch (...) {
        // The error names the failure, never the key.
        logger->e(QStringLiteral("Pair key could not be provisioned — declining pair request"),
                  Json{{"requestId", event.requestId}, {"fromDeviceId", event.fromDeviceId}},
                  LogError(std::current_exception()));
        keyFailed = true;
    }
    if (keyFailed) {
        if (operations) {
            // No pin stays without the key that authenticates its syncs.
            try {
                // Uses the same project id as pairDevice() above, so it is that pin which is
                // cleared. If clearing fails too, this is logged and the refusal still goes out.
                auto clearing = operations->clearPinAndStop(projectId);
                co_await std::move(clearing);
            } catch (...) {
                logger->e(QStringLiteral("Pin of a declined pair request could not be cleared"),
                          Json{{"fromDeviceId", event.fromDeviceId}, {"projectId", jsonOrNull(projectId)}},
                          LogError(std::current_exception(), currentStackTrace()));
            }
        }
        auto declining = pairListenerAnswer(logger, event, false, std::nullopt, kPairListenerUserRejected);
        co_await std::move(declining);
        co_return;
    }
    // pairKey is empty here when the request named no project or there is no key store; the answer
    // is an acceptance all the same.
    auto answering = pairListenerAnswer(logger, event, true, pairKey, std::nullopt);
    co_await std::move(answering);
}

void PairRequestAppListener::onPairRevoked(const PairRevokedEvent& event) {
    // The project is part of the key: a peer that revokes p1 and then p2 gives "peer:p1" and
    // "peer:p2", and neither hides the other.
    const QString key = event.fromDeviceId + QLatin1Char(':') + event.projectId;
    const qint64 now = m_presentation.clock->nowMilliseconds();
    const auto last = m_revocationTimes.constFind(key);
    // An event exactly kRevocationDedupWindowMs after the last one is new, as the comparison is
    // strict.
    if (last != m_revocationTimes.cend() && now - *last < kRevocationDedupWindowMs) {
        m_logger->d(QStringLiteral("Skipping duplicate pair_revoked within dedup window"),
                    Json{{"fromDeviceId", event.fromDeviceId},
                         {"projectId", event.projectId},
                         {"elapsedMs", now - *last},
                         {"dedupWindowMs", kRevocationDedupWindowMs}});
        return;
    }
    // Only a handled event sets the time. Skipped duplicates leave it alone, so a steady run of
    // them cannot stretch the window.
    m_revocationTimes.insert(key, now);
    m_logger->i(QStringLiteral("Pair revoked by peer"),
                Json{{"fromDeviceId", event.fromDeviceId}, {"reason", event.reason}});

    if (sl().isRegistered<SyncedDevicesOperationHandler>()) {
        std::optional<QString> pinned;
        if (sl().isRegistered<PinnedDeviceStorage>()) {
            const std::shared_ptr<PinnedDeviceStorage> storage = sl().get<PinnedDeviceStorage>();
            // The project's own pin: a global pin that stands for another project is not this peer's.
            pinned = event.projectId.isEmpty() ? storage->getPinnedDeviceId()
                                               : strictPinForProject(*storage, event.projectId);
        }
        // An empty pin never equals the sender's id. A revocation from a device that is not the
        // pinned one therefore unpairs nothing, though its toast is still shown.
        if (pinned == event.fromDeviceId) {
            const std::optional<QString> projectId =
                event.projectId.isEmpty() ? std::nullopt : std::optional<QString>(event.projectId);
            detach(pairListenerAutoUnpair(m_logger, projectId), QStringLiteral("PairRequestAppListener unpair"));
        }
    }

    const QString name = resolvePeerName(event.fromDeviceId);
    QWidget* overlay = resolveOverlay();
    // The unpairing has been started by now, so a hidden window costs only the toast.
    if (overlay == nullptr) {
        m_logger->w(QStringLiteral("No OverlayState for pair_revoked toast — skipping"),
                    Json{{"fromDeviceId", event.fromDeviceId}});
        return;
    }
    m_presentation.showWarningToast(
        overlay, tovrin::tr(QStringLiteral("pairRevokedByPeer"), {{QStringLiteral("device"), name}}), name);
}

void PairRequestAppListener::onOutgoingNotification(const SyncedDevicesNotification& notification) {
    // Indexed by the variant's index(), so the names must stay in the order of its alternatives.
    // They are used only in the log entry below.
    static const char* const kTypeNames[] = {"PairThrottledNotification", "PairRequestTimedOutNotification",
                                             "PairRequestRejectedNotification", "PairRevokedByPeerNotification",
                                             "PeerOnOldBuildNotification"};
    QWidget* overlay = resolveOverlay();
    if (overlay == nullptr) {
        m_logger->w(QStringLiteral("No OverlayState for outgoing-pair toast — skipping"),
                    Json{{"type", kTypeNames[notification.index()]}});
        return;
    }
    const auto device = [](const QString& name) { return TrArgs{{QStringLiteral("device"), name}}; };
    // There is no catch-all lambda, so a new kind of notification does not compile until it gets a
    // case here.
    std::visit(Overloaded{
                   [&](const PairThrottledNotification&) {
                       m_presentation.showWarningToast(overlay, tovrin::tr(QStringLiteral("pairThrottled")), QString());
                   },
                   [&](const PeerOnOldBuildNotification& n) {
                       m_presentation.showWarningToast(
                           overlay, tovrin::tr(QStringLiteral("peerOnOldBuild"), device(n.device)), n.device);
                   },
                   [&](const PairRequestTimedOutNotification& n) {
                       m_presentation.showWarningToast(
                           overlay, tovrin::tr(QStringLiteral("pairRequestTimedOut"), device(n.device)), QString());
                   },
                   [&](const PairRequestRejectedNotification& n) {
                       // The reason selects the translation key, and the device's name fills in
                       // the title and also serves as the message.
                       m_presentation.showWarningToast(
                           overlay, tovrin::tr(pairRejectedTitleKey(n.reason), device(n.device)), n.device);
                   },
                   // Shown where the revocation itself arrives.
                   [&](const PairRevokedByPeerNotification&) {},
               },
               notification);
}

QString PairRequestAppListener::resolvePeerName(const QString& deviceId) const {
    // The name comes from the peers known at this moment. A peer not among them, a missing
    // provider or a failed lookup gives the device id instead.
    try {
        if (sl().isRegistered<PeerProvider>()) {
            const QList<Peer> peers = sl().get<PeerProvider>()->currentPeers();
            for (const Peer& peer : peers) {
                if (peer.id.value() == deviceId) {
                    return peer.peerName;
                }
            }
        }
    } catch (...) {
        m_logger->w(QStringLiteral("Peer name lookup failed — showing the device id"), Json{{"deviceId", deviceId}},
                    LogError(std::current_exception()));
    }
    return deviceId;
}

QWidget* PairRequestAppListener::resolveDialogContext() const {
    QWidget* navigator = m_presentation.navigator ? m_presentation.navigator() : nullptr;
    QWidget* window = navigator != nullptr ? navigator->window() : nullptr;
    // A navigator alone is not enough: in a window that is not visible the user could not see the
    // question or answer it.
    const bool overlayExists = window != nullptr && window->isVisible();
    if (!overlayExists) {
        m_logger->w(QStringLiteral("Overlay context is null — Navigator may not be ready yet"),
                    Json{{"navStateExists", navigator != nullptr}, {"overlayExists", overlayExists}});
        return nullptr;
    }
    return navigator;
}

QWidget* PairRequestAppListener::resolveOverlay() const {
    QWidget* navigator = m_presentation.navigator ? m_presentation.navigator() : nullptr;
    QWidget* window = navigator != nullptr ? navigator->window() : nullptr;
    if (window == nullptr || !window->isVisible()) {
        m_logger->w(QStringLiteral("OverlayState is null — Navigator may not be ready yet"));
        return nullptr;
    }
    // Makes the same test as resolveDialogContext() but returns the top-level window, so a toast
    // is placed over the whole window and not just the navigator.
    return window;
}

} // namespace tovrin
