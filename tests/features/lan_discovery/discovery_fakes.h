/*
 * Stands in for the mDNS service, the WebSocket server, the device info provider and the peer
 * registry, so that discovery logic can run without a network. A test builds the fakes on one
 * journal, sets their public fields, runs the code and then compares the journal and the captured
 * values. Recorded operations go through record() before they touch any state, so a refused call
 * leaves its journal line and changes nothing else. Events flow the other way: the test pushes
 * them through the public stream controllers, and no fake emits anything by itself.
 */
#pragma once

#include "core/util/stream.h"
#include "features/lan_discovery/domain/services/local_device_info_provider.h"
#include "features/lan_discovery/domain/services/mdns_service.h"
#include "features/lan_discovery/domain/services/peer_manager_service.h"
#include "features/lan_discovery/domain/services/websocket_server_service.h"

#include <QSet>
#include <QStringList>

#include <memory>
#include <stdexcept>

// Recording doubles of discovery's collaborators. Every call lands in one shared journal as
// "<object>.<operation>(<argument>)", so a test checks the order across objects; a name in `failing`
// makes that operation throw.
namespace tovrin::test {

using DiscoveryJournal = std::shared_ptr<QStringList>;

// A second base beside the service interface. It is shared by all four fakes, so their journal
// lines have one format and one way to fail.
class JournalingFake {
public:
    explicit JournalingFake(DiscoveryJournal shared, QString object)
        : journal(std::move(shared)), m_object(std::move(object)) {}

    // record() dereferences this without a check, so it must not be null. Fakes given the same
    // pointer interleave their lines in call order; with separate journals the order between
    // objects would be lost.
    DiscoveryJournal journal;
    // Operation names that throw when called.
    QSet<QString> failing;

protected:
    // Appends first and throws second, so a refused call still shows up. Object "server",
    // operation "start" and argument "8765" give server.start(8765); without an argument the
    // brackets stay, as in server.stop().
    void record(const QString& operation, const QString& argument = {}) const {
        journal->append(m_object + QLatin1Char('.') + operation + QLatin1Char('(') + argument + QLatin1Char(')'));
        // Matched on the bare operation name and held per fake: "stop" in one fake's set refuses
        // each stop() of that fake, whatever the argument, and leaves the other fakes alone.
        if (failing.contains(operation)) {
            throw std::runtime_error((operation + QStringLiteral(" refused")).toStdString());
        }
    }

private:
    QString m_object;
};

// Most operations here are coroutines, so a refusal is stored in the returned task and comes out
// where the caller awaits it. startDiscovery() is a plain function and throws straight from the
// call.
class FakeMdnsService final : public MdnsService, public JournalingFake {
public:
    explicit FakeMdnsService(DiscoveryJournal j, bool legacy = false)
        : JournalingFake(std::move(j), QStringLiteral("mdns")), legacyStack(legacy) {}

    // Hands out the stream of `announcements`; the test adds a DeviceAnnouncement to that
    // controller to play a discovered peer.
    Stream<DeviceAnnouncement> startDiscovery() override {
        record(QStringLiteral("startDiscovery"));
        return announcements.stream();
    }
    QCoro::Task<void> stopDiscovery() override {
        record(QStringLiteral("stopDiscovery"));
        co_return;
    }
    // The journal line shows just the port, which keeps expected journals short; the full info
    // goes to `published` for closer checks.
    QCoro::Task<void> announcePresence(const LocalDeviceInfo& info) override {
        record(QStringLiteral("announcePresence"), QString::number(info.wsPort()));
        // Comes after record(), so a refused announcement never counts as published.
        published.append(info);
        co_return;
    }
    QCoro::Task<void> updateAnnouncement(const LocalDeviceInfo& info) override {
        record(QStringLiteral("updateAnnouncement"));
        published.append(info);
        co_return;
    }
    // Leaves `published` as it is: the list is a history of adverts, not the advert now on air.
    QCoro::Task<void> stopAnnouncing() override {
        record(QStringLiteral("stopAnnouncing"));
        co_return;
    }
    // Journals the address where announcePresence() journals the port, since the address is what a
    // network change alters.
    QCoro::Task<void> reannounceOnNetworkChange(const LocalDeviceInfo& info) override {
        record(QStringLiteral("reannounceOnNetworkChange"), info.localIpAddress());
        published.append(info);
        co_return;
    }
    QCoro::Task<void> resolveService(const QString& serviceName) override {
        record(QStringLiteral("resolveService"), serviceName);
        co_return;
    }
    QCoro::Task<void> refreshDiscovery(bool force) override {
        // A forced refresh reads mdns.refreshDiscovery(force), an unforced one
        // mdns.refreshDiscovery().
        record(QStringLiteral("refreshDiscovery"), force ? QStringLiteral("force") : QString());
        co_return;
    }
    QCoro::Task<void> refreshResolves(const QString& reason) override {
        record(QStringLiteral("refreshResolves"), reason);
        co_return;
    }
    Stream<QString> peerSeenStream() const override { return seen.stream(); }
    Stream<DeviceId> onPeerLost() const override { return lost.stream(); }
    Stream<Unit> fatalNetworkEventStream() const override { return fatal.stream(); }
    bool isLegacyStack() const override { return legacyStack; }
    // Tied to the same flag as isLegacyStack(), so a test cannot set the two answers apart.
    bool reannouncesUnchangedAdvert() const override { return legacyStack; }

