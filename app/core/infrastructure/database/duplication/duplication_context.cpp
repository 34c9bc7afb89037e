/*
 * Hands out one new id per old id and remembers the pairing, so that rows copied later can point
 * at the copies of the rows they referred to.
 */
#include "core/infrastructure/database/duplication/duplication_context.h"

namespace tovrin::db {

DuplicationContext::DuplicationContext(std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock,
                                       QString userId)
    : m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)), m_userId(std::move(userId)) {}

void DuplicationContext::registerIds(const QStringList& oldIds) {
    for (const QString& oldId : oldIds) {
        getNewId(oldId);
    }
}

QString DuplicationContext::getNewId(const QString& oldId) {
    const auto found = m_map.constFind(oldId);
    if (found != m_map.constEnd()) {
        return *found;
    }
    const QString newId = m_idGenerator->generate();
    m_map.insert(oldId, newId);
    // Reached only for an id the map did not have, so m_order holds each old id once even when
    // registerIds gets duplicates.
    m_order << oldId;
    return newId;
}

std::optional<QString> DuplicationContext::getMappedId(const QString& oldId) const {
    const auto found = m_map.constFind(oldId);
    return found == m_map.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

} // namespace tovrin::db
