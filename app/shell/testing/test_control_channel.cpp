/*
 * Lets a test drive the running application over a local socket: commands arrive as JSON, one to a
 * line, and events go back the same way. The socket slots feed complete lines to handleLine, which
 * picks a method by the command's name and leaves names it does not know to TestControlSharing and
 * then TestControlScreens. Slow work runs as a detached coroutine or a stream listener and answers
 * later through a guarded socket pointer, as the client may be gone by then. Pair acceptance and
 * sync runs are held in function statics, not in the channel.
 */
#include "shell/testing/test_control_channel.h"

#include "core/domain/entities/peer.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/domain/services/sync/pair_request_handler.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/storage/shared_prefs_sync_session_key_store.h"
#include "core/shared/app_context/app_context_cubit.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/event_loop.h"
#include "core/util/json.h"
#include "core/util/secure_random.h"
#include "core/util/subscription.h"
#include "core/util/uncaught_error.h"
#include "features/changelog_sync/data/services/sync_auto_trigger_service_impl.h"
#include "features/changelog_sync/domain/services/sync_auto_trigger_service.h"
#include "features/changelog_sync/domain/usecases/start_sync.h"
#include "features/graph/domain/repositories/graph_repository.h"
#include "features/graph/domain/usecases/edit_node.h"
#include "shell/testing/test_control_screens.h"
#include "shell/testing/test_control_sharing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace tovrin {

namespace {

// The pointer turns null when the socket is deleted, and the state test covers the time between a
// disconnect and that deferred deletion. An answer without a client is dropped silently, so
// coroutines and listeners can call this at any time without a check of their own. The newline
// ends the event for a client that reads by line.
void answer(const QPointer<QLocalSocket>& socket, const Json& event) {
    if (socket && socket->state() == QLocalSocket::ConnectedState) {
        socket->write(toJsonBytes(event) + '\n');
        socket->flush();
    }
}

// A missing field and one of another type both come back empty: a peerId of 5 reads the same as no
// peerId, so the handlers need to test only for emptiness.
QString textField(const Json& command, const char* key) {
    const auto it = command.find(key);
    return it != command.end() && it->is_string() ? it->get<QString>() : QString();
}

Json projectCountsJson(const ProjectCounts& counts) {
    // Starts from an explicit object because a default Json is null. Empty counts thus give {},
    // which a test can tell from the null that peerJson writes for counts not announced.
    Json object = Json::object();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        object[it.key().toStdString()] = it.value();
    }
    return object;
}

// What the registry holds of a peer that a test may want to compare: where it is, and what it announced
// of its change records.
Json peerJson(const Peer& peer) {
    Json entry{{"peerId", peer.id.value()},
               {"peerName", peer.peerName},
               {"status", toString(peer.status)},
               {"ipAddress", peer.ipAddress},
               {"lastSeen", peer.lastSeen.toIso8601String()},
               {"lastChangeAt", jsonOrNull(peer.lastChangeAt)},
               {"changelogCounts", peer.changelogCounts ? projectCountsJson(*peer.changelogCounts) : Json(nullptr)}};
    // Stays null when the peer has no clocks at all, while an empty map gives {}. Otherwise the
    // result is nested two deep, each outer key holding an object of counts.
    Json clocks = Json(nullptr);
    if (peer.localMaxIndexVclock) {
        clocks = Json::object();
        for (auto it = peer.localMaxIndexVclock->cbegin(); it != peer.localMaxIndexVclock->cend(); ++it) {
            clocks[it.key().toStdString()] = projectCountsJson(it.value());
        }
    }
    entry["localMaxIndexVclock"] = std::move(clocks);
    Json pins = Json::object();
    // Kept in a named value because value_or returns a temporary, and both iterators must come
    // from one living map. Absent pins become {} here, so unlike the clocks they look the same as
    // an empty map.
    const ProjectPins remotePins = peer.remotePinnedDevicesByProject.value_or(ProjectPins());
    for (auto it = remotePins.cbegin(); it != remotePins.cend(); ++it) {
        pins[it.key().toStdString()] = it.value();
    }
    Json confirmedNull = Json::object();
    const QMap<QString, bool> unpinned = peer.remotePinConfirmedNullByProject.value_or(QMap<QString, bool>());
    for (auto it = unpinned.cbegin(); it != unpinned.cend(); ++it) {
        confirmedNull[it.key().toStdString()] = it.value();
    }
    // One string with commas between the addresses, not a JSON array; no candidates give an empty
    // string.
    entry["candidateIpAddresses"] = peer.candidateIpAddresses.join(QLatin1Char(','));
    entry["port"] = peer.port;
    entry["remotePinnedDeviceId"] = jsonOrNull(peer.remotePinnedDeviceId);
    entry["remotePinnedDevicesByProject"] = std::move(pins);
    entry["remotePinConfirmedNull"] = peer.remotePinConfirmedNull;
    entry["remotePinConfirmedNullByProject"] = std::move(confirmedNull);
    entry["probeUnreachable"] = peer.probeUnreachable;
    entry["pendingVerification"] = peer.pendingVerification;
    return entry;
}

