#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// One timed connect turned into a latency and a quality score between 0 and 1: a plain TCP connect, or
// a probe of a peer that must also say who it is.
class NetworkQualityService {
public:
    virtual ~NetworkQualityService() = default;

    // The connect time in whole milliseconds, or none when no connection was made. Never throws.
    virtual QCoro::Task<std::optional<qint64>> measureLatency(QString host, quint16 port) = 0;
    // The score of the connect time: 1.0 below 50 ms down to 0.1 at 500 ms or more, 0.0 without a
    // connection. Never throws.
    virtual QCoro::Task<double> measureQuality(QString host, quint16 port) = 0;
    // The score of a probe of a peer: the WebSocket server at host:port is opened (the time taken is
    // scored as above) and asked who it is; 0.0 unless it answers with `deviceId`. A bare TCP accept,
    // or an answer naming another device, is not the peer. Never throws.
    virtual QCoro::Task<double> measurePeerQuality(QString host, quint16 port, QString deviceId) = 0;
};

} // namespace tovrin
