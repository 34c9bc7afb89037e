/*
 * Works without a timer: an entry past its window stays until the next arm sweeps it or a query
 * for that same id drops it.
 */
#include "features/lan_discovery/data/services/peer_probation.h"

#include <chrono>

namespace tovrin {

void PeerProbation::arm(const QString& id, DateTime at) {
    // Strictly greater, to match isOnProbation: at exactly 120 seconds both still keep the entry.
    m_since.removeIf([&](const QHash<QString, DateTime>::iterator entry) {
        return at.difference(entry.value()) > std::chrono::seconds(kProbationSeconds);
    });
    m_since.insert(id, at);
}

void PeerProbation::clear(const QString& id) {
    m_since.remove(id);
}

bool PeerProbation::isOnProbation(const QString& id, DateTime now) {
    const auto since = m_since.constFind(id);
    if (since == m_since.cend()) {
        return false;
    }
    if (now.difference(*since) <= std::chrono::seconds(kProbationSeconds)) {
        return true;
    }
    m_since.remove(id);
    return false;
}

} // namespace tovrin