// The answering of pair requests a test switched on, kept for the life of the process.
std::optional<Subscription>& controlPairAcceptance() {
    static std::optional<Subscription> acceptance;
    return acceptance;
}

// Accepts one request as the pairing dialog's accept does, without pinning the requester: the key
// stored for the project and requester is sent again, else a new one is made and stored first.
QCoro::Task<void> controlAcceptPairRequest(std::shared_ptr<PairRequestHandler> requests,
                                           std::shared_ptr<SyncSessionKeyStore> keys,
                                           std::shared_ptr<SecureRandom> random,
                                           std::shared_ptr<PairMessageDispatcher> dispatcher, PairRequestEvent event) {
    // Marked before the first co_await, so the handler has it settled while the key store is still
    // being waited for. It stays settled even when the key fails and nothing is sent.
    requests->markRequestSettled(event.requestId);
    AppLogger::i(QStringLiteral("Test control: accepting pair request"),
                 Json{{"requestId", event.requestId}, {"fromDeviceId", event.fromDeviceId}});
    std::optional<QString> pairKey;
    try {
        // Keys are stored per project and device, so a request that names no project is accepted
        // without a key.
        if (!event.projectId.isEmpty()) {
            std::optional<QByteArray> key = co_await keys->getKey(event.projectId, event.fromDeviceId);
            if (!key) {
                const QByteArray fresh = SharedPrefsSyncSessionKeyStore::generatePairingKey(*random);
                // Stored before it is sent: if storing throws, the catch below ends the
                // acceptance, and the requester never gets a key that this side failed to keep.
                co_await keys->putKey(event.projectId, event.fromDeviceId, fresh);
                key = fresh;
            }
            pairKey = QString::fromLatin1(key->toBase64());
        }
    } catch (...) {
        // Without its key the acceptance would be worthless: nothing is sent, the requester times out.
        AppLogger::w(QStringLiteral("Test control: no pair key for the accepted request"),
                     Json{{"requestId", event.requestId}, {"error", describeException(std::current_exception())}});
        co_return;
    }
    // Passes the port on only from 1 to 65535; 0, a negative number or 65536 becomes no port, and
    // the response is still sent. The range is tested before the cast, so the cast cannot change
    // the value.
    const std::optional<int> port = event.fromPort && *event.fromPort > 0 && *event.fromPort <= 65535
                                        ? std::optional<int>(static_cast<int>(*event.fromPort))
                                        : std::nullopt;
    co_await dispatcher->sendPairResponse(true, event.requestId, event.fromDeviceId, event.fromIp, port, pairKey);
}