    bool legacyStack;
    // Filled by announcePresence(), updateAnnouncement() and reannounceOnNetworkChange() alike, in
    // call order; the journal tells which of them added an entry.
    QList<LocalDeviceInfo> published;
    StreamController<DeviceAnnouncement> announcements;
    StreamController<QString> seen;
    StreamController<DeviceId> lost;
    StreamController<Unit> fatal;
};

// Models the server as a few flags and a client table. The operations move `running`, `listening`
// and `boundPort`; clients and incoming messages exist only as far as the test puts them into
// `addresses` and the stream controllers.
class FakeWebSocketServer final : public WebSocketServerService, public JournalingFake {
public:
    explicit FakeWebSocketServer(DiscoveryJournal j) : JournalingFake(std::move(j), QStringLiteral("server")) {}

    // The requested port is journaled but does not decide the result: asked for 9000 with
    // boundPort at 8765, it answers 8765, as if another port had been bound. `listening` is left
    // alone, so a listener the test declared dead stays dead after a plain start.
    QCoro::Task<int> start(int requestedPort) override {
        record(QStringLiteral("start"), QString::number(requestedPort));
        running = true;
        co_return boundPort;
    }
    // Clears `running` alone. The ports, `listening` and the client table keep their values for a
    // later start().
    QCoro::Task<void> stop() override {
        record(QStringLiteral("stop"));
        running = false;
        co_return;
    }
    // Unlike start(), this also revives the listener. Set restartPort to 8770 to play a server
    // that comes back elsewhere: the call returns 8770 and later starts answer 8770 too. Nothing
    // is sent on portChanges; a test that needs the event adds it.
    QCoro::Task<int> restart() override {
        record(QStringLiteral("restart"));
        boundPort = restartPort;
        running = true;
        listening = true;
        co_return boundPort;
    }
    QCoro::Task<ListenerProbe> probeListening() override {
        record(QStringLiteral("probeListening"));
        // Checked first, so it hides the listener's real state: a probe that got no socket says
        // nothing about whether the server is alive.
        if (outOfResources) {
            co_return ListenerProbe::outOfResources;
        }
        // Both flags are needed. After start() with `listening` set to false the answer is dead,
        // which plays a server that believes it runs but no longer accepts; restart() makes it
        // listening again.
        co_return running&& listening ? ListenerProbe::listening : ListenerProbe::dead;
    }
    QCoro::Task<void> sendToClient(QString clientId, WsMessage message) override {
        record(QStringLiteral("sendToClient"), clientId);
        // The client id is in the journal and not here, so match the two by order when several
        // clients are written to.
        sent.append(message.toJson());
        co_return;
    }
    // The raw text is dropped: it reaches neither the journal nor `sent`.
    QCoro::Task<void> sendRawJsonToClient(QString clientId, QString) override {
        record(QStringLiteral("sendRawJsonToClient"), clientId);
        co_return;
    }
    QCoro::Task<void> broadcast(WsMessage message) override {
        record(QStringLiteral("broadcast"), message.type());
        co_return;
    }
    // Records the request without dropping the client: the id stays in `addresses` and
    // clientDisconnected() stays silent until the test changes both.
    QCoro::Task<void> disconnectClient(QString clientId) override {
        record(QStringLiteral("disconnectClient"), clientId);
        co_return;
    }
    QCoro::Task<void> closeClient(QString clientId, int closeCode, QString) override {
        // Id and code are parted by a space, as in server.closeClient(c1 4001). The reason text is
        // ignored.
        record(QStringLiteral("closeClient"), clientId + QStringLiteral(" ") + QString::number(closeCode));
        co_return;
    }
    // A client counts as connected exactly while `addresses` has its id, so adding to the
    // `connected` stream alone does not change this answer.
    bool isClientConnected(const QString& clientId) const override { return addresses.contains(clientId); }
    int connectedClientsCount() const override { return int(addresses.size()); }
    std::optional<QString> remoteAddressOf(const QString& clientId) const override {
        const auto it = addresses.constFind(clientId);
        return it == addresses.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    Stream<IncomingWsMessage> incomingMessages() const override { return incoming.stream(); }
    Stream<QString> clientConnected() const override { return connected.stream(); }
    Stream<QString> clientDisconnected() const override { return disconnected.stream(); }
    Stream<int> onPortChanged() const override { return portChanges.stream(); }

    int boundPort = 8765;
    int restartPort = 8765;
    bool running = false;
    // Whether the listener answers its self-probe while running.
    bool listening = true;
    // The probe gets no socket of its own (too many open files).
    bool outOfResources = false;
    // Remote address per connected client id.
    QHash<QString, QString> addresses;
    // The text of every message sent to a client, in order.
    QStringList sent;
    StreamController<IncomingWsMessage> incoming;
    StreamController<QString> connected;
    StreamController<QString> disconnected;
    StreamController<int> portChanges;
};

// Answers with data the test sets, and keeps what discovery stores in it: the port, the pin and
// the invite code.
class FakeLocalDeviceInfoProvider final : public LocalDeviceInfoProvider, public JournalingFake {
public:
    explicit FakeLocalDeviceInfoProvider(DiscoveryJournal j)
        : JournalingFake(std::move(j), QStringLiteral("provider")) {}

