#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// The events of one data transmission (sync batches, file transfers, project sharing), each with the
// same message and data keys wherever it is raised. Category network; never throws.
class NetworkTrafficLogger {
public:
    static void logTransmissionStart(const QString& connectionId, const QString& destination, qint64 expectedBytes);
    static void logChunkTransferred(qint64 chunkBytes, qint64 totalBytesSoFar, qint64 totalExpectedBytes);
    static void logTransmissionComplete(const QString& connectionId, qint64 durationMs, qint64 totalBytes);
    static void logTransmissionError(const QString& connectionId, const QString& error,
                                     const std::optional<QString>& errorCode = std::nullopt,
                                     const std::optional<qint64>& bytesTransferredSoFar = std::nullopt);

    // Megabits (2^20 bits) per second; 0.0 for a duration that is not positive.
    static double throughputMbps(qint64 bytes, qint64 durationMs);
    // done ÷ total × 100 with one decimal, "0.0" when the total is zero.
    static QString progressText(qint64 done, qint64 total);
};

} // namespace tovrin
