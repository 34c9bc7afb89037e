/*
 * Runs the share and join flows by driving the holders behind their screens, and reads stored
 * pins. A share or join takes a new holder from the registry, files it under a number in one of
 * two static maps, and listens to its states, which go to the client as JSON lines. The session,
 * its listener and the watch on the connection are set up before the holder starts, so early
 * states are not lost. A final state or a closed connection leads to the same deferred ending,
 * which takes the session out of its map and closes the holder. Reading pins is a single answer
 * with no session.
 */
#include "shell/testing/test_control_sharing.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/user/loaded_user_id_source.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/event_loop.h"
#include "core/util/subscription.h"
#include "features/project_sharing/presentation/state/join_project_cubit.h"
#include "features/project_sharing/presentation/state/share_project_cubit.h"

#include <QLocalSocket>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tovrin {

namespace {

// A holder can still emit states between the loss of the connection and the deferred end of its
// session; those answers are dropped here.
void sharingControlAnswer(const QPointer<QLocalSocket>& socket, const Json& event) {
    if (socket && socket->state() == QLocalSocket::ConnectedState) {
        socket->write(toJsonBytes(event) + '\n');
        socket->flush();
    }
}

// Absent, of another type or empty all give an empty string, which the callers refuse as a missing
// argument.
QString sharingControlText(const Json& command, const char* key) {
    const auto it = command.find(key);
    return it != command.end() && it->is_string() ? it->get<QString>() : QString();
}

// One holder a test runs: kept while its connection is open, until its last state.
struct SharingControlSession {
    // This is the reference by which the session keeps the holder alive; the close function and
    // the listeners hold at most a weak one. It is a plain QObject so that shares and joins fit
    // the same struct.
    std::shared_ptr<QObject> holder;
    // Remembers the concrete holder type, since close() cannot be called through a QObject
    // pointer.
    std::function<void()> close;
    Subscription states;
    // Kept so that ending a session also removes its watch; otherwise a long connection would
    // gather one for each session it ever ran.
    QMetaObject::Connection disconnected;
};

using SharingControlSessions = std::map<qint64, SharingControlSession>;

// The map lives until the process ends, so the plain pointers to it held by listeners and posted
// calls stay valid.
SharingControlSessions& sharingControlShares() {
    static SharingControlSessions sessions;
    return sessions;
}

// Joins have a map of their own, so the session limit counts them apart from shares.
SharingControlSessions& sharingControlJoins() {
    static SharingControlSessions sessions;
    return sessions;
}

// Shares and joins draw on the same counter, so an id is unique across both: a first share gets 1
// and a join after it gets 2. There is no lock, so calls must stay on one thread.
qint64 sharingControlNextSession() {
    static qint64 next = 0;
    return ++next;
}

// Ends a session as its screen closes: the holder is closed and let go on a later turn, never from
// inside its own state listener.
void sharingControlEnd(SharingControlSessions* sessions, qint64 id) {
    postToEventLoop(
        [sessions, id] {
            // An end can be posted twice, for example by a final state and then by the connection
            // closing before that call has run. The second one finds no entry and does nothing.
            const auto it = sessions->find(id);
            if (it == sessions->end()) {
                return;
            }
            // Moved out and erased first, so the map no longer holds the session while close()
            // runs. The local copy keeps the holder alive until this function returns, so the weak
            // pointer in close can still be locked.
            SharingControlSession session = std::move(it->second);
            sessions->erase(it);
            QObject::disconnect(session.disconnected);
            // Cancelled before close(), so a state the holder emits while closing is not told to
            // the client.
            session.states.cancel();
            session.close();
        },
        QStringLiteral("test control sharing end"));
}

// The device values the screens pass with an offer or a scan; none (after an error answer) when the
// owner is not loaded.
struct SharingControlDevice {
    QString deviceId;
    QString deviceName;
    QString userId;
};

std::optional<SharingControlDevice> sharingControlDevice(ServiceLocator& registry, const QPointer<QLocalSocket>& to) {
    const std::optional<QString> userId = registry.get<LoadedUserIdSource>()->loadedUserId();
    // The error has been sent when this returns none. Callers ask before they create a holder or a
    // session, so they have nothing to undo.
    if (!userId) {
        sharingControlAnswer(to, Json{{"event", "error"}, {"error", QStringLiteral("user not loaded")}});
        return std::nullopt;
    }
    const auto identity = registry.get<DeviceIdentityService>();
    return SharingControlDevice{identity->getDeviceId().value(), identity->getDeviceName(), *userId};
}

bool sharingControlRoomFor(const SharingControlSessions& sessions, const QPointer<QLocalSocket>& to) {
    // Checked before the new session is added, hence >=: one below the limit still lets one in, at
    // the limit none. A finished session counts until its posted end has run.
    if (static_cast<int>(sessions.size()) >= TestControlSharing::kMaxSessions) {
        sharingControlAnswer(to, Json{{"event", "error"}, {"error", QStringLiteral("too many sessions")}});
        return false;
    }
    return true;
}

// Watches the session's connection: when it closes, the screen closes.
void sharingControlWatch(SharingControlSessions* sessions, qint64 id, QLocalSocket* socket) {
    (*sessions)[id].disconnected = QObject::connect(socket, &QLocalSocket::disconnected, socket,
                                                    [sessions, id] { sharingControlEnd(sessions, id); });
}

// {"event":"state",...} for a state of the share dialog.
Json sharingControlShareState(qint64 id, const ShareProjectState& state) {
    // A state with no branch below is told by its type name alone. Ready is one of these; its
    // offer text travels in a separate event.
    Json event{{"event", "state"}, {"session", id}, {"state", state.typeName()}};
    if (const auto* complete = state.as<ShareProjectComplete>()) {
        event["rowCount"] = complete->rowCount;
        event["joinerDeviceId"] = complete->joinerDeviceId;
    } else if (const auto* error = state.as<ShareProjectError>()) {
        event["message"] = error->message;
    } else if (const auto* requested = state.as<ShareProjectJoinRequested>()) {
        event["joinerDeviceId"] = requested->joinerDeviceId;
    } else if (const auto* gone = state.as<ShareProjectJoinerDisconnected>()) {
        event["reason"] = gone->reason;
    }
    return event;
}

void sharingControlShare(ServiceLocator& registry, QLocalSocket* socket, const Json& command) {
    const QPointer<QLocalSocket> guarded(socket);
    const QString projectId = sharingControlText(command, "projectId");
    const QString projectName = sharingControlText(command, "projectName");
    if (projectId.isEmpty() || projectName.isEmpty()) {
        sharingControlAnswer(
            guarded, Json{{"event", "error"}, {"error", QStringLiteral("projectId and projectName are required")}});
        return;
    }
    // The argument, room and user checks all come before the holder is made, so a refused command
    // leaves no session behind and uses up no number.
    SharingControlSessions* sessions = &sharingControlShares();
    if (!sharingControlRoomFor(*sessions, guarded)) {
        return;
    }
    const std::optional<SharingControlDevice> device = sharingControlDevice(registry, guarded);
    if (!device) {
        return;
    }
    // A fresh holder, as each opening of the share dialog gets.
    const std::shared_ptr<ShareProjectCubit> holder = registry.get<ShareProjectCubit>();
    const qint64 id = sharingControlNextSession();
    // Goes out before the listener is attached, so the client knows the session number before any
    // state event that carries it.
    sharingControlAnswer(guarded, Json{{"event", "started"}, {"session", id}});
    // Shared pointers, because the listener needs these values long after this function has
    // returned. Both start empty, so the first state and the first offer differ from them and are
    // told.
    auto lastKind = std::make_shared<QString>();
    auto lastOffer = std::make_shared<QString>();
    // Creates the entry. References into a std::map stay valid when other entries are added, so
    // this one can be filled in over the next steps.
    SharingControlSession& session = (*sessions)[id];
    session.holder = holder;
    const std::weak_ptr<ShareProjectCubit> weakHolder = holder;
    // Captures a weak pointer so that only the holder field decides how long the holder lives. If
    // the holder is already gone, closing does nothing.
    session.close = [weakHolder] {
        if (const auto held = weakHolder.lock()) {
            held->close();
        }
    };
    session.states =
        holder->stream().listen([guarded, id, sessions, lastKind, lastOffer](const ShareProjectState& state) {
            // The countdown changes Ready every second: a kind is told once, an offer once.
            if (state.typeName() != *lastKind) {
                *lastKind = state.typeName();
                sharingControlAnswer(guarded, sharingControlShareState(id, state));
            }
            // Compared by text and apart from the kind, since a new offer can come while the state
            // stays Ready. Ready with A, A, then B gives one state event and two offers.
            if (const auto* ready = state.as<ShareProjectReady>()) {
                const QString text = ready->payload.toQrString();
                if (text != *lastOffer) {
                    *lastOffer = text;
                    sharingControlAnswer(guarded, Json{{"event", "offer"}, {"session", id}, {"text", text}});
                }
            }
            if (state.is<ShareProjectComplete>()) {
                // The dialog closes once the project has arrived.
                sharingControlAnswer(guarded, Json{{"event", "done"}, {"session", id}, {"state", state.typeName()}});
                // Only Complete ends a share from here. After other states, an error included, the
                // session stays open until its connection closes.
                sharingControlEnd(sessions, id);
            }
        });
    // The watch writes into the session's entry, so it must come after the entry was created
    // above.
    sharingControlWatch(sessions, id, socket);
    AppLogger::i(QStringLiteral("Test control: sharing"), Json{{"session", id}, {"projectId", projectId}});
    // Started last: a state emitted during this very call already finds its listener and its
    // session in place.
    detach(holder->startSharing(device->deviceId, device->deviceName, device->userId, projectId, projectName),
           QStringLiteral("test control share"));
}

// {"event":"state",...} for a state of the join screen.
Json sharingControlJoinState(qint64 id, const JoinProjectState& state) {
    // The fields added depend on the kind of state; a kind with no branch, such as Found, sends
    // only its name and the session number.
    Json event{{"event", "state"}, {"session", id}, {"state", state.typeName()}};
    if (const auto* complete = state.as<JoinProjectQrComplete>()) {
        event["projectId"] = complete->projectId;
        event["projectName"] = complete->projectName;
        event["ownerDeviceName"] = complete->ownerDeviceName;
        event["rowCount"] = complete->rowCount;
    } else if (const auto* error = state.as<JoinProjectError>()) {
        event["message"] = error->message;
        event["errorCode"] = joinProjectErrorCodeName(error->errorCode);
    } else if (const auto* rejected = state.as<JoinProjectRejected>()) {
        event["reason"] = rejected->reason;
    } else if (const auto* invalid = state.as<JoinProjectInvalidQr>()) {
        event["reason"] = invalid->reason;
    } else if (const auto* gone = state.as<JoinProjectOwnerDisconnected>()) {
        event["reason"] = gone->reason;
    }
    return event;
}

// Where the join screen stops: the project arrived, or it shows why not.
bool sharingControlJoinEnded(const JoinProjectState& state) {
    // JoinProjectOwnerDisconnected is not in this list: it is reported with its reason, but the
    // session goes on until one of these four states or the end of the connection.
    return state.is<JoinProjectQrComplete>() || state.is<JoinProjectError>() || state.is<JoinProjectRejected>() ||
           state.is<JoinProjectInvalidQr>();
}

void sharingControlJoin(ServiceLocator& registry, QLocalSocket* socket, const Json& command) {
    const QPointer<QLocalSocket> guarded(socket);
    // Only emptiness is checked here. Any other text goes to the holder unchanged, and an invalid
    // code comes back as a state, not as an error event.
    const QString text = sharingControlText(command, "text");
    if (text.isEmpty()) {
        sharingControlAnswer(guarded, Json{{"event", "error"}, {"error", QStringLiteral("text is required")}});
        return;
    }
    SharingControlSessions* sessions = &sharingControlJoins();
    if (!sharingControlRoomFor(*sessions, guarded)) {
        return;
    }
    const std::optional<SharingControlDevice> device = sharingControlDevice(registry, guarded);
    if (!device) {
        return;
    }
    // A fresh holder, as each join screen gets.
    const std::shared_ptr<JoinProjectCubit> holder = registry.get<JoinProjectCubit>();
    const qint64 id = sharingControlNextSession();
    sharingControlAnswer(guarded, Json{{"event", "started"}, {"session", id}});
    // Holds the last kind told, not all kinds seen: Syncing, Syncing, then another kind, then
    // Syncing gives three state events.
    auto lastKind = std::make_shared<QString>();
    SharingControlSession& session = (*sessions)[id];
    session.holder = holder;
    const std::weak_ptr<JoinProjectCubit> weakHolder = holder;
    // Weak for the same reason as in a share: the function is stored beside the holder and must
    // not keep it alive.
    session.close = [weakHolder] {
        if (const auto held = weakHolder.lock()) {
            held->close();
        }
    };
    // The listener sits on the holder's own stream, so it gets the weak pointer; a strong one
    // could keep the holder alive through itself.
    session.states =
        holder->stream().listen([guarded, id, sessions, lastKind, weakHolder](const JoinProjectState& state) {
            // Progress changes Syncing many times: each kind is told once per run of it.
            if (state.typeName() != *lastKind) {
                *lastKind = state.typeName();
                sharingControlAnswer(guarded, sharingControlJoinState(id, state));
            }
            // The holder's present state is asked as well as the delivered one, so a confirmation
            // is not sent if it has moved on or is gone.
            if (state.is<JoinProjectFound>()) {
                // The user confirms the project the owner offered.
                if (const auto held = weakHolder.lock(); held && held->state().is<JoinProjectFound>()) {
                    // Detached, so the listener returns without waiting for the join, whose
                    // progress arrives as further states.
                    detach(held->confirmJoin(), QStringLiteral("test control join confirm"));
                }
            }
            if (sharingControlJoinEnded(state)) {
                // Follows the state event of the same kind: a failed join first sends "state" with
                // its message and error code, then "done" with the type name only.
                sharingControlAnswer(guarded, Json{{"event", "done"}, {"session", id}, {"state", state.typeName()}});
                sharingControlEnd(sessions, id);
            }
        });
    // Set before the text is handed over below, as the holder may change state within that call.
    sharingControlWatch(sessions, id, socket);
    AppLogger::i(QStringLiteral("Test control: joining"), Json{{"session", id}});
    // As the scan screen hands over a text read from a code.
    holder->onQrScanned(device->deviceId, device->deviceName, device->userId, text);
}

void sharingControlPins(ServiceLocator& registry, QLocalSocket* socket, const Json& command) {
    const QPointer<QLocalSocket> guarded(socket);
    const QString projectId = sharingControlText(command, "projectId");
    if (projectId.isEmpty()) {
        sharingControlAnswer(guarded, Json{{"event", "error"}, {"error", QStringLiteral("projectId is required")}});
        return;
    }
    // Only reads the storage. The pin found for the project and the global one are separate
    // fields, each null when there is none, so a test can tell which of them is set.
    const auto pins = registry.get<PinnedDeviceStorage>();
    sharingControlAnswer(guarded, Json{{"event", "pins"},
                                       {"projectId", projectId},
                                       {"pinnedDeviceId", jsonOrNull(strictPinForProject(*pins, projectId))},
                                       {"globalPinnedDeviceId", jsonOrNull(pins->getPinnedDeviceId())},
                                       {"autoSyncEnabled", pins->isAutoSyncEnabled()}});
}

} // namespace

// True means the name was known, even if the answer was an error. The raw socket is passed on
// because share and join connect to its disconnected signal, so it must not be null; the helpers
// make their own QPointer for later answers.
bool TestControlSharing::handle(ServiceLocator& registry, QLocalSocket* socket, const QString& name,
                                const Json& command) {
    if (name == QLatin1String("share")) {
        sharingControlShare(registry, socket, command);
        return true;
    }
    if (name == QLatin1String("join")) {
        sharingControlJoin(registry, socket, command);
        return true;
    }
    if (name == QLatin1String("pins")) {
        sharingControlPins(registry, socket, command);
        return true;
    }
    return false;
}

} // namespace tovrin
