#pragma once

#include "core/infrastructure/storage/preference_store.h"
#include "core/util/date_time.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

// When a peer last completed a sync with this device for a project: UTC milliseconds under
// "peer_last_contact:<project>:<peer>". Only ever overwritten.
class PeerContactPrefs {
public:
    explicit PeerContactPrefs(std::shared_ptr<PreferenceStore> preferences);

    std::optional<DateTime> getPeerLastContactAt(const QString& projectId, const QString& peerId) const;
    QCoro::Task<void> setPeerLastContactAt(QString projectId, QString peerId, DateTime time);

private:
    std::shared_ptr<PreferenceStore> m_preferences;
};

} // namespace tovrin
