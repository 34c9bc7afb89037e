#pragma once

#include "core/domain/services/sync/pin_changed_handler.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;
class DiscoveryRepository;
class PairingSenderCheck;
class PinnedDeviceIdProvider;
class PinnedDeviceStorage;
struct SenderEvidence;

// Receives peers' pins: drops stale and repeated versions (ts, then seq), writes the sender's pin into the
// peer registry, works out whether the sender, which this device pins, has dropped it, renews the pin
// grace on mutual pairing, and publishes each accepted pin.
//
// A pin message can end a pairing, so it counts only from its real sender: pushed on a connection the
// peer registry's sender rule accepts as the named device's, or heard by this device's own probe of
// that device. Anything else changes nothing, not even the version table.
class PinChangedHandlerImpl final : public PinChangedHandler {
public:
    static constexpr int kMaxVersionKeys = 50;
    static constexpr int kMaxProjectSenders = 50;

    PinChangedHandlerImpl(std::shared_ptr<DiscoveryRepository> discovery, std::shared_ptr<PinnedDeviceIdProvider> pins,
                          std::shared_ptr<PinnedDeviceStorage> storage, std::shared_ptr<Clock> clock,
                          std::shared_ptr<PairingSenderCheck> senders,
                          std::shared_ptr<CategorizedLogger> log = nullptr);

    QCoro::Task<void> handle(QString clientId, WsMessage message) override;
    Stream<PinChangedEvent> events() const override { return m_events.stream(); }

    // For tests: the number of sender-and-project keys kept.
    int versionKeyCount() const { return static_cast<int>(m_versionOrder.size()); }
    bool hasVersionFor(const QString& deviceId, const std::optional<QString>& projectId) const;

    // The answer to "does this sender now want to be unpaired from this device" for one message.
    static bool shouldAutoUnpair(bool pinsUs, const std::optional<QString>& newPinned,
                                 const std::optional<QString>& previousPinned,
                                 const std::optional<QString>& localDeviceId, bool isSnapshot);

private:
    struct Version {
        qint64 ts = 0;
        qint64 seq = 0;
        std::optional<QString> newPinnedDeviceId;
    };

    static QString versionKey(const QString& deviceId, const std::optional<QString>& projectId);
    // Reading moves the key to the newest position.
    std::optional<Version> readVersion(const QString& key);
    void storeVersion(const QString& key, Version version);
    void noteProjectSender(const QString& deviceId);
    void startRegistryUpdate(const QString& deviceId, const std::optional<QString>& projectId,
                             const std::optional<QString>& newPinned, const SenderEvidence& evidence);

    std::shared_ptr<DiscoveryRepository> m_discovery;
    std::shared_ptr<PinnedDeviceIdProvider> m_pins;
    std::shared_ptr<PinnedDeviceStorage> m_storage;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<PairingSenderCheck> m_senders;
    std::shared_ptr<CategorizedLogger> m_log;
    StreamController<PinChangedEvent> m_events;
    QHash<QString, Version> m_versions;
    QList<QString> m_versionOrder; // least recently used first
    QSet<QString> m_projectSenders;
    QList<QString> m_projectSenderOrder; // oldest first
};

std::shared_ptr<PinChangedHandler> createPinChangedHandler(std::shared_ptr<DiscoveryRepository> discovery,
                                                           std::shared_ptr<PinnedDeviceIdProvider> pins,
                                                           std::shared_ptr<PinnedDeviceStorage> storage,
                                                           std::shared_ptr<Clock> clock,
                                                           std::shared_ptr<PairingSenderCheck> senders);

} // namespace tovrin
