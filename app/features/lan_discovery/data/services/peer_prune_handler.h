#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "core/util/date_time.h"

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class MdnsSaturationState;
class PeerTable;

// Ages silent peers: above 180 s without a sign of life an online (or error) peer is marked offline,
// above 600 s any peer is removed; syncing peers are left alone, and nothing is aged while the mDNS
// stack is stalled or settling, since then silence is this device's doing.
class PeerPruneHandler {
public:
    static constexpr qint64 kOfflineThresholdSeconds = 180;
    static constexpr qint64 kRemoveThresholdSeconds = 600;
    static constexpr qint64 kSkipLogIntervalSeconds = 60;
    static constexpr int kSettleSeconds = 60;

    PeerPruneHandler(PeerTable& peers, std::function<void()> notifyChanged, std::function<DateTime()> now,
                     std::shared_ptr<MdnsSaturationState> saturationState, std::shared_ptr<CategorizedLogger> log);

    // One pass; the number of peers removed.
    int pruneExpiredPeers();

private:
    PeerTable& m_peers;
    std::function<void()> m_notifyChanged;
    std::function<DateTime()> m_now;
    std::shared_ptr<MdnsSaturationState> m_saturationState;
    std::shared_ptr<CategorizedLogger> m_log;
    std::optional<DateTime> m_lastSkipLog;
};

} // namespace tovrin
