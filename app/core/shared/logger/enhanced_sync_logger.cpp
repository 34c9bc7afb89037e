/*
 * Turns the stages of a sync session into structured log entries. Each function fills a fresh JSON
 * object from its arguments, sets "event" last as the stable key to search by, and hands it with a
 * readable one-line message to the sync logger. The severity follows the outcome: info for
 * handshakes, phases and completion, debug for single files, warning for retries and error for
 * failures. Progress text and throughput are worked out by NetworkTrafficLogger. No state is kept
 * between calls, so nothing here enforces or checks the order in which events are raised.
 */
#include "core/shared/logger/enhanced_sync_logger.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/network_traffic_logger.h"
#include "core/util/json.h"

namespace tovrin {

void EnhancedSyncLogger::logHandshakeStart(const QString& peerId, const QString& connectionType) {
    Json data = Json::object();
    data["peerId"] = peerId;
    // The protocol is fixed text, whatever connectionType says; the caller's value is kept under
    // its own key.
    data["protocol"] = "websocket";
    data["connectionType"] = connectionType;
    data["event"] = "sync_handshake_started";
    AppLogger::sync()->i(QStringLiteral("Sync handshake started with ") + peerId, data);
}

void EnhancedSyncLogger::logHandshakeComplete(const QString& peerId, qint64 roundTripTimeMs,
                                              const QString& protocolVersion, qint64 serverChangelogCount,
                                              qint64 clientChangelogCount) {
    Json data = Json::object();
    data["peerId"] = peerId;
    // Stored as a number so it can be compared, while the message carries the same value as text:
    // 42 gives "(RTT: 42ms)".
    data["roundTripTimeMs"] = roundTripTimeMs;
    data["protocolVersion"] = protocolVersion;
    data["serverChangelogCount"] = serverChangelogCount;
    data["clientChangelogCount"] = clientChangelogCount;
    data["event"] = "sync_handshake_complete";
    AppLogger::sync()->i(QStringLiteral("Sync handshake complete with ") + peerId + QStringLiteral(" (RTT: ") +
                             QString::number(roundTripTimeMs) + QStringLiteral("ms)"),
                         data);
}

// The error comes before the peer, and both are strings, so swapped arguments would compile and
// only show up as a misleading entry.
void EnhancedSyncLogger::logHandshakeError(const QString& error, const QString& peerId,
                                           const std::optional<QString>& errorCode) {
    Json data = Json::object();
    data["peerId"] = peerId;
    data["error"] = error;
    // The key is written even when the caller has no code, so readers of the data find the same
    // set of keys in each handshake error.
    data["errorCode"] = jsonOrNull(errorCode);
    data["attemptNumber"] = 1;
    data["event"] = "sync_handshake_error";
    AppLogger::sync()->e(QStringLiteral("Sync handshake failed with ") + peerId + QStringLiteral(": ") + error, data);
}

void EnhancedSyncLogger::logPhaseChange(const QString& phase, qint64 processedItems, qint64 totalItems,
                                        const std::optional<qint64>& estimatedRemainingMs) {
    Json data = Json::object();
    data["phase"] = phase;
    data["totalItems"] = totalItems;
    data["processedItems"] = processedItems;
    // The raw counts stay beside this derived text, so tools need not parse it. The message puts
    // the processed count first: 30 of 120 reads "(30/120)".
    data["progress"] = NetworkTrafficLogger::progressText(processedItems, totalItems);
    data["estimatedRemainingMs"] = jsonOrNull(estimatedRemainingMs);
    data["event"] = "sync_phase_changed";
    AppLogger::sync()->i(QStringLiteral("Sync phase: ") + phase + QStringLiteral(" (") +
                             QString::number(processedItems) + QStringLiteral("/") + QString::number(totalItems) +
                             QStringLiteral(")"),
                         data);
}

void EnhancedSyncLogger::logFileTransferred(const QString& fileId, qint64 fileSize, qint64 durationMs) {
    Json data = Json::object();
    // This function receives no peer, so the key holds fixed text. A search by a peer's id will
    // therefore not find these entries.
    data["peerId"] = "inbound";
    data["fileId"] = fileId;
    data["fileSize"] = fileSize;
    data["durationMs"] = durationMs;
    // No chunk count is passed in; null marks it as unknown, where 0 would claim that there were
    // none.
    data["chunksCount"] = nullptr;
    // Bytes go first and milliseconds second. Both are qint64, so the compiler would not notice a
    // swap.
    data["throughputMbps"] = NetworkTrafficLogger::throughputMbps(fileSize, durationMs);
    data["event"] = "sync_file_transferred";
    // Debug level keeps these per-file entries below the info level of the session events, so a
    // minimum level can drop them alone.
    AppLogger::sync()->d(QStringLiteral("Sync file transferred: ") + fileId + QStringLiteral(" (") +
                             QString::number(fileSize) + QStringLiteral(" bytes)"),
                         data);
}

void EnhancedSyncLogger::logRetry(int attemptNumber, qint64 backoffDelayMs, const QString& peerId,
                                  const QString& reason) {
    Json data = Json::object();
    data["peerId"] = peerId;
    data["attemptNumber"] = attemptNumber;
    data["backoffDelayMs"] = backoffDelayMs;
    data["reason"] = reason;
    data["event"] = "sync_retry";
    // The message names only the attempt and the peer; the delay and the reason are found in the
    // data.
    AppLogger::sync()->w(QStringLiteral("Sync retry attempt #") + QString::number(attemptNumber) +
                             QStringLiteral(" with ") + peerId,
                         data);
}

// Four qint64 values follow the peer in a row, so their order has to be checked by hand at each
// call. With 2048 bytes and 3 files the message ends in "2048 bytes, 3 files"; duration, chunks
// and throughput appear only in the data.
void EnhancedSyncLogger::logSyncComplete(const QString& peerId, qint64 totalBytes, qint64 durationMs,
                                         qint64 filesTransferred, qint64 totalChunks) {
    Json data = Json::object();
    data["peerId"] = peerId;
    data["totalBytes"] = totalBytes;
    data["durationMs"] = durationMs;
    data["filesTransferred"] = filesTransferred;
    data["totalChunks"] = totalChunks;
    data["retryCount"] = 0;
    data["throughputMbps"] = NetworkTrafficLogger::throughputMbps(totalBytes, durationMs);
    data["event"] = "sync_complete";
    AppLogger::sync()->i(QStringLiteral("Sync completed with ") + peerId + QStringLiteral(": ") +
                             QString::number(totalBytes) + QStringLiteral(" bytes, ") +
                             QString::number(filesTransferred) + QStringLiteral(" files"),
                         data);
}

void EnhancedSyncLogger::logSyncFailed(const QString& error, const QString& peerId,
                                       const std::optional<QString>& errorCode,
                                       const std::optional<qint64>& durationMs) {
    Json data = Json::object();
    data["peerId"] = peerId;
    data["error"] = error;
    data["errorCode"] = jsonOrNull(errorCode);
    data["durationMs"] = jsonOrNull(durationMs);
    // The amount moved before the failure is not passed in, so it is recorded as unknown instead
    // of as zero bytes.
    data["bytesTransferred"] = nullptr;
    data["event"] = "sync_failed";
    AppLogger::sync()->e(QStringLiteral("Sync failed with ") + peerId + QStringLiteral(": ") + error, data);
}

} // namespace tovrin