// The runs a test started, kept until their progress ends.
std::map<qint64, Subscription>& runs() {
    // Keyed by the run number from startSync, whose error and done callbacks each remove their own
    // entry.
    static std::map<qint64, Subscription> started;
    return started;
}

} // namespace

bool TestControlChannel::isRequested() {
    // A variable that is set but empty counts as not set, the same test that startIfRequested
    // makes.
    return !qEnvironmentVariable(kEnvironmentVariable).isEmpty();
}

void TestControlChannel::startIfRequested(ServiceLocator& registry) {
    const QString path = qEnvironmentVariable(kEnvironmentVariable);
    if (path.isEmpty()) {
        return;
    }
    // Lives as long as the application object.
    auto* channel = new TestControlChannel(registry, path);
    // listen() has logged the reason by now. The application carries on without a channel, and
    // deleting the object also deletes the server it created as its child.
    if (!channel->listen()) {
        delete channel;
    }
}

// The application object must exist before this runs: it is the parent that deletes the channel,
// and the parent would otherwise be null.
TestControlChannel::TestControlChannel(ServiceLocator& registry, QString path)
    : QObject(QCoreApplication::instance()), m_registry(registry), m_path(std::move(path)) {}

bool TestControlChannel::listen() {
    m_server = new QLocalServer(this);
    // Has to come before listen(), which creates the socket with these options; it limits access
    // to the user who runs the process.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // On Unix a process that crashed leaves its socket file behind, and listen() would then fail
    // because the address is in use.
    QLocalServer::removeServer(m_path);
    if (!m_server->listen(m_path)) {
        AppLogger::w(QStringLiteral("Test control channel could not listen"),
                     Json{{"path", m_path}, {"error", m_server->errorString()}});
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &TestControlChannel::onConnection);
    AppLogger::i(QStringLiteral("Test control channel listening"), Json{{"path", m_path}});
    return true;
}

void TestControlChannel::onConnection() {
    // Several connections may be waiting by the time the signal is handled, so the loop takes them
    // until none is left. The sockets are children of the server and would pile up as long as it
    // lives, hence the deletion on disconnect.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // With the channel as context, the connection goes away when either the socket or the
        // channel is deleted, so the captured pointers are not used after that.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
    }
}

void TestControlChannel::onReadable(QLocalSocket* socket) {
    // One readyRead may bring several commands or only part of one. Complete lines are handled in
    // the order they came, and a remainder without its newline stays buffered until more data
    // arrives.
    while (socket->canReadLine()) {
        // Reads at most kMaxLineBytes; a longer line has no newline in them.
        const QByteArray raw = socket->readLine(kMaxLineBytes + 1);
        if (!raw.endsWith('\n')) {
            socket->abort();
            return;
        }
        const QByteArray line = raw.trimmed();
        // A blank line is skipped and gets no answer.
        if (!line.isEmpty()) {
            handleLine(socket, line);
        }
    }
    // Limits a line that has not ended yet: the loop above sees only complete lines, so a client
    // that never sends a newline could otherwise fill the buffer without bound.
    if (socket->bytesAvailable() > kMaxLineBytes) {
        socket->abort();
    }
}

