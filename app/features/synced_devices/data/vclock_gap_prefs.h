#pragma once

#include "core/domain/services/sync/vclock_gap_record.h"
#include "core/infrastructure/storage/preference_store.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

// The vector-clock gap record of one project and peer, kept as JSON text under
// "vclock_gap:<project>:<peer>".
class VclockGapPrefs {
public:
    explicit VclockGapPrefs(std::shared_ptr<PreferenceStore> preferences);

    // None when absent, or when the stored text cannot be read (logged as a warning each time; the text
    // stays until the next set or clear replaces it).
    std::optional<VclockGapRecord> getVclockGap(const QString& projectId, const QString& peerId) const;
    QCoro::Task<void> setVclockGap(QString projectId, QString peerId, VclockGapRecord record);
    QCoro::Task<void> clearVclockGap(QString projectId, QString peerId);

    // {"acknowledged": {origin: index}, "pendingBackfill": bool, "recordedAt": UTC ISO-8601 text}.
    static QString encode(const VclockGapRecord& record);
    // Raises FormatException when the text is not such a record.
    static VclockGapRecord decode(const QString& text);

private:
    std::shared_ptr<PreferenceStore> m_preferences;
};

} // namespace tovrin
