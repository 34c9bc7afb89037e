/*
 * Declares an event as a value without setters: a change is made by filling Changes and taking the
 * new object from copyWith.
 */
#pragma once

#include "core/util/date_time.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// One dated event of a node with its tags, kept in the order the user gave them.
class Event {
public:
    // An unset field keeps the old value, while a set but empty one replaces it: an empty tag list
    // clears the tags. Id, user, node and creation time have no field here, so a copy keeps them.
    struct Changes {
        std::optional<QString> title;
        std::optional<QString> description;
        std::optional<QStringList> tags;
        std::optional<DateTime> updatedAt;
    };

    Event(QString id, QString userId, QString nodeId, QString title, QString description, QStringList tags,
          DateTime createdAt, DateTime updatedAt);

    const QString& id() const { return m_id; }
    const QString& userId() const { return m_userId; }
    const QString& nodeId() const { return m_nodeId; }
    const QString& title() const { return m_title; }
    const QString& description() const { return m_description; }
    const QStringList& tags() const { return m_tags; }
    const DateTime& createdAt() const { return m_createdAt; }
    const DateTime& updatedAt() const { return m_updatedAt; }

    Event copyWith(const Changes& changes) const;
    QString toString() const;

    // Compares every member, times and tag order included.
    bool operator==(const Event&) const = default;

private:
    QString m_id;
    QString m_userId;
    QString m_nodeId;
    QString m_title;
    QString m_description;
    QStringList m_tags;
    DateTime m_createdAt;
    DateTime m_updatedAt;
};

} // namespace tovrin