void TestControlChannel::handleLine(QLocalSocket* socket, const QByteArray& line) {
    Json command;
    try {
        command = parseJson(line);
    } catch (const std::exception& error) {
        // Bad JSON costs the client this one line; the connection stays open for the next command.
        answer(socket, Json{{"event", "error"}, {"error", QString::fromUtf8(error.what())}});
        return;
    }
    // Valid JSON that is not an object, such as [1], gets an empty name and so matches none of the
    // names compared below.
    const QString name = command.is_object() ? textField(command, "command") : QString();
    AppLogger::i(QStringLiteral("Test control command"), Json{{"command", name}});
    if (name == QLatin1String("sync")) {
        startSync(socket, textField(command, "peerId"), textField(command, "projectId"));
        return;
    }
    if (name == QLatin1String("pairRequest") || name == QLatin1String("pairRevoked")) {
        sendPairMessage(socket, name, textField(command, "peerId"), textField(command, "projectId"),
                        textField(command, "requestId"));
        return;
    }
    if (name == QLatin1String("renameNode")) {
        renameNode(socket, textField(command, "projectId"), textField(command, "nodeId"), textField(command, "name"));
        return;
    }
    if (name == QLatin1String("acceptPairRequests")) {
        acceptPairRequests(socket);
        return;
    }
    if (name == QLatin1String("answerPairDialog")) {
        answerPairDialog(socket, command.is_object() && command.value("accept", false));
        return;
    }
    if (name == QLatin1String("click")) {
        clickButton(socket, textField(command, "objectName"));
        return;
    }
    if (name == QLatin1String("unpin")) {
        unpinProject(socket, textField(command, "projectId"));
        return;
    }
    if (name == QLatin1String("peers")) {
        listPeers(socket);
        return;
    }
    if (name == QLatin1String("autoSyncInterval")) {
        const auto it = command.find("milliseconds");
        // A missing or non-integer value is handed on as -1, which leaves the decision to the
        // range check in setAutoSyncInterval.
        setAutoSyncInterval(socket, it != command.end() && it->is_number_integer() ? it->get<qint64>() : -1);
        return;
    }
    if (name == QLatin1String("exitFromLoop")) {
        const auto it = command.find("code");
        const int code = it != command.end() && it->is_number_integer() ? it->get<int>() : 1;
        // Answered and flushed before the exit is queued, because std::exit does not return to the
        // event loop and bytes still in the socket's buffer would be lost. The exit code is 1 when
        // the command names none.
        answer(socket, Json{{"event", "ok"}});
        socket->flush();
        // As a platform plug-in does when its display goes away: exit() from inside the event loop.
        postToEventLoop([code] { std::exit(code); }, QStringLiteral("test exit from the loop"));
        return;
    }
    // The helpers are asked only after the names above, so a name used there never reaches them.
    // Each returns true when it has taken the command, and the error below goes out only when both
    // decline.
    if (TestControlSharing::handle(m_registry, socket, name, command)) {
        return;
    }
    if (TestControlScreens::handle(m_registry, socket, name, command)) {
        return;
    }
    answer(socket, Json{{"event", "error"}, {"error", QStringLiteral("unknown command")}});
}

void TestControlChannel::sendPairMessage(QLocalSocket* socket, const QString& kind, const QString& peerId,
                                         const QString& projectId, const QString& requestId) {
    // Tested before the lookup, so a test that runs with sync off gets an answer it can read.
    if (!m_registry.isRegistered<PairMessageDispatcher>()) {
        answer(socket, Json{{"event", "error"}, {"error", QStringLiteral("sync is off")}});
        return;
    }
    if (peerId.isEmpty() || projectId.isEmpty()) {
        answer(socket, Json{{"event", "error"}, {"error", QStringLiteral("peerId and projectId are required")}});
        return;
    }
    const QPointer<QLocalSocket> guarded(socket);
    const auto dispatcher = m_registry.get<PairMessageDispatcher>();
    if (kind == QLatin1String("pairRevoked")) {
        // The lambda captures nothing on purpose: parameters are copied into the coroutine's
        // frame, whereas captures would live in the lambda object, a temporary that is gone before
        // the coroutine resumes. The shared pointer among them keeps the dispatcher alive until
        // the send ends. The coroutine lambdas further down follow the same rule.
        detach(
            [](std::shared_ptr<PairMessageDispatcher> sender, QPointer<QLocalSocket> to, QString project,
               QString peer) -> QCoro::Task<void> {
                auto sending = sender->sendPairRevoked(std::move(project), QStringLiteral("switched"), std::move(peer));
                const bool delivered = co_await std::move(sending);
                answer(to, Json{{"event", "done"}, {"delivered", delivered}});
            }(dispatcher, guarded, projectId, peerId),
            QStringLiteral("test control pair_revoked"));
        return;
    }
    // A test may choose the id itself; otherwise a new UUID is made. The done event carries it in
    // both cases, so the test can match what follows to this request.
    const QString id = requestId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : requestId;
    detach(
        [](std::shared_ptr<PairMessageDispatcher> sender, QPointer<QLocalSocket> to, QString project, QString request,
           QString peer) -> QCoro::Task<void> {
            auto sending = sender->sendPairRequest(std::move(project), request, std::move(peer));
            const bool sent = co_await std::move(sending);
            answer(to, Json{{"event", "done"}, {"sent", sent}, {"requestId", request}});
        }(dispatcher, guarded, projectId, id, peerId),
        QStringLiteral("test control pair_request"));
}

