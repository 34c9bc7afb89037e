/*
 * Stands in for discovery, the pin store and the outgoing sender in the pairing tests, with no
 * network, disk or real time involved. A test sets the public fields to decide the answers, runs
 * the code under test and then reads the recorded lists. The coroutine methods finish without
 * waiting, so any delay a test sees comes from the code under test. The sender stamps its records
 * with the virtual time of the scheduler it is given, so it must share that scheduler with the
 * code it serves.
 */
#pragma once

#include "core/domain/services/sync/no_op_pinned_device_storage.h"
#include "core/domain/services/sync/pin_changed_outgoing_sender.h"
#include "support/fake_scheduler.h"
#include "support/stub_discovery_repository.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin::test {

// Discovery as the pairing code sees it: the registry's peers, this device's announced id, and the
// registry's sender rule, which believes exactly the (peer, address) pairs the test lists.
class PairingDiscovery final : public StubDiscoveryRepository {
public:
    std::optional<QString> localAnnouncementId() const override { return localId; }
    QList<Peer> currentPeers() const override { return peers; }
    QCoro::Task<void> refreshPeerDiscovery() override {
        ++refreshes;
        co_return;
    }
    QCoro::Task<bool> acceptsSender(QString peerId, SenderEvidence sender, QString operation) override {
        // Recorded before the verdict, so refused senders show up too. A missing address leaves
        // the place after the @ empty, as in "device-a@ pin_changed".
        senderChecks << peerId + QLatin1Char('@') + sender.address.value_or(QString()) + QLatin1Char(' ') + operation;
        // A verified signature is enough by itself. Otherwise an address must be present and the
        // exact pair listed; knowing the peer under another address does not help.
        co_return sender.signatureVerified ||
            (sender.address && accepted.contains(peerId + QLatin1Char('@') + *sender.address));
    }
    QCoro::Task<void> updatePeerPinnedDeviceId(QString peerId, std::optional<QString> pin, SenderEvidence) override {
        // Written as "device-a global device-b", with "-" in the last place when the pin was
        // removed. The project form below has the project id in place of "global".
        registryUpdates << peerId + QStringLiteral(" global ") + pin.value_or(QStringLiteral("-"));
        co_return;
    }
    QCoro::Task<void> updatePeerRemotePinnedForProject(QString peerId, QString projectId, std::optional<QString> pin,
                                                       SenderEvidence) override {
        registryUpdates << peerId + QLatin1Char(' ') + projectId + QLatin1Char(' ') + pin.value_or(QStringLiteral("-"));
        co_return;
    }

    // Stays nullopt until a test sets it, as for a device that has not announced itself.
    std::optional<QString> localId;
    QList<Peer> peers;
    // "peer@address" pairs the sender rule believes.
    QSet<QString> accepted;
    QStringList senderChecks;
    QStringList registryUpdates;
    int refreshes = 0;
};

// Pins as the test sets them, and the grace renewals asked of the store.
class PairingPinStore final : public NoOpPinnedDeviceStorage {
public:
    explicit PairingPinStore(std::shared_ptr<WallClock> wallClock) : NoOpPinnedDeviceStorage(std::move(wallClock)) {}

    std::optional<QString> getPinnedDeviceId() const override { return global; }
    std::optional<QString> getPinnedDeviceIdForProject(const QString& projectId) const override {
        // An entry for the project wins even if its device id is empty; the global pin answers
        // only for projects without an entry.
        for (const auto& [project, device] : byProject) {
            if (project == projectId) {
                return device;
            }
        }
        return global;
    }
    PinnedDevicesByProject getAllPinnedDevicesByProject() const override { return byProject; }
    QCoro::Task<void> refreshPinGraceTimestamp() override {
        // Only notes that a renewal was asked for, by project id or as "global"; no timestamp
        // changes.
        renewals << QStringLiteral("global");
        co_return;
    }
    QCoro::Task<void> refreshPinGraceTimestampForProject(QString projectId) override {
        renewals << projectId;
        co_return;
    }

    std::optional<QString> global;
    PinnedDevicesByProject byProject;
    QStringList renewals;
};

// Records every outgoing send with its virtual time; an address in `reachable` takes it.
class PairingRecordingSender final : public PinChangedOutgoingSender {
public:
    struct Sent {
        QString host;
        int port = 0;
        std::optional<int> attempts;
        WsMessage message;
        std::chrono::milliseconds at;
        bool awaitingAck = false;
    };
    explicit PairingRecordingSender(std::shared_ptr<FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    QCoro::Task<bool> send(QString host, WsMessage message, int port, std::optional<int> attempts) override {
        // Stored before the result is known, so failed tries count as sends. Reachability is read
        // at this moment, which lets a test open an address between two attempts.
        sends.append(Sent{host, port, attempts, message, m_scheduler->elapsed(), false});
        co_return reachable.contains(host);
    }
    QCoro::Task<AckAwareSendResult> sendAwaitingAck(QString, QString, QString host, std::optional<int> attempts,
                                                    WsMessage message, std::function<void(const WsMessage&)> onOther,
                                                    int port) override {
        sends.append(Sent{host, port, attempts, message, m_scheduler->elapsed(), true});
        // Replaced by each ack-aware send, so a test that calls it speaks on the most recent
        // socket.
        onOtherFrame = std::move(onOther);
        // With acks set to false, a reachable host gives {false, true}: the message went out but
        // no acknowledgement came. An unreachable host gives {false, false}.
        co_return AckAwareSendResult{reachable.contains(host) && acks, reachable.contains(host)};
    }

    // Lists plain and ack-aware sends together, in sending order, so a repeated time means two
    // sends at the same virtual moment.
    QList<std::chrono::milliseconds> timesTo(const QString& host) const {
        QList<std::chrono::milliseconds> times;
        for (const Sent& sent : sends) {
            if (sent.host == host) {
                times << sent.at;
            }
        }
        return times;
    }

    QList<Sent> sends;
    QSet<QString> reachable;
    bool acks = true;
    // Empty until the first ack-aware send; calling it before that throws std::bad_function_call.
    std::function<void(const WsMessage&)> onOtherFrame;

private:
    std::shared_ptr<FakeScheduler> m_scheduler;
};

} // namespace tovrin::test
