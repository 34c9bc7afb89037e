/*
 * Pair keys live in one hash under a string joined from project and peer, so both calls answer at
 * once from memory.
 */
#pragma once

#include "core/domain/services/sync/sync_session_key_store.h"

#include <QHash>
#include <QLatin1Char>

namespace tovrin::test {

// Pair keys held in memory, by project and peer.
class InMemorySessionKeyStore final : public SyncSessionKeyStore {
public:
    QCoro::Task<void> putKey(QString projectId, QString peerId, QByteArray key) override {
        // Project "p" and peer "q" give the entry "p|q"; putting the same pair again replaces its
        // key.
        keys.insert(projectId + QLatin1Char('|') + peerId, key);
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> getKey(QString projectId, QString peerId) override {
        const auto found = keys.find(projectId + QLatin1Char('|') + peerId);
        co_return found == keys.end() ? std::nullopt : std::optional<QByteArray>(*found);
    }
    QHash<QString, QByteArray> keys;
};

} // namespace tovrin::test