void TestControlChannel::renameNode(QLocalSocket* socket, const QString& projectId, const QString& nodeId,
                                    const QString& name) {
    // A name made only of spaces is refused, but one that passes goes to NodeName as it was sent,
    // outer spaces included.
    if (projectId.isEmpty() || nodeId.isEmpty() || name.trimmed().isEmpty()) {
        answer(socket, Json{{"event", "error"}, {"error", QStringLiteral("projectId, nodeId and name are required")}});
        return;
    }
    const QPointer<QLocalSocket> guarded(socket);
    // The node editor's own path: the project opened (its change records are recorded for it), the node
    // as the tree holds it, renamed through the edit use case, which stores it with its change record.
    m_registry.get<AppContextCubit>()->setCurrentProject(projectId);
    detach(
        [](std::shared_ptr<GraphRepository> graph, std::shared_ptr<EditNode> edit, QPointer<QLocalSocket> to,
           QString project, QString id, QString newName) -> QCoro::Task<void> {
            // Turns whatever the loading, the new name or the edit throws into an error event;
            // otherwise the client would wait for an answer that never comes.
            try {
                auto loading = graph->getNodesByProjectId(project);
                const FailureOr<QList<Node>> nodes = co_await std::move(loading);
                // A failure sits on the left and the value on the right, so right() may be read
                // only after this test.
                if (nodes.isLeft()) {
                    answer(to, Json{{"event", "error"}, {"error", nodes.left().errorMessage()}});
                    co_return;
                }
                // Refers into nodes, which lives in the coroutine's frame, so the iterator found
                // below stays valid while the edit is prepared.
                const QList<Node>& all = nodes.right();
                const auto found =
                    std::find_if(all.begin(), all.end(), [&id](const Node& node) { return node.id().value() == id; });
                if (found == all.end()) {
                    answer(to, Json{{"event", "error"}, {"error", QStringLiteral("unknown node")}, {"nodeId", id}});
                    co_return;
                }
                auto editing = edit->call(EditNodeParams{found->copyWith(std::nullopt, NodeName(newName))});
                const FailureOr<Unit> edited = co_await std::move(editing);
                if (edited.isLeft()) {
                    answer(to, Json{{"event", "error"}, {"error", edited.left().errorMessage()}});
                    co_return;
                }
                answer(to, Json{{"event", "done"}, {"nodeId", id}});
            } catch (...) {
                answer(to, Json{{"event", "error"}, {"error", describeException(std::current_exception())}});
            }
        }(m_registry.get<GraphRepository>(), m_registry.get<EditNode>(), guarded, projectId, nodeId, name),
        QStringLiteral("test control renameNode"));
}

