#pragma once

#include "core/infrastructure/database/database.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// What replay knows to be gone for good in a project, so that records arriving later never bring it back:
// objects whose delete record is stored (received or made here), and the rows that went with an owner,
// which are noted device-locally in replay_tombstones. A node takes with it its details, its child nodes
// (through the relations it is the source of) and the relations touching it; an event its attachments, a
// performance parameter its values, media data its links and their images, an image its links. Records of
// those may still arrive from a device that had not seen the delete yet; whatever the order, every device
// ends without them.
class ReplayTombstones {
public:
    struct Known {
        // Objects that are gone themselves: an add or update of one of them settles without a write.
        QSet<QString> gone;
        // Objects whose dependants are gone with them: deleted nodes and everything noted.
        QSet<QString> deadOwners;
    };

    // One object and the type of its table, as change records name them ("nodes", "event", …).
    struct Object {
        QString type;
        QString id;
        bool operator==(const Object&) const = default;
    };

    explicit ReplayTombstones(db::Database& database) : m_database(database) {}

    // One query over the stored deletes and the notes of the project, for the given ids.
    Known lookup(const QString& projectId, const QSet<QString>& ids);

    // The object and every stored row that goes with it, the object first. Nothing is changed.
    QList<Object> collect(const Object& root);
    // Notes the objects as gone in the project.
    void note(const QString& projectId, const QList<Object>& objects);
    // Notes a relation as gone together with the link it made (either end may be unknown yet): a node's
    // removal later still reaches the child this relation hung under it, also once the relation's row is
    // gone or was never made.
    void noteRelation(const QString& projectId, const QString& relationId, const std::optional<QString>& sourceId,
                      const std::optional<QString>& targetId);
    // Notes the objects as gone in the project and deletes whatever of them is still stored.
    void remove(const QString& projectId, const QList<Object>& objects);

    // The table of an object type, or none for a type without one.
    static const char* tableOf(const QString& objectType);
    // Whether rows go with an object of this type when it goes: nodes, events, performance parameters,
    // media data and images.
    static bool ownsRows(const QString& objectType);

private:
    db::Database& m_database;
};

} // namespace tovrin
