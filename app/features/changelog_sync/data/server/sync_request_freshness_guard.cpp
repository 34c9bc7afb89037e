#include "features/changelog_sync/data/server/sync_request_freshness_guard.h"

#include "core/infrastructure/storage/preference_store.h"
#include "core/util/wall_clock.h"

#include <QCryptographicHash>

namespace tovrin {

namespace {

// A digest of the triple stands for it in memory and on disk: fixed in size whatever the ids hold.
QString freshnessDigestOf(const QString& peerDeviceId, const QString& sessionId, qint64 atMs) {
    // Lengths first, so that no choice of ids can make two different triples one text.
    const QString text = QStringLiteral("%1:%2|%3:%4|%5")
                             .arg(peerDeviceId.size())
                             .arg(peerDeviceId)
                             .arg(sessionId.size())
                             .arg(sessionId)
                             .arg(atMs);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

SyncRequestFreshnessGuard::SyncRequestFreshnessGuard(std::shared_ptr<const WallClock> wallClock,
                                                     std::shared_ptr<PreferenceStore> preferences)
    : m_wallClock(std::move(wallClock)), m_preferences(std::move(preferences)) {
    load();
}

SyncRequestFreshnessGuard::Verdict
SyncRequestFreshnessGuard::admit(const QString& peerDeviceId, const QString& sessionId, const DateTime& timestamp) {
    const qint64 nowMs = m_wallClock->nowMilliseconds();
    const qint64 atMs = timestamp.millisecondsSinceEpoch();
    const qint64 windowMs = std::chrono::milliseconds(kWindow).count();
    if (atMs < nowMs - windowMs || atMs > nowMs + windowMs) {
        return Verdict::outsideWindow;
    }
    forgetExpired(nowMs);
    const QString key = freshnessDigestOf(peerDeviceId, sessionId, atMs);
    if (m_seen.contains(key)) {
        return Verdict::replayed;
    }
    if (m_seen.size() >= kMaxRemembered) {
        return Verdict::memoryFull;
    }
    // Remembered here even when the save fails: this run refuses the replay either way.
    remember(key, atMs);
    return save() ? Verdict::fresh : Verdict::memoryNotSaved;
}

void SyncRequestFreshnessGuard::remember(const QString& key, qint64 atMs) {
    m_seen.insert(key, atMs);
    m_byTime.emplace(atMs, key);
}

void SyncRequestFreshnessGuard::load() {
    if (!m_preferences) {
        return;
    }
    const std::optional<QString> stored = m_preferences->getString(QString::fromLatin1(kPreferenceKey));
    if (!stored) {
        return;
    }
    // Whatever the file holds, only well-formed entries are taken, and no more than the memory keeps.
    const QStringList entries = stored->split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        if (m_seen.size() >= kMaxRemembered) {
            break;
        }
        const qsizetype dot = entry.lastIndexOf(QLatin1Char('.'));
        if (dot <= 0 || dot > 64) {
            continue;
        }
        bool ok = false;
        const qint64 atMs = entry.mid(dot + 1).toLongLong(&ok);
        const QString key = entry.left(dot);
        if (ok && !m_seen.contains(key)) {
            remember(key, atMs);
        }
    }
    forgetExpired(m_wallClock->nowMilliseconds());
}

bool SyncRequestFreshnessGuard::save() const {
    if (!m_preferences) {
        return true;
    }
    QStringList entries;
    entries.reserve(static_cast<qsizetype>(m_byTime.size()));
    for (const auto& [atMs, key] : m_byTime) {
        entries.append(key + QLatin1Char('.') + QString::number(atMs));
    }
    return m_preferences->setString(QString::fromLatin1(kPreferenceKey), entries.join(QLatin1Char(',')));
}

void SyncRequestFreshnessGuard::forgetExpired(qint64 nowMs) {
    // A remembered time older than the window can no longer pass it, so its replay is refused anyway.
    const qint64 oldestUseful = nowMs - std::chrono::milliseconds(kWindow).count();
    while (!m_byTime.empty() && m_byTime.begin()->first < oldestUseful) {
        m_seen.remove(m_byTime.begin()->second);
        m_byTime.erase(m_byTime.begin());
    }
}

QString SyncRequestFreshnessGuard::verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::fresh:
        return QStringLiteral("fresh");
    case Verdict::outsideWindow:
        return QStringLiteral("outside_time_window");
    case Verdict::replayed:
        return QStringLiteral("replayed");
    case Verdict::memoryFull:
        return QStringLiteral("replay_memory_full");
    case Verdict::memoryNotSaved:
        return QStringLiteral("replay_memory_not_saved");
    }
    return QStringLiteral("unknown");
}

} // namespace tovrin