void TestControlChannel::acceptPairRequests(QLocalSocket* socket) {
    if (!m_registry.isRegistered<PairRequestHandler>() || !m_registry.isRegistered<PairMessageDispatcher>()) {
        answer(socket, Json{{"event", "error"}, {"error", QStringLiteral("sync is off")}});
        return;
    }
    // The subscription outlasts the command and the client that sent it. A second
    // acceptPairRequests therefore only answers ok; a second listener would accept each request
    // twice.
    if (!controlPairAcceptance()) {
        // Weak: the handler's stream keeps this listener, which must not keep the handler in turn.
        const std::weak_ptr<PairRequestHandler> requests = m_registry.get<PairRequestHandler>();
        const std::weak_ptr<SyncSessionKeyStore> keys = m_registry.get<SyncSessionKeyStore>();
        const std::weak_ptr<SecureRandom> random = m_registry.get<SecureRandom>();
        const std::weak_ptr<PairMessageDispatcher> dispatcher = m_registry.get<PairMessageDispatcher>();
        controlPairAcceptance() = m_registry.get<PairRequestHandler>()->events().listen(
            [requests, keys, random, dispatcher](const PairRequestEvent& event) {
                const auto handler = requests.lock();
                const auto store = keys.lock();
                const auto source = random.lock();
                const auto sender = dispatcher.lock();
                // If one of the services is gone, the request is passed over. The locked pointers
                // go into the coroutine by value and keep the services alive until the response is
                // sent.
                if (handler && store && source && sender) {
                    detach(controlAcceptPairRequest(handler, store, source, sender, event),
                           QStringLiteral("test control pair acceptance"));
                }
            });
    }
    answer(socket, Json{{"event", "ok"}});
}

void TestControlChannel::answerPairDialog(QLocalSocket* socket, bool accept) {
    // As the user answers it: a click on the shown dialog's button.
    const QString buttonName =
        accept ? QStringLiteral("pairRequestAcceptButton") : QStringLiteral("pairRequestDeclineButton");
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (button != nullptr && button->objectName() == buttonName && button->isVisible() && button->isEnabled()) {
            // click() runs directly connected slots before it returns, so ok is sent after they
            // have run. They may also delete widgets that are still in the list, which is why the
            // method returns here and does not go on with the loop.
            button->click();
            answer(socket, Json{{"event", "ok"}});
            return;
        }
    }
    answer(socket, Json{{"event", "error"}, {"error", QStringLiteral("no pair request dialog is shown")}});
}

void TestControlChannel::clickButton(QLocalSocket* socket, const QString& objectName) {
    // As the user presses it: a click on the shown, enabled button of that name.
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        // An empty name must not match: widgets have no object name by default, so the first
        // unnamed button on screen would be clicked.
        if (button != nullptr && !objectName.isEmpty() && button->objectName() == objectName && button->isVisible() &&
            button->isEnabled()) {
            button->click();
            answer(socket, Json{{"event", "ok"}});
            return;
        }
    }
    answer(socket, Json{{"event", "error"}, {"error", QStringLiteral("no such button is shown")}});
}

void TestControlChannel::unpinProject(QLocalSocket* socket, const QString& projectId) {
    if (projectId.isEmpty()) {
        answer(socket, Json{{"event", "error"}, {"error", QStringLiteral("projectId is required")}});
        return;
    }
    detach(
        [](std::shared_ptr<PinnedDeviceStorage> pins, QPointer<QLocalSocket> to, QString project) -> QCoro::Task<void> {
            try {
                // Awaited before the answer, so ok means the unpin has finished and the test can
                // go on from there.
                co_await pins->unpinDeviceForProject(project);
            } catch (...) {
                answer(to, Json{{"event", "error"}, {"error", describeException(std::current_exception())}});
                co_return;
            }
            answer(to, Json{{"event", "ok"}});
        }(m_registry.get<PinnedDeviceStorage>(), QPointer<QLocalSocket>(socket), projectId),
        QStringLiteral("test control unpin"));
}

void TestControlChannel::listPeers(QLocalSocket* socket) {
    Json peers = Json::array();
    // A snapshot taken as the command is handled; a test waiting for a peer to appear has to ask
    // again.
    for (const Peer& peer : m_registry.get<PeerProvider>()->currentPeers()) {
        peers.push_back(peerJson(peer));
    }
    answer(socket, Json{{"event", "peers"}, {"peers", std::move(peers)}});
}

