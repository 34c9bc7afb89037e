#pragma once

#include "core/domain/entities/peer.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/date_time.h"

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

// Whether pins learned over WebSocket survive an announcement.
enum class WsPinOverrideDecision { preserve, releaseAuthoritative, releaseFallback };
// "_WsPinOverrideDecision.preserve", as the merge log lines name it.
QString toString(WsPinOverrideDecision decision);

// What peers said over WebSocket that outranks their announcements for a while: per peer, when its pins,
// and its counts with their project list, last came over WebSocket, and its announcement epoch then. An
// announcement with a higher epoch supersedes an override (which moves to that epoch); without two epochs
// to compare, an override holds for its time to live and is forgotten once that has passed. Main thread
// only.
class PeerOverrideStore {
public:
    static constexpr qint64 kPinOverrideTtlSeconds = 60;
    static constexpr qint64 kPinOverrideExtendedTtlSeconds = 300;
    static constexpr qint64 kPinOverrideFreshSeconds = 5;
    static constexpr qint64 kChangelogOverrideTtlSeconds = 60;

    // When the override was learned, and the peer's announcement epoch at that moment.
    struct OverrideCapture {
        DateTime at;
        std::optional<qint64> epoch;
        bool operator==(const OverrideCapture&) const = default;
    };

    explicit PeerOverrideStore(std::shared_ptr<CategorizedLogger> log);

    // A pin message (global or per project) came over WebSocket at `at`, when the peer's epoch was `epoch`.
    void recordPinOverride(const QString& id, DateTime at, std::optional<qint64> epoch);
    // Counts with their project list came over WebSocket at `at`, when the peer's epoch was `epoch`.
    void recordCountOverride(const QString& id, DateTime at, std::optional<qint64> epoch);
    // None when no such override is held for the device.
    std::optional<OverrideCapture> pinOverride(const QString& id) const;
    std::optional<OverrideCapture> countOverride(const QString& id) const;
    // Forgets both overrides of the device.
    void forget(const QString& id);

    // An announcement of a listed peer arrived at `now`: what becomes of the pins it learned over
    // WebSocket. A peer that said it pins nothing (`confirmedNull`), like an override under
    // kPinOverrideFreshSeconds old, keeps it for the extended time to live.
    WsPinOverrideDecision decidePins(const QString& id, const Peer& incoming, bool confirmedNull, DateTime now);
    // The same for counts and project list: whether the ones learned over WebSocket are kept.
    bool holdsCounts(const QString& id, const Peer& incoming, DateTime now);

private:
    static std::optional<OverrideCapture> capture(const QHash<QString, OverrideCapture>& captures, const QString& id);

    std::shared_ptr<CategorizedLogger> m_log;
    QHash<QString, OverrideCapture> m_pins;
    QHash<QString, OverrideCapture> m_counts;
};

} // namespace tovrin
