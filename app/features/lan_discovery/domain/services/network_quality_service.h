#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// One timed TCP connect turned into a latency and a quality score between 0 and 1.
class NetworkQualityService {
public:
    virtual ~NetworkQualityService() = default;

    // The connect time in whole milliseconds, or none when no connection was made. Never throws.
    virtual QCoro::Task<std::optional<qint64>> measureLatency(QString host, quint16 port) = 0;
    // The score of the connect time: 1.0 below 50 ms down to 0.1 at 500 ms or more, 0.0 without a
    // connection. Never throws.
    virtual QCoro::Task<double> measureQuality(QString host, quint16 port) = 0;
};

} // namespace tovrin
