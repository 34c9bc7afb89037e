#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/changelog_replay/changelog_entry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tovrin::test {

// A change record for a test, as replay takes it or as a row of the changelogs table. By default
// every column holds a value a stored row accepts: an update of a node's name by device ulid('d')
// in project ulid('p') of user ulid('u'), local index 1, at 2026-03-05T09:00:00Z.
//
//   ChangeRecordBuilder().add().object("nodes", ulid('n')).field("name", "Pump").device(ulid('a'), 3).entry()
class ChangeRecordBuilder {
public:
    ChangeRecordBuilder();

    ChangeRecordBuilder& id(const QString& id);
    ChangeRecordBuilder& project(const QString& projectId);
    ChangeRecordBuilder& user(const QString& userId);
    // The device that made the record, and where it stands in that device's sequence.
    ChangeRecordBuilder& device(const QString& deviceId);
    ChangeRecordBuilder& device(const QString& deviceId, qint64 localIndex);
    ChangeRecordBuilder& localIndex(qint64 localIndex);

    ChangeRecordBuilder& action(ChangelogActionType action);
    ChangeRecordBuilder& add() { return action(ChangelogActionType::add); }
    ChangeRecordBuilder& update() { return action(ChangelogActionType::update); }
    // A delete record names the "id" field and carries no value.
    ChangeRecordBuilder& deletion();

    ChangeRecordBuilder& object(const QString& objectType, const QString& objectId);
    ChangeRecordBuilder& field(const QString& fieldName, std::optional<QString> afterValue);
    ChangeRecordBuilder& before(std::optional<QString> beforeValue);
    ChangeRecordBuilder& hash(const QString& hash);
    ChangeRecordBuilder& at(const DateTime& createdAt);
    ChangeRecordBuilder& receivedAt(const DateTime& receivedAt);

    const ChangelogEntry& entry() const { return m_entry; }
    db::ChangelogsCompanion row() const;

private:
    ChangelogEntry m_entry;
};

// The changelogs row of a record: every column of the entry, its receipt time when it has one.
db::ChangelogsCompanion changelogRow(const ChangelogEntry& entry);

// Stores the records a replay hands to its persist step as a sync session stores them: a record
// held already is kept as it is. Gives the number handed over, as the persist step answers.
int storeReceived(db::Database& database, const QList<ChangelogEntry>& records,
                  std::optional<DateTime> receivedAt = std::nullopt);

// Reading the stored change records back.

// Every stored change record, or those of one object type, in local-index order.
std::vector<db::Changelog> changeRecords(db::Database& database, const QString& objectType = QString());
// "<action> <object type>" per recorded object, in recording order: the records of one object made one
// after another count once.
QStringList recordedObjects(db::Database& database);
// The field names of one object's records, in recording order.
QStringList recordedFields(db::Database& database, const QString& objectId);
// The value a record of the object carries for the field: the new value, or the old one of a delete.
// Fails the test when there is no such record.
std::optional<QString> recordedValue(db::Database& database, const QString& objectId, const QString& field);

} // namespace tovrin::test
