/*
 * Maps each file id to the one owner receiving it, and compares owners by receiver address and
 * connection together, so the same connection text under two receivers stays distinct.
 */
#include "core/shared/sync_protocol/incoming_file_registry.h"

namespace tovrin {

bool IncomingFileRegistry::claim(const QString& fileId, const Owner& owner) {
    const auto found = m_owners.constFind(fileId);
    if (found != m_owners.constEnd()) {
        // Claims are not counted: a repeat by the same owner adds nothing, and a single release
        // frees the id.
        return *found == owner;
    }
    m_owners.insert(fileId, owner);
    return true;
}

void IncomingFileRegistry::release(const QString& fileId, const Owner& owner) {
    const auto found = m_owners.find(fileId);
    if (found != m_owners.end() && *found == owner) {
        m_owners.erase(found);
    }
}

void IncomingFileRegistry::releaseConnection(const void* receiver, const QString& connection) {
    // The hash is keyed by file id, so finding an owner's entries means visiting them all.
    m_owners.removeIf([&](const auto& entry) {
        return entry.value().receiver == receiver && entry.value().connection == connection;
    });
}

void IncomingFileRegistry::releaseReceiver(const void* receiver) {
    m_owners.removeIf([&](const auto& entry) { return entry.value().receiver == receiver; });
}

bool IncomingFileRegistry::isHeldBy(const QString& fileId, const Owner& owner) const {
    const auto found = m_owners.constFind(fileId);
    return found != m_owners.constEnd() && *found == owner;
}

} // namespace tovrin
