/*
 * Decides whether a peer's pin message counts and, if so, applies it. The handler works in a fixed
 * order: read the fields, establish the sender, compare the version with the stored one, store it,
 * and only then work out the effects, so a refused frame leaves no version behind. Grace renewal,
 * discovery refresh and registry update are started detached; the event goes out without waiting
 * for them, and their failures end as debug log lines. No pairing is ended here: the event only
 * carries the verdict to its listeners.
 */
#include "features/changelog_sync/data/pairing/pin_changed_handler_impl.h"

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/pairing/pairing_payload_reader.h"
#include "features/changelog_sync/data/pairing/pairing_sender_check.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

namespace tovrin {

namespace {

// (ts, seq) order: negative when a is older than b.
int comparePinVersions(qint64 tsA, qint64 seqA, qint64 tsB, qint64 seqB) {
    // The sequence number only breaks ties: (100, 9) is older than (101, 0), and (100, 1) is older
    // than (100, 2).
    if (tsA != tsB) {
        return tsA < tsB ? -1 : 1;
    }
    if (seqA != seqB) {
        return seqA < seqB ? -1 : 1;
    }
    return 0;
}

// Awaits one detached follow-up and swallows whatever it throws, so a failed registry or storage
// call cannot disturb the frame that started it. The task, logger and step name are taken by value
// because the coroutine may resume long after the handler has returned.
QCoro::Task<void> pinChangedQuietly(QCoro::Task<void> work, std::shared_ptr<CategorizedLogger> log, QString what) {
    try {
        co_await std::move(work);
    } catch (...) {
        log->d(QStringLiteral("pin_changed follow-up failed"),
               Json{{"step", what}, {"error", describeException(std::current_exception())}});
    }
}

} // namespace

PinChangedHandlerImpl::PinChangedHandlerImpl(std::shared_ptr<DiscoveryRepository> discovery,
                                             std::shared_ptr<PinnedDeviceIdProvider> pins,
                                             std::shared_ptr<PinnedDeviceStorage> storage, std::shared_ptr<Clock> clock,
                                             std::shared_ptr<PairingSenderCheck> senders,
                                             std::shared_ptr<CategorizedLogger> log)
    : m_discovery(std::move(discovery)), m_pins(std::move(pins)), m_storage(std::move(storage)),
      m_clock(std::move(clock)), m_senders(std::move(senders)), m_log(log ? std::move(log) : AppLogger::sync()) {}

// True only if this device pins the sender and the sender's new pin is not this device. Take local
// id A, pinning B. B reports previous A, new C: true. Previous D, new C: false, since B was not
// paired with A. No previous, new C: true for a live frame, false for a snapshot, which says
// nothing about a change. A cleared new pin counts as "not us", unless the local id is missing
// too, because two empty optionals compare equal.
bool PinChangedHandlerImpl::shouldAutoUnpair(bool pinsUs, const std::optional<QString>& newPinned,
                                             const std::optional<QString>& previousPinned,
                                             const std::optional<QString>& localDeviceId, bool isSnapshot) {
    const bool wasPairedWithUs = previousPinned && localDeviceId && *previousPinned == *localDeviceId;
    return pinsUs && newPinned != localDeviceId && (wasPairedWithUs || (!previousPinned && !isSnapshot));
}

// A frame without a project gets a key of its own, so "B|∅" and "B|p1" keep separate version
// histories and a device-wide pin cannot make a project's pin look stale.
QString PinChangedHandlerImpl::versionKey(const QString& deviceId, const std::optional<QString>& projectId) {
    return deviceId + QLatin1Char('|') + projectId.value_or(QStringLiteral("∅"));
}

bool PinChangedHandlerImpl::hasVersionFor(const QString& deviceId, const std::optional<QString>& projectId) const {
    return m_versions.contains(versionKey(deviceId, projectId));
}

std::optional<PinChangedHandlerImpl::Version> PinChangedHandlerImpl::readVersion(const QString& key) {
    const auto found = m_versions.constFind(key);
    if (found == m_versions.cend()) {
        return std::nullopt;
    }
    m_versionOrder.removeOne(key);
    m_versionOrder.append(key);
    return *found;
}

// Keeps the hash and the order list holding the same keys. A known key is only moved to the end
// and evicts nothing; a new key arriving when 50 are held pushes out the first in the list. An
// evicted key has lost its history, so its next frame is accepted whatever its version.
void PinChangedHandlerImpl::storeVersion(const QString& key, Version version) {
    if (m_versions.contains(key)) {
        m_versionOrder.removeOne(key);
    } else if (m_versionOrder.size() >= kMaxVersionKeys) {
        m_versions.remove(m_versionOrder.takeFirst());
    }
    m_versions.insert(key, std::move(version));
    m_versionOrder.append(key);
}

// First in, first out: a device seen again returns early and keeps its old place, unlike a version
// key, which moves on each use. When a 51st device arrives, the oldest is forgotten, and a later
// pin from it without a project is flagged as from an old build again.
void PinChangedHandlerImpl::noteProjectSender(const QString& deviceId) {
    if (m_projectSenders.contains(deviceId)) {
        return;
    }
    m_projectSenders.insert(deviceId);
    m_projectSenderOrder.append(deviceId);
    while (m_projectSenderOrder.size() > kMaxProjectSenders) {
        m_projectSenders.remove(m_projectSenderOrder.takeFirst());
    }
}

// Hands the new pin to the registry together with the evidence for its sender. With a project only
// the per-project call is made, so the device-wide pin is not written by such a frame.
void PinChangedHandlerImpl::startRegistryUpdate(const QString& deviceId, const std::optional<QString>& projectId,
                                                const std::optional<QString>& newPinned,
                                                const SenderEvidence& evidence) {
    if (projectId) {
        detach(
            pinChangedQuietly(m_discovery->updatePeerRemotePinnedForProject(deviceId, *projectId, newPinned, evidence),
                              m_log, QStringLiteral("updatePeerRemotePinnedForProject")),
            QStringLiteral("pin_changed registry update"));
    } else {
        detach(pinChangedQuietly(m_discovery->updatePeerPinnedDeviceId(deviceId, newPinned, evidence), m_log,
                                 QStringLiteral("updatePeerPinnedDeviceId")),
               QStringLiteral("pin_changed registry update"));
    }
}

// Both parameters are taken by value, so they stay alive in the coroutine across the wait for the
// sender check.
QCoro::Task<void> PinChangedHandlerImpl::handle(QString clientId, WsMessage message) {
    const Json* payload = message.payload();
    if (payload == nullptr) {
        m_log->w(QStringLiteral("Received pin_changed with no payload"), Json{{"senderClientId", clientId}});
        co_return;
    }
    PairingPayloadReader reader(*payload);
    const std::optional<QString> deviceId = reader.text("device_id");
    const std::optional<QString> newPinned = reader.text("new_pinned_device_id");
    const std::optional<QString> previousPinned = reader.text("previous_pinned_device_id");
    const std::optional<QString> projectId = reader.text("project_id");
    const std::optional<qint64> rawTs = reader.integer("ts");
    const std::optional<qint64> rawSeq = reader.integer("seq");
    const bool isSnapshot = reader.isTrue("is_snapshot");
    // One bad field drops the whole frame, even an optional one such as seq. Only is_snapshot is
    // exempt: sent as a text, it simply reads as false.
    if (reader.faultyField()) {
        m_log->w(QStringLiteral("Dropping pin_changed with a field of the wrong type"),
                 Json{{"senderClientId", clientId}, {"field", *reader.faultyField()}});
        co_return;
    }
    if (!deviceId || deviceId->isEmpty()) {
        // The payload is bounded by the frame rule; its keys alone say what was sent.
        Json keys = Json::array();
        for (auto it = payload->begin(); it != payload->end(); ++it) {
            keys.push_back(it.key());
        }
        m_log->w(QStringLiteral("Received pin_changed with missing device_id"),
                 Json{{"senderClientId", clientId}, {"payload", keys}});
        co_return;
    }

    // Who sent it: this device's probe of the named device, or a connection the registry accepts as it.
    SenderEvidence evidence;
    const QString probePrefix = QString::fromLatin1(kProbePrefix);
    if (clientId.startsWith(probePrefix)) {
        // A probe's client id is the prefix followed by a device id, so a frame heard there counts
        // only if it names that same device.
        if (clientId.mid(probePrefix.size()) != *deviceId) {
            m_log->d(QStringLiteral("Ignoring pin_changed about another device heard by the probe"),
                     Json{{"senderClientId", clientId}, {"peerDeviceId", *deviceId}});
            co_return;
        }
        // This device dialled the peer and heard its own id: evidence, not a claim.
        evidence = SenderEvidence::verified();
    } else {
        evidence = m_senders->evidenceFor(clientId);
        if (!co_await m_senders->accepts(*deviceId, evidence, QStringLiteral("pin_changed"))) {
            co_return;
        }
    }

    // A frame without ts is dated by its arrival on the local clock, and a missing seq counts as
    // 0.
    const qint64 ts = rawTs.value_or(m_clock->now().millisecondsSinceEpoch());
    const qint64 seq = rawSeq.value_or(0);
    const QString key = versionKey(*deviceId, projectId);
    // Read only after the sender check, since another frame may have stored a version during that
    // wait. No wait lies between here and storeVersion, so the comparison and the store act as one
    // step on the event loop.
    const std::optional<Version> stored = readVersion(key);
    // A snapshot skips the comparison and becomes the new base: after a snapshot at (90, 0), a
    // live frame at (95, 0) is accepted even if (100, 0) was stored before.
    if (!isSnapshot && stored) {
        const int order = comparePinVersions(ts, seq, stored->ts, stored->seq);
        if (order < 0) {
            m_log->i(QStringLiteral("Discarding stale pin_changed (BUG-10)"),
                     Json{{"peerDeviceId", *deviceId},
                          {"messageTs", ts},
                          {"messageSeq", seq},
                          {"lastReceivedTs", stored->ts},
                          {"lastReceivedSeq", stored->seq},
                          {"newPinnedDeviceId", jsonOrNull(newPinned)}});
            co_return;
        }
        if (order == 0 && stored->newPinnedDeviceId == newPinned) {
            m_log->d(QStringLiteral("Ignoring duplicate pin_changed with same version"),
                     Json{{"peerDeviceId", *deviceId},
                          {"ts", ts},
                          {"seq", seq},
                          {"newPinnedDeviceId", jsonOrNull(newPinned)}});
            co_return;
        }
        // Equal versions with different pins cannot be ordered, so the pin that arrived first
        // stays.
        if (order == 0) {
            m_log->w(QStringLiteral("Ignoring conflicting pin_changed with same version"),
                     Json{{"peerDeviceId", *deviceId},
                          {"ts", ts},
                          {"seq", seq},
                          {"existingPinnedDeviceId", jsonOrNull(stored->newPinnedDeviceId)},
                          {"incomingPinnedDeviceId", jsonOrNull(newPinned)}});
            co_return;
        }
    }
    storeVersion(key, Version{ts, seq, newPinned});

    const std::optional<QString> localDeviceId = m_discovery->localAnnouncementId();
    const std::optional<QString> localPinned =
        projectId ? strictPinForProject(*m_pins, *projectId) : m_pins->getPinnedDeviceId();
    // The device id is known to be set here, so a missing local pin compares unequal and gives
    // false.
    const bool pinsUs = localPinned == deviceId;
    const bool wasPairedWithUs = previousPinned && localDeviceId && *previousPinned == *localDeviceId;
    const bool autoUnpair = shouldAutoUnpair(pinsUs, newPinned, previousPinned, localDeviceId, isSnapshot);
    // The pinned peer moved away from some third device, not from this one. This only adds a debug
    // line and does not affect the verdict.
    const bool overheard = pinsUs && newPinned != localDeviceId && previousPinned && !wasPairedWithUs;

    if (pinsUs && newPinned == localDeviceId && !isSnapshot) {
        // Mutual pairing confirmed: the pin's grace starts again.
        auto renewal = projectId ? m_storage->refreshPinGraceTimestampForProject(*projectId)
                                 : m_storage->refreshPinGraceTimestamp();
        detach(pinChangedQuietly(std::move(renewal), m_log, QStringLiteral("refreshPinGraceTimestamp")),
               QStringLiteral("pin grace renewal"));
    }

    const Json received{{"senderClientId", clientId},
                        {"peerDeviceId", *deviceId},
                        {"newPinnedDeviceId", jsonOrNull(newPinned)},
                        {"previousPinnedDeviceId", jsonOrNull(previousPinned)},
                        {"projectId", jsonOrNull(projectId)},
                        {"ts", ts},
                        {"seq", seq},
                        {"isSnapshot", isSnapshot},
                        {"localDeviceId", jsonOrNull(localDeviceId)},
                        {"localPinned", jsonOrNull(localPinned)},
                        {"shouldAutoUnpair", autoUnpair},
                        {"wasPairedWithUs", wasPairedWithUs}};
    if (isSnapshot) {
        m_log->v(QStringLiteral("Received pin_changed"), received);
    } else {
        m_log->i(QStringLiteral("Received pin_changed"), received);
    }
    if (overheard) {
        m_log->d(QStringLiteral("peer_overheard_pin_changed"),
                 Json{{"peerDeviceId", *deviceId},
                      {"newPinnedDeviceId", jsonOrNull(newPinned)},
                      {"previousPinnedDeviceId", jsonOrNull(previousPinned)},
                      {"localDeviceId", jsonOrNull(localDeviceId)},
                      {"localPinned", jsonOrNull(localPinned)},
                      {"ts", ts},
                      {"seq", seq}});
    }
    if (!isSnapshot) {
        detach(pinChangedQuietly(m_discovery->refreshPeerDiscovery(), m_log, QStringLiteral("refreshPeerDiscovery")),
               QStringLiteral("pin_changed discovery refresh"));
    }
    startRegistryUpdate(*deviceId, projectId, newPinned, evidence);
    if (autoUnpair) {
        m_log->i(QStringLiteral("pin_changed indicates auto-unpair required"),
                 Json{{"peerDeviceId", *deviceId}, {"newPinnedDeviceId", jsonOrNull(newPinned)}});
    }
    if (projectId) {
        noteProjectSender(*deviceId);
    }
    // Flags a pin sent without a project by a device not remembered as sending projects. Once B
    // has sent a frame for p1, its plain pins are no longer flagged while B stays in the list.
    const bool fromOldBuild = !projectId && newPinned && !m_projectSenders.contains(*deviceId);
    // Listeners get the event after the version is stored, but the detached follow-ups may still
    // be running.
    m_events.add(PinChangedEvent{*deviceId, newPinned, ts, autoUnpair, projectId, fromOldBuild});
}

std::shared_ptr<PinChangedHandler> createPinChangedHandler(std::shared_ptr<DiscoveryRepository> discovery,
                                                           std::shared_ptr<PinnedDeviceIdProvider> pins,
                                                           std::shared_ptr<PinnedDeviceStorage> storage,
                                                           std::shared_ptr<Clock> clock,
                                                           std::shared_ptr<PairingSenderCheck> senders) {
    return std::make_shared<PinChangedHandlerImpl>(std::move(discovery), std::move(pins), std::move(storage),
                                                   std::move(clock), std::move(senders));
}

} // namespace tovrin
