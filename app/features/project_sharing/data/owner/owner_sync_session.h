#pragma once

#include "core/util/stream.h"
#include "core/util/subscription.h"
#include "features/project_sharing/domain/entities/initial_sync_event.h"
#include "features/project_sharing/domain/entities/qr_payload.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace tovrin {

// The owner's side of one share: the published offer, the admitted joiner and the flags that the
// stream loop, the message handlers and the timers coordinate through. One per OwnerSyncHandler,
// touched only on the event loop.
class OwnerSyncSession {
public:
    // Codes of replaced or finished offers remembered to answer "expired" instead of "invalid_code".
    static constexpr int kMaxRetiredCodes = 8;

    std::optional<QrPayload> qrPayload;
    std::optional<QString> joinerClientId;
    std::optional<QString> joinerDeviceId;
    std::shared_ptr<StreamController<InitialSyncEvent>> events;
    Subscription postSharingSubscription;
    bool ownerIsStreaming = false;
    bool expiredDuringTransfer = false;
    // Rows of distinct chunks streamed so far, carried over a resume.
    qint64 rowCount = 0;
    bool paused = false;
    QStringList retiredCodes;

    // Bumped by every reset: work begun for an earlier share sees it changed and ends quietly.
    quint64 generation = 0;
    // The admitted joiner's connection has closed (a resume is welcome only then or while paused).
    bool joinerConnectionClosed = false;
    bool databaseStreamStarted = false;
    bool filePhaseStarted = false;
    // A resume accepted while the stream runs: where the stream is to go on from.
    std::optional<qint64> rewindToIndex;
    QString rewindTable;
    // Chunk indexes whose rows are in rowCount, so that a re-sent chunk is not counted twice.
    QSet<qint64> countedChunks;
    // How often each chunk index was sent again on the joiner's request.
    QHash<qint64, int> chunkRetries;
    // The highest chunk index streamed in this share (-1 before the first).
    qint64 highestSentChunk = -1;
    // The highest chunk index the admitted joiner says it has applied, every lower one with it (-1 for
    // none); never above what was sent. What lies between the two is in flight.
    qint64 ackedThroughChunk = -1;
    // Whether the joiner acknowledged any chunk in this share: a joiner that never does is not waited for.
    bool joinerAcknowledgesChunks = false;

    // Takes a "chunk_received" of the admitted joiner; false when the index was never sent.
    bool acknowledgeChunk(qint64 chunkIndex);

    // Closes the event sink, retires the offer's code and forgets the share; the retired codes and the
    // late-join listener stay.
    void reset();
    void retire(const QString& code);
    bool wasRetired(const QString& code) const { return retiredCodes.contains(code); }
    // Retires the current offer's code when the new offer's differs.
    void replaceQrPayload(QrPayload offer);
    void cancelPostSharingListener() { postSharingSubscription.cancel(); }

    bool hasOpenSink() const { return events && !events->isClosed(); }
    // To the share dialog's sink, when one is open.
    void emitEvent(const InitialSyncEvent& event);
    // Counts the chunk's rows unless this index was counted before.
    void countChunk(qint64 chunkIndex, qint64 rows);
};

} // namespace tovrin