void TestControlChannel::setAutoSyncInterval(QLocalSocket* socket, qint64 milliseconds) {
    // Both limits are themselves allowed. The range is tested before the trigger is looked up, so
    // a bad interval is reported as such even with sync off.
    if (milliseconds < kMinAutoSyncIntervalMs || milliseconds > kMaxAutoSyncIntervalMs) {
        answer(socket, Json{{"event", "error"}, {"error", QStringLiteral("bad interval")}});
        return;
    }
    // With sync off the trigger is the inert one: there is no tick to shorten.
    const auto trigger =
        std::dynamic_pointer_cast<SyncAutoTriggerServiceImpl>(m_registry.get<SyncAutoTriggerService>());
    if (!trigger) {
        answer(socket, Json{{"event", "error"}, {"error", QStringLiteral("sync is off")}});
        return;
    }
    trigger->setTickInterval(std::chrono::milliseconds(milliseconds));
    answer(socket, Json{{"event", "ok"}});
}

void TestControlChannel::startSync(QLocalSocket* socket, const QString& peerId, const QString& projectId) {
    std::optional<Peer> target;
    for (const Peer& peer : m_registry.get<PeerProvider>()->currentPeers()) {
        if (peer.id.value() == peerId) {
            // Copied, so the target does not depend on the list after the loop. The loop has no
            // early end: if two entries had the same id, the later one would be used.
            target = peer;
        }
    }
    if (!target || projectId.isEmpty()) {
        answer(socket, Json{{"event", "error"}, {"error", QStringLiteral("unknown peer")}, {"peerId", peerId}});
        return;
    }
    // Counts from 1 for the life of the process and across clients, so the events of runs under
    // way at the same time can be told apart by their number.
    static qint64 nextRun = 0;
    const qint64 run = ++nextRun;
    const QPointer<QLocalSocket> guarded(socket);
    // Sent before the use case is called, so the client knows the run's number before the first
    // phase event can arrive.
    answer(guarded, Json{{"event", "started"}, {"run", run}});
    // Shared by the callbacks: the progress listener records the latest update here, and the done
    // callback reports from it.
    auto last = std::make_shared<std::optional<SyncProgress>>();
    // Every failed value the run's stream carried: a run is to fail once at most.
    auto failures = std::make_shared<qint64>(0);
    const Stream<SyncProgress> progress = m_registry.get<StartSync>()->call(StartSyncParams{*target, projectId});
    runs()[run] = progress.listen(
        [guarded, run, last, failures](const SyncProgress& update) {
            // Sends an event only when the phase changes: updates in phases A, A, B give two
            // events, one for A and one for B. Progress within a phase is kept in last but not
            // sent.
            if (!*last || (*last)->phase != update.phase) {
                answer(guarded, Json{{"event", "phase"}, {"run", run}, {"phase", syncPhaseToString(update.phase)}});
            }
            if (update.phase == SyncPhase::failed) {
                ++*failures;
            }
            *last = update;
        },
        [guarded, run](std::exception_ptr error) {
            answer(guarded, Json{{"event", "error"}, {"run", run}, {"error", describeException(error)}});
            // Drops the run's own subscription, so it has to be the last step, after the captured
            // values have been used.
            runs().erase(run);
        },
        [guarded, run, last, failures] {
            // A stream that ends without any progress gives just the run and 0 failures; otherwise
            // the fields come from the last update. Two failed values in a row send one phase
            // event but count as 2 here, so the test can still see the repeat.
            Json done{{"event", "done"}, {"run", run}, {"failures", *failures}};
            if (*last) {
                done["phase"] = syncPhaseToString((*last)->phase);
                done["applied"] = (*last)->applied;
                done["total"] = (*last)->total;
                done["error"] = jsonOrNull((*last)->error);
            }
            answer(guarded, done);
            runs().erase(run);
        });
}

} // namespace tovrin
