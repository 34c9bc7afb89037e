/*
 * Builds the log entries for the stages of a data transmission: start, chunk, completion and
 * error. Each function fills a JSON object, marks it with an "event" key and sends it to the
 * network logger, chunks at debug, errors as warnings, the rest as info. No state is kept between
 * calls, so the caller supplies the running totals and the order of events.
 */
#include "core/shared/logger/network_traffic_logger.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

void NetworkTrafficLogger::logTransmissionStart(const QString& connectionId, const QString& destination,
                                                qint64 expectedBytes) {
    Json data = Json::object();
    data["connectionId"] = connectionId;
    data["expectedBytes"] = expectedBytes;
    data["destination"] = destination;
    data["fileId"] = nullptr;
    data["event"] = "transmission_started";
    AppLogger::network()->i(QStringLiteral("Transmission started"), data);
}

void NetworkTrafficLogger::logChunkTransferred(qint64 chunkBytes, qint64 totalBytesSoFar, qint64 totalExpectedBytes) {
    Json data = Json::object();
    data["connectionId"] = "sync-batch";
    data["bytesTransferred"] = chunkBytes;
    data["latencyMs"] = 0;
    data["totalBytesSoFar"] = totalBytesSoFar;
    data["totalExpectedBytes"] = totalExpectedBytes;
    // progressText gives the bare number and the sign is added here: 512 of 2048 bytes is logged
    // as "25.0%".
    data["progress"] = progressText(totalBytesSoFar, totalExpectedBytes) + QStringLiteral("%");
    data["event"] = "transmission_chunk_sent";
    AppLogger::network()->d(QStringLiteral("Chunk transferred"), data);
}

void NetworkTrafficLogger::logTransmissionComplete(const QString& connectionId, qint64 durationMs, qint64 totalBytes) {
    Json data = Json::object();
    data["connectionId"] = connectionId;
    data["totalBytes"] = totalBytes;
    data["durationMs"] = durationMs;
    data["throughputMbps"] = throughputMbps(totalBytes, durationMs);
    data["retryCount"] = 0;
    data["packetLoss"] = 0.0;
    data["event"] = "transmission_complete";
    AppLogger::network()->i(QStringLiteral("Transmission completed"), data);
}

void NetworkTrafficLogger::logTransmissionError(const QString& connectionId, const QString& error,
                                                const std::optional<QString>& errorCode,
                                                const std::optional<qint64>& bytesTransferredSoFar) {
    Json data = Json::object();
    data["connectionId"] = connectionId;
    data["error"] = error;
    data["errorCode"] = jsonOrNull(errorCode);
    data["attempt"] = 1;
    // An unknown byte count is logged as 0, whereas a missing error code is logged as null.
    data["bytesTransferredSoFar"] = bytesTransferredSoFar.value_or(0);
    data["event"] = "transmission_error";
    AppLogger::network()->w(QStringLiteral("Transmission error"), data);
}

// For example, 1048576 bytes in 2000 ms are 8 megabits in 2 seconds, so 4.0. Converting to double
// first keeps the multiplication by 8 from overflowing and the divisions from dropping fractions.
double NetworkTrafficLogger::throughputMbps(qint64 bytes, qint64 durationMs) {
    if (durationMs <= 0) {
        return 0.0;
    }
    return static_cast<double>(bytes) * 8.0 / 1048576.0 / (static_cast<double>(durationMs) / 1000.0);
}

QString NetworkTrafficLogger::progressText(qint64 done, qint64 total) {
    // A zero total has no defined ratio; nothing is done of nothing.
    if (total == 0) {
        return QStringLiteral("0.0");
    }
    // The result is not capped: 1 of 3 gives "33.3", and 3 of 2 gives "150.0".
    return QString::number(static_cast<double>(done) / static_cast<double>(total) * 100.0, 'f', 1);
}

} // namespace tovrin
