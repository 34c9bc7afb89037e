#pragma once

#include "core/util/date_time.h"
#include "core/util/json_fwd.h"
#include "features/changelog_sync/domain/entities/sync_vclock.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

class CategorizedLogger;

// A peer's "sync_request" as the server reads it, every key coerced or defaulted.
struct ParsedSyncRequest {
    std::optional<QString> lastAppliedHash;
    DateTime lastSyncedAt;
    std::optional<qint64> peerChangelogCount;
    std::optional<QString> peerDeviceId;
    std::optional<qint64> peerLogicalActionCount;
    // The requester's declared pin: a claim, weighed by the pairing gate.
    std::optional<QString> peerPinnedDeviceId;
    // 1 when the request had none, 0 when it was unusable.
    int peerSchemaVersion = 1;
    std::optional<QString> peerSessionId;
    std::optional<SyncVclock> peerVclock;
    QString projectId;
    QStringList requestedAttachmentIds;
    QStringList requestedImageIds;
    bool vclockBackfill = false;

    bool operator==(const ParsedSyncRequest&) const = default;
};

// Turns a request's payload into a ParsedSyncRequest. Lenient where older peers differ (a schema version
// sent as text or a real, numbers of either kind in the vector clock), strict about shape and size: a value
// of the wrong kind, a time that is not ISO-8601, a list or map past kMaxEntries or an id past 64
// characters is refused with one warning. Never throws; a refusal gets no answer.
class SyncRequestParser {
public:
    // Far above any real project's lists, low enough that a hostile request cannot make us hold much.
    static constexpr qsizetype kMaxEntries = 10000;
    static inline const QString kDeviceIdPattern = QStringLiteral("^[a-zA-Z0-9-]{8,64}$");

    static std::optional<ParsedSyncRequest> parse(const QString& clientId, const Json* payload, CategorizedLogger& log);
};

} // namespace tovrin
