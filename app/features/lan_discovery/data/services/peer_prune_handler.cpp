// Placeholder bodies: ageing is being written.
#include "features/lan_discovery/data/services/peer_prune_handler.h"

#include "features/lan_discovery/data/services/peer_table.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"

namespace tovrin {

PeerPruneHandler::PeerPruneHandler(PeerTable& peers, std::function<void()> notifyChanged, std::function<DateTime()> now,
                                   std::shared_ptr<MdnsSaturationState> saturationState,
                                   std::shared_ptr<CategorizedLogger> log)
    : m_peers(peers), m_notifyChanged(std::move(notifyChanged)), m_now(std::move(now)),
      m_saturationState(std::move(saturationState)), m_log(std::move(log)) {}

int PeerPruneHandler::pruneExpiredPeers() {
    return 0;
}

} // namespace tovrin
