#pragma once

#include "core/util/date_time.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <map>
#include <memory>

namespace tovrin {

class WallClock;

// Keeps a captured "sync_request" from being served again: a request dated further than kWindow from
// this device's physical time is refused, and so is one whose (peer, session id, time) was already
// admitted. Only requests whose signature was verified are remembered, and only while their time can
// still pass the window, so the memory is bounded by what paired peers send within it.
class SyncRequestFreshnessGuard {
public:
    static constexpr std::chrono::minutes kWindow{10};
    static constexpr qsizetype kMaxRemembered = 4096;

    enum class Verdict {
        fresh,
        outsideWindow,
        replayed,
        // Too many requests within the window to remember another: refused rather than forgotten.
        memoryFull,
    };

    explicit SyncRequestFreshnessGuard(std::shared_ptr<const WallClock> wallClock);

    // Judges the request and, when it is fresh, remembers it.
    Verdict admit(const QString& peerDeviceId, const QString& sessionId, const DateTime& timestamp);

    static QString verdictName(Verdict verdict);

private:
    void forgetExpired(qint64 nowMs);

    std::shared_ptr<const WallClock> m_wallClock;
    QHash<QString, qint64> m_seen;
    // Request time → key, to forget the oldest first.
    std::multimap<qint64, QString> m_byTime;
};

} // namespace tovrin
