#pragma once

#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/project_sharing/domain/entities/initial_sync_event.h"
#include "features/project_sharing/domain/entities/ws_sync_message.h"

#include <QHash>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class DatabaseExportService;
class InviteRepository;
class OwnerDatabaseStreamer;
class OwnerFileStreamer;
class OwnerJoinAcceptor;
class OwnerJoinValidator;
class OwnerReconnectManager;
class OwnerSyncSession;
class SecureRandom;
class SyncFileTransferService;
class SyncSessionKeyStore;
class TaggedLogger;
class WebSocketServerService;

// The connection a joiner's message came on.
struct OwnerMessageSender {
    QString clientId;
    // The connection's remote address ("unknown" when the server no longer knows it).
    QString address;
};

// The owner's answers to a joiner's messages: admission, the database stream, re-sends, resume, the
// file phase and completion. Only the admitted connection steers the transfer.
class OwnerJoinProcessor : public std::enable_shared_from_this<OwnerJoinProcessor> {
public:
    static constexpr std::chrono::seconds kFailureWindow{60};
    static constexpr std::chrono::seconds kBusyPeriod{120};
    // More failures than this within the window make a code (or an address) busy.
    static constexpr int kMaxRecentFailures = 4;
    // Codes and addresses with failures remembered at once; the oldest go first.
    static constexpr int kMaxTrackedFailureKeys = 256;

    using StopSharing = std::function<QCoro::Task<void>(bool graceful)>;
    using BackgroundNotifier = std::function<void(const InitialSyncEvent&)>;

    struct Dependencies {
        std::shared_ptr<OwnerSyncSession> session;
        std::shared_ptr<WebSocketServerService> server;
        std::shared_ptr<DatabaseExportService> exportService;
        std::shared_ptr<SyncSessionKeyStore> keys;
        std::shared_ptr<SecureRandom> random;
        std::shared_ptr<InviteRepository> invites;
        std::shared_ptr<SyncFileTransferService> files;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<WallClock> clock;
        std::shared_ptr<TaggedLogger> log;
        StopSharing stopSharing;
        BackgroundNotifier notifyBackground;
    };

    explicit OwnerJoinProcessor(Dependencies dependencies);
    ~OwnerJoinProcessor();

    void handleJoinRequest(const OwnerMessageSender& sender, const WsSyncMessage& message);
    void handleReadyToReceive(const OwnerMessageSender& sender, const WsSyncMessage& message);
    void handleChunkAck(const OwnerMessageSender& sender, const WsSyncMessage& message);
    void handleChunkRetry(const OwnerMessageSender& sender, const WsSyncMessage& message);
    void handleSyncReady(const OwnerMessageSender& sender, const WsSyncMessage& message);
    void handleResumeRequest(const OwnerMessageSender& sender, const WsSyncMessage& message);
    void handleReadyForFiles(const OwnerMessageSender& sender, const WsSyncMessage& message);
    void handleFileAck(const OwnerMessageSender& sender, const WsSyncMessage& message);
    void handleFileResume(const OwnerMessageSender& sender, const WsSyncMessage& message);

    void startReconnectWindow();
    void cancelReconnectWindow();
    bool isReconnectWindowOpen() const;
    // Ends the file phase's waits (a stop, a resume elsewhere).
    void cancelFileWaits();
    // Lets go of what the database phase kept for re-sends (a stop).
    void releaseDatabasePhase();
    // Runs the stream for the admitted joiner and cleans up after it; never throws.
    QCoro::Task<void> streamDatabaseToJoiner(std::optional<QString> resumeFromTable = std::nullopt,
                                             qint64 resumeFromChunkIndex = -1);

private:
    // The reason a code or an address may not try now, or none.
    std::optional<QString> checkRateLimit(const QString& code, const QString& address);
    std::optional<QString> checkAddressLimit(const QString& address);
    void recordFailedAttempt(const QString& code, const QString& address);
    void recordAddressFailure(const QString& address);
    void clearActiveJoin(const QString& code);
    void releaseAdmission(const QString& clientId);
    // False, after a warning, for a message from another connection than the admitted joiner's.
    bool fromAdmittedJoiner(const OwnerMessageSender& sender, const QString& type) const;
    QCoro::Task<void> completeShare(qint64 importedRows, qint64 durationMs);
    QCoro::Task<void> acceptReconnection(OwnerMessageSender sender, QString lastTable, qint64 lastIndex);
    QCoro::Task<void> runFilePhase(QString clientId, QString projectId);

    Dependencies m_deps;
    std::shared_ptr<OwnerSyncSession> m_session;
    std::unique_ptr<OwnerJoinValidator> m_validator;
    std::shared_ptr<OwnerJoinAcceptor> m_acceptor;
    std::unique_ptr<OwnerReconnectManager> m_reconnect;
    std::shared_ptr<OwnerDatabaseStreamer> m_streamer;
    std::shared_ptr<OwnerFileStreamer> m_fileStreamer;
    // Code → admitted joins not yet completed.
    QHash<QString, int> m_activeJoins;
    QHash<QString, QList<DateTime>> m_failedAttempts;
    QHash<QString, QList<DateTime>> m_failuresByAddress;
    QHash<QString, DateTime> m_addressBusyUntil;
    // A joiner that asked for the files again while an earlier file phase was still ending.
    std::optional<QString> m_pendingFileClient;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tovrin
