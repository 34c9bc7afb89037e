/*
 * Hands out one shared key per node id from a process-wide table, creating it on first request.
 */
#include "features/graph/presentation/state/node_key_manager.h"

namespace tovrin {

NodeKeyManager& NodeKeyManager::instance() {
    static NodeKeyManager manager;
    return manager;
}

std::shared_ptr<NodeViewKey> NodeKeyManager::setKey(const QString& nodeId, std::shared_ptr<NodeViewKey> key) {
    // Replaces a key already stored for the id; whoever holds the old one keeps it, but lookups
    // return the new one.
    m_keys.insert(nodeId, key);
    return key;
}

std::shared_ptr<NodeViewKey> NodeKeyManager::keyFor(const QString& nodeId) const {
    return m_keys.value(nodeId);
}

std::shared_ptr<NodeViewKey> NodeKeyManager::keyOrNew(const QString& nodeId) {
    if (std::shared_ptr<NodeViewKey> key = keyFor(nodeId)) {
        return key;
    }
    return setKey(nodeId, std::make_shared<NodeViewKey>(nodeId));
}

} // namespace tovrin
