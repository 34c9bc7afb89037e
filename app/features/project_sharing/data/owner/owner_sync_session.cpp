/*
 * Keeps the state of one share consistent while offers are replaced, chunks are acknowledged and
 * the share ends. Both reset and replaceQrPayload hand an outgoing code to retire, so the list of
 * retired codes outlives the share. Acknowledged progress only moves forward until reset puts it
 * back to -1.
 */
#include "features/project_sharing/data/owner/owner_sync_session.h"

#include <algorithm>

namespace tovrin {

void OwnerSyncSession::reset() {
    if (events && !events->isClosed()) {
        events->close();
    }
    // Has to come before qrPayload.reset(), which drops the code.
    if (qrPayload && !qrPayload->accessCode.isEmpty()) {
        retire(qrPayload->accessCode);
    }
    qrPayload.reset();
    joinerClientId.reset();
    joinerDeviceId.reset();
    events.reset();
    ownerIsStreaming = false;
    expiredDuringTransfer = false;
    paused = false;
    rowCount = 0;
    ++generation;
    joinerConnectionClosed = false;
    databaseStreamStarted = false;
    filePhaseStarted = false;
    rewindToIndex.reset();
    rewindTable.clear();
    countedChunks.clear();
    chunkRetries.clear();
    highestSentChunk = -1;
    ackedThroughChunk = -1;
    joinerAcknowledgesChunks = false;
}

bool OwnerSyncSession::acknowledgeChunk(qint64 chunkIndex) {
    if (chunkIndex < 0 || chunkIndex > highestSentChunk) {
        return false;
    }
    joinerAcknowledgesChunks = true;
    // With chunks up to 5 sent, acknowledging 3 and then 2 leaves this at 3, while 6 is refused
    // above.
    ackedThroughChunk = std::max(ackedThroughChunk, chunkIndex);
    return true;
}

void OwnerSyncSession::retire(const QString& code) {
    // A repeated code moves to the newest place, so it is held once and dropped last.
    retiredCodes.removeAll(code);
    retiredCodes.append(code);
    while (retiredCodes.size() > kMaxRetiredCodes) {
        retiredCodes.removeFirst();
    }
}

void OwnerSyncSession::replaceQrPayload(QrPayload offer) {
    // An offer that keeps its code must not retire it, or wasRetired would match a live code.
    if (qrPayload && qrPayload->accessCode != offer.accessCode && !qrPayload->accessCode.isEmpty()) {
        retire(qrPayload->accessCode);
    }
    qrPayload = std::move(offer);
}

void OwnerSyncSession::emitEvent(const InitialSyncEvent& event) {
    if (hasOpenSink()) {
        events->add(event);
    }
}

void OwnerSyncSession::countChunk(qint64 chunkIndex, qint64 rows) {
    if (!countedChunks.contains(chunkIndex)) {
        countedChunks.insert(chunkIndex);
        rowCount += rows;
    }
}

} // namespace tovrin
