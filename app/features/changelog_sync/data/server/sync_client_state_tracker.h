#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;
class PinnedDeviceStorage;

// What the server keeps about one client's sync session.
struct SyncClientState {
    QString projectId;
    std::optional<QString> peerDeviceId;
    // The peer's "changelog_count" from its request.
    std::optional<qint64> peerNegotiationCount;
    // The peer's "logical_action_count" from its request.
    std::optional<qint64> baseline;
    qint64 serverAppliedFromClient = 0;
    qint64 clientAppliedFromServer = 0;
    qint64 totalSentToClient = 0;
    // This device's own change-record count at acceptance; absent until acceptance returns.
    std::optional<qint64> ownChangelogCount;
    // The schema version the session runs at: which record types the client's batches may carry.
    int schemaVersion = kCurrentSchemaVersion;

    static constexpr int kCurrentSchemaVersion = 3;

    bool operator==(const SyncClientState&) const = default;
};

// The server's per-client session records and the set of authorised clients, shared by the request
// handler and the batch processor. Completing a session writes the server side's per-peer counts.
class SyncClientStateTracker {
public:
    SyncClientStateTracker(std::shared_ptr<PinnedDeviceStorage> storage, std::shared_ptr<Clock> clock,
                           std::shared_ptr<CategorizedLogger> log = nullptr);

    std::optional<SyncClientState> operator[](const QString& clientId) const;

    // Replaces any earlier state of the client, counters at 0.
    void initClient(const QString& clientId, const std::optional<QString>& peerDeviceId,
                    std::optional<qint64> peerNegotiationCount, std::optional<qint64> baseline,
                    const QString& projectId, int schemaVersion = SyncClientState::kCurrentSchemaVersion);
    void authorize(const QString& clientId);
    bool isAuthorized(const QString& clientId) const;
    // Every client with a state or an authorisation.
    QStringList clientIds() const;

    void addClientApplied(const QString& clientId, qint64 applied);
    void addServerApplied(const QString& clientId, qint64 applied);
    void setTotalSentToClient(const QString& clientId, qint64 count);
    void setOwnChangelogCount(const QString& clientId, qint64 count);
    // For a client that completed before acceptance returned: its own count alone becomes the baseline.
    void saveDeferredOwnBaseline(qint64 ownCount, const std::optional<QString>& peerDeviceId, const QString& projectId);

    // Ends the client's session: forgets it before the first write, so frames of the client handled
    // meanwhile count as unauthorised, then writes the counts. What this device applied from the client,
    // or nothing when there was no state.
    QCoro::Task<std::optional<qint64>> completeClient(QString clientId);

    // The connection is gone: its state and authorisation go without writing anything. Safe to call twice.
    void forgetClient(const QString& clientId);

private:
    QCoro::Task<void> saveOwnCount(QString projectId, QString peerDeviceId, qint64 ownCount);

    std::shared_ptr<PinnedDeviceStorage> m_storage;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
    QHash<QString, SyncClientState> m_states;
    QSet<QString> m_authorized;
};

} // namespace tovrin