    // Can fail in two ways. An empty `localIps` gives a Left value, the ordinary offline answer;
    // the name in `failing` makes the task throw instead.
    QCoro::Task<FailureOr<LocalDeviceInfo>> getLocalDeviceInfo(QStringList projectIds, QString userId) override {
        record(QStringLiteral("getLocalDeviceInfo"), userId);
        if (localIps.isEmpty()) {
            co_return Left(Failure(QStringLiteral("No network connection available")));
        }
        // Works on a copy, so the template stays unchanged from call to call.
        LocalDeviceInfo::Fields made = info;
        made.userId = userId;
        made.availableProjectIds = projectIds;
        // first() needs a non-empty list, which the check above ensures. The first address becomes
        // the main one and the whole list the candidates.
        made.localIpAddress = localIps.first();
        made.candidateIpAddresses = localIps;
        // An unset port is advertised as 0.
        made.wsPort = storedPort.value_or(0);
        co_return Right(LocalDeviceInfo(made));
    }
    QCoro::Task<QStringList> getCurrentLocalIps() override {
        record(QStringLiteral("getCurrentLocalIps"));
        // A task moves what it returns: hand it a copy, the list stays for the next call.
        QStringList current = localIps;
        co_return current;
    }
    // Leaves just the operation name in the journal; none of the six values is kept.
    void setChangelogMetadata(std::optional<ProjectCounts>, std::optional<QString>, std::optional<QString>,
                              std::optional<qint64>, std::optional<ProjectCounts>,
                              std::optional<ProjectVectorClocks>) override {
        record(QStringLiteral("setChangelogMetadata"));
    }
    void setPinnedDeviceId(std::optional<QString> pinnedDeviceId) override {
        // Clearing the pin and setting an empty one give the same line,
        // provider.setPinnedDeviceId(); `pin` still tells them apart. The value is read here
        // before the move below empties it.
        record(QStringLiteral("setPinnedDeviceId"), pinnedDeviceId.value_or(QString()));
        pin = std::move(pinnedDeviceId);
    }
    void setActiveInviteCode(std::optional<QString> inviteCode) override {
        record(QStringLiteral("setActiveInviteCode"), inviteCode.value_or(QString()));
        code = std::move(inviteCode);
    }
    // Reading the port leaves no journal line, so tests need not count reads.
    std::optional<int> port() const override { return storedPort; }
    void setPort(std::optional<int> value) override {
        record(QStringLiteral("setPort"), value ? QString::number(*value) : QString());
        storedPort = value;
    }

    // The template of what getLocalDeviceInfo answers; addresses, port, user and projects are filled in.
    LocalDeviceInfo::Fields info{.deviceId = QStringLiteral("device-local"),
                                 .deviceName = QStringLiteral("Workshop PC")};
    // Empty by default, so getLocalDeviceInfo() reports no network until a test fills it.
    QStringList localIps;
    std::optional<QString> pin;
    std::optional<QString> code;
    std::optional<int> storedPort;
};

// Recorded updates never alter `peers`: the queries answer from what the test put there, and
// updatePeer() or removePeer() leave just a journal line.
class FakePeerManager final : public PeerManagerService, public JournalingFake {
public:
    explicit FakePeerManager(DiscoveryJournal j) : JournalingFake(std::move(j), QStringLiteral("registry")) {}

