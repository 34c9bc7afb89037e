#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tovrin::db {

// The old-id to new-id map of one copy operation. The caller creates it empty, hands it to one copy
// and then reads mappedOldIds to find the copies (for example to record their change records).
class DuplicationContext {
public:
    DuplicationContext(std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock, QString userId);

    const QString& userId() const { return m_userId; }
    // One clock reading, for the time stamps of one inserted row.
    DateTime now() { return m_clock->now(); }

    // A fresh id that is not entered in the map.
    QString generateId() { return m_idGenerator->generate(); }
    // Enters each id that has no entry yet with a fresh new id; existing entries stay.
    void registerIds(const QStringList& oldIds);
    // The entry's new id, entering a fresh one first when there is none.
    QString getNewId(const QString& oldId);
    std::optional<QString> getMappedId(const QString& oldId) const;
    // The old ids with an entry, in the order they were entered.
    const QStringList& mappedOldIds() const { return m_order; }

private:
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    QString m_userId;
    QHash<QString, QString> m_map;
    QStringList m_order;
};

} // namespace tovrin::db
