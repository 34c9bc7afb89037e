#pragma once

#include "core/util/date_time.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <map>
#include <memory>

namespace tovrin {

class PreferenceStore;
class WallClock;

// Keeps a captured "sync_request" from being served again: a request dated further than kWindow from
// this device's physical time is refused, and so is one whose (peer, session id, time) was already
// admitted. Only requests whose signature was verified are remembered, and only while their time can
// still pass the window, so the memory is bounded by what paired peers send within it.
//
// With a preference store the memory outlives the program: each admission is saved (as a digest of the
// triple and its time) before the request is served, and a restart reads it back, so a request captured
// a minute ago is not served again merely because this device restarted since.
class SyncRequestFreshnessGuard {
public:
    static constexpr std::chrono::minutes kWindow{10};
    static constexpr qsizetype kMaxRemembered = 4096;
    // The preference key holding the remembered requests: "<digest>.<time in ms>" joined by ",".
    static constexpr const char* kPreferenceKey = "sync_admitted_requests";

    enum class Verdict {
        fresh,
        outsideWindow,
        replayed,
        // Too many requests within the window to remember another: refused rather than forgotten.
        memoryFull,
        // The memory could not be saved, so after a restart the request could be served again.
        memoryNotSaved,
    };

    // Without `preferences` the memory lasts as long as the guard.
    explicit SyncRequestFreshnessGuard(std::shared_ptr<const WallClock> wallClock,
                                       std::shared_ptr<PreferenceStore> preferences = nullptr);

    // Judges the request and, when it is fresh, remembers it.
    Verdict admit(const QString& peerDeviceId, const QString& sessionId, const DateTime& timestamp);

    static QString verdictName(Verdict verdict);

private:
    void forgetExpired(qint64 nowMs);
    void remember(const QString& key, qint64 atMs);
    void load();
    bool save() const;

    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<PreferenceStore> m_preferences;
    QHash<QString, qint64> m_seen;
    // Request time → key, to forget the oldest first.
    std::multimap<qint64, QString> m_byTime;
};

} // namespace tovrin
