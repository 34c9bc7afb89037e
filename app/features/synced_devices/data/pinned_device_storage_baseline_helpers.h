#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/date_time.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

// Reads the three baseline times of a project and guards them against the future: a time more than
// 120 s after the clock's now is replaced by now when written and ignored when read, since a baseline
// in the future would hide every change record made until then.
class PinnedDeviceStorageBaselineHelpers {
public:
    static constexpr qint64 kFutureToleranceMs = 120'000;

    static constexpr const char* kProjectPrefix = "sync_last_synced_at_";
    static constexpr const char* kUiPrefix = "sync_last_ui_synced_at_";
    static constexpr const char* kPeerPrefix = "sync_last_synced_at_peer_";

    PinnedDeviceStorageBaselineHelpers(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<Clock> clock,
                                       std::shared_ptr<TaggedLogger> logger);

    // The ids are checked by the caller.
    static QString projectKey(const QString& projectId);
    static QString uiKey(const QString& projectId);
    static QString peerKey(const QString& projectId, const QString& peerId);

    std::optional<DateTime> readPeerBaseline(const QString& projectId, const QString& peerId) const;
    std::optional<DateTime> readProjectFloorBaseline(const QString& projectId) const;
    std::optional<DateTime> readUiBaseline(const QString& projectId) const;
    // The peer's baseline, else the project floor, else the UI baseline.
    std::optional<DateTime> resolveSyncBaseline(const QString& peerId, const QString& projectId) const;

    // The time to store: `time`, or now when it is future-dated.
    DateTime normalizeWriteBaseline(const DateTime& time, const QString& projectId, const QString& source,
                                    const std::optional<QString>& peerId) const;
    // The time read, or none when it is future-dated.
    std::optional<DateTime> sanitizeResolutionBaseline(const DateTime& time, const QString& projectId,
                                                       const QString& source,
                                                       const std::optional<QString>& peerId) const;
    // Who called the store, for log lines: the first frame of the call stack outside the store.
    static std::optional<QString> firstExternalFrame();

private:
    std::optional<DateTime> read(const QString& key, const QString& projectId, const QString& source,
                                 const std::optional<QString>& peerId) const;
    bool isFutureDated(const DateTime& time) const;

    std::shared_ptr<PreferenceStore> m_preferences;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_logger;
};

} // namespace tovrin