    Stream<QList<Peer>> peersStream() const override { return peerLists.stream(); }
    QList<Peer> allPeers() const override { return peers; }
    // Paired and syncing peers count as online too; peers in any other status are left out.
    QList<Peer> onlinePeers() const override {
        QList<Peer> online;
        for (const Peer& peer : peers) {
            if (peer.status == PeerStatus::online || peer.status == PeerStatus::paired ||
                peer.status == PeerStatus::syncing) {
                online.append(peer);
            }
        }
        return online;
    }
    QCoro::Task<void> updatePeer(DeviceAnnouncement announcement) override {
        record(QStringLiteral("updatePeer"), announcement.deviceId);
        co_return;
    }
    QCoro::Task<void> touchLastSeen(DeviceId id) override {
        record(QStringLiteral("touchLastSeen"), id.value());
        co_return;
    }
    QCoro::Task<void> notePeerContact(DeviceId id, std::optional<QString> deviceName, QString address,
                                      std::optional<int> port, std::optional<QString> messageType,
                                      std::optional<QStringList>, bool) override {
        record(QStringLiteral("notePeerContact"),
               QStringList{id.value(), deviceName.value_or(QString()), address,
                           port ? QString::number(*port) : QString(), messageType.value_or(QString())}
                   .join(QLatin1Char(',')));
        co_return;
    }
    QCoro::Task<void> handlePeerLostViaMdns(DeviceId id) override {
        record(QStringLiteral("handlePeerLostViaMdns"), id.value());
        co_return;
    }
    QCoro::Task<void> removePeer(DeviceId id, QString reason) override {
        record(QStringLiteral("removePeer"), id.value() + QLatin1Char(',') + reason);
        co_return;
    }
    // Reports that nothing expired, whatever `peers` holds.
    QCoro::Task<int> pruneExpiredPeers() override {
        record(QStringLiteral("pruneExpiredPeers"));
        co_return 0;
    }
    QCoro::Task<void> refreshNetworkQuality() override {
        record(QStringLiteral("refreshNetworkQuality"));
        co_return;
    }
    QCoro::Task<void> onNetworkChanged(QStringList currentLocalIps, bool isNetworkSwitch) override {
        record(QStringLiteral("onNetworkChanged"),
               currentLocalIps.join(QLatin1Char('|')) + (isNetworkSwitch ? QStringLiteral(",switch") : QString()));
        co_return;
    }
    QCoro::Task<void> updatePeerChangelogCounts(DeviceId id, ProjectCounts, std::optional<qint64>,
                                                std::optional<QString>, std::optional<ProjectCounts>,
                                                std::optional<ProjectVectorClocks>, std::optional<QStringList>,
                                                std::optional<QString>, SenderEvidence sender) override {
        // Of the many arguments just the id and the sender's address are journaled, the address
        // left empty when unknown.
        record(QStringLiteral("updatePeerChangelogCounts"),
               id.value() + QLatin1Char(',') + sender.address.value_or(QString()));
        co_return;
    }
    QCoro::Task<void> updatePeerPinnedDeviceId(DeviceId id, std::optional<QString> pinnedDeviceId,
                                               SenderEvidence) override {
        record(QStringLiteral("updatePeerPinnedDeviceId"),
               id.value() + QLatin1Char(',') + pinnedDeviceId.value_or(QString()));
        co_return;
    }
    QCoro::Task<void> updatePeerRemotePinnedForProject(DeviceId id, QString projectId,
                                                       std::optional<QString> pinnedDeviceId, SenderEvidence) override {
        record(QStringLiteral("updatePeerRemotePinnedForProject"),
               id.value() + QLatin1Char(',') + projectId + QLatin1Char(',') + pinnedDeviceId.value_or(QString()));
        co_return;
    }
    void markPeerAddressVerified(DeviceId id, QString address) override {
        record(QStringLiteral("markPeerAddressVerified"), id.value() + QLatin1Char(',') + address);
    }
    // Lets each sender through, so the code behind this check runs; the journal shows which
    // operation asked.
    QCoro::Task<bool> acceptsSender(DeviceId id, SenderEvidence, QString operation) override {
        record(QStringLiteral("acceptsSender"), id.value() + QLatin1Char(',') + operation);
        co_return true;
    }
    std::optional<Peer> findPeerByInviteCode(const QString& code) const override {
        // The first match in list order wins if two peers carry the same code.
        for (const Peer& peer : peers) {
            if (peer.hasInviteCode(code)) {
                return peer;
            }
        }
        return std::nullopt;
    }
    QList<Peer> getPeersWithProject(const QString& projectId) const override {
        QList<Peer> with;
        for (const Peer& peer : peers) {
            if (peer.projectIds.contains(projectId)) {
                with.append(peer);
            }
        }
        return with;
    }

    // Assigning this does not emit on peersStream(); a test that needs the event adds the list to
    // `peerLists` as well.
    QList<Peer> peers;
    StreamController<QList<Peer>> peerLists;
};

} // namespace tovrin::test
