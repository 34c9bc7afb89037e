#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// The events of a sync session, each with the same message and data keys wherever it is raised; the
// data ends with "event". Category sync; never throws.
class EnhancedSyncLogger {
public:
    static void logHandshakeStart(const QString& peerId, const QString& connectionType);
    static void logHandshakeComplete(const QString& peerId, qint64 roundTripTimeMs, const QString& protocolVersion,
                                     qint64 serverChangelogCount, qint64 clientChangelogCount);
    static void logHandshakeError(const QString& error, const QString& peerId,
                                  const std::optional<QString>& errorCode = std::nullopt);
    static void logPhaseChange(const QString& phase, qint64 processedItems, qint64 totalItems,
                               const std::optional<qint64>& estimatedRemainingMs = std::nullopt);
    static void logFileTransferred(const QString& fileId, qint64 fileSize, qint64 durationMs);
    static void logRetry(int attemptNumber, qint64 backoffDelayMs, const QString& peerId, const QString& reason);
    static void logSyncComplete(const QString& peerId, qint64 totalBytes, qint64 durationMs, qint64 filesTransferred,
                                qint64 totalChunks);
    static void logSyncFailed(const QString& error, const QString& peerId,
                              const std::optional<QString>& errorCode = std::nullopt,
                              const std::optional<qint64>& durationMs = std::nullopt);
};

} // namespace tovrin
