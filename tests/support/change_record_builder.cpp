/*
 * Builds change records for tests and reads stored ones back. A builder starts from a complete
 * entry, its setters overwrite values in place and return the same builder, and the result leaves
 * either as the entry itself or, through changelogRow, as a table row. storeReceived writes such
 * entries to the database. The reading helpers all go through changeRecords, so they share its
 * local-index order.
 */
#include "support/change_record_builder.h"

#include "support/test_ids.h"

#include <gtest/gtest.h>

namespace tovrin::test {

// Two builders left at their defaults carry the same id, local index and hash, so records meant to
// be distinct need their own values.
ChangeRecordBuilder::ChangeRecordBuilder() {
    m_entry.id = ulid('c');
    m_entry.projectId = ulid('p');
    m_entry.userId = ulid('u');
    m_entry.originDeviceId = ulid('d');
    m_entry.actionType = ChangelogActionType::update;
    m_entry.objectType = QStringLiteral("nodes");
    m_entry.objectId = ulid('n');
    m_entry.localIndex = 1;
    m_entry.fieldName = QStringLiteral("name");
    m_entry.hash = QString(64, QLatin1Char('f'));
    m_entry.createdAt = DateTime::utc(2026, 3, 5, 9, 0, 0);
}

ChangeRecordBuilder& ChangeRecordBuilder::id(const QString& id) {
    m_entry.id = id;
    return *this;
}

ChangeRecordBuilder& ChangeRecordBuilder::project(const QString& projectId) {
    m_entry.projectId = projectId;
    return *this;
}

ChangeRecordBuilder& ChangeRecordBuilder::user(const QString& userId) {
    m_entry.userId = userId;
    return *this;
}

ChangeRecordBuilder& ChangeRecordBuilder::device(const QString& deviceId) {
    m_entry.originDeviceId = deviceId;
    return *this;
}

ChangeRecordBuilder& ChangeRecordBuilder::device(const QString& deviceId, qint64 localIndex) {
    m_entry.originDeviceId = deviceId;
    m_entry.localIndex = localIndex;
    return *this;
}

ChangeRecordBuilder& ChangeRecordBuilder::localIndex(qint64 localIndex) {
    m_entry.localIndex = localIndex;
    return *this;
}

ChangeRecordBuilder& ChangeRecordBuilder::action(ChangelogActionType action) {
    m_entry.actionType = action;
    return *this;
}

// Drops only the new value: one set through before() stays, and recordedValue gives that one for a
// deletion. A field() call after this would replace the "id" name and the empty value.
ChangeRecordBuilder& ChangeRecordBuilder::deletion() {
    m_entry.actionType = ChangelogActionType::deletion;
    m_entry.fieldName = QStringLiteral("id");
    m_entry.afterValue.reset();
    return *this;
}

ChangeRecordBuilder& ChangeRecordBuilder::object(const QString& objectType, const QString& objectId) {
    m_entry.objectType = objectType;
    m_entry.objectId = objectId;
    return *this;
}

ChangeRecordBuilder& ChangeRecordBuilder::field(const QString& fieldName, std::optional<QString> afterValue) {
    m_entry.fieldName = fieldName;
    m_entry.afterValue = std::move(afterValue);
    return *this;
}

ChangeRecordBuilder& ChangeRecordBuilder::before(std::optional<QString> beforeValue) {
    m_entry.beforeValue = std::move(beforeValue);
    return *this;
}

ChangeRecordBuilder& ChangeRecordBuilder::hash(const QString& hash) {
    m_entry.hash = hash;
    return *this;
}

ChangeRecordBuilder& ChangeRecordBuilder::at(const DateTime& createdAt) {
    m_entry.createdAt = createdAt;
    return *this;
}

ChangeRecordBuilder& ChangeRecordBuilder::receivedAt(const DateTime& receivedAt) {
    m_entry.receivedAt = receivedAt;
    return *this;
}

db::ChangelogsCompanion ChangeRecordBuilder::row() const {
    return changelogRow(m_entry);
}

db::ChangelogsCompanion changelogRow(const ChangelogEntry& entry) {
    return entry.toRow();
}

// A given receipt time replaces the entry's own; without one the entry's is kept. The result
// counts ignored records too: three handed over with one already held gives 3.
int storeReceived(db::Database& database, const QList<ChangelogEntry>& records, std::optional<DateTime> receivedAt) {
    for (const ChangelogEntry& entry : records) {
        db::ChangelogsCompanion record = changelogRow(entry);
        if (receivedAt) {
            record.receivedAt = receivedAt;
        }
        database.insert(record, db::InsertMode::insertOrIgnore);
    }
    return static_cast<int>(records.size());
}

std::vector<db::Changelog> changeRecords(db::Database& database, const QString& objectType) {
    const db::Where where = objectType.isEmpty() ? db::Where::all() : db::Where::eq("object_type", objectType);
    // Sorted by local index alone, whichever device made the record, so the sequences of two
    // devices come back interleaved.
    return database.select(database.changelogs(), where, QStringLiteral("local_index"));
}

QStringList recordedObjects(db::Database& database) {
    QStringList objects;
    QString last;
    for (const db::Changelog& record : changeRecords(database)) {
        // The object id is in the key but not in the output: with the same action and type,
        // records for A, A, B give two equal texts, and A, B, A gives three.
        const QString key =
            record.actionType + QLatin1Char(' ') + record.objectType + QLatin1Char(' ') + record.objectId;
        if (key != last) {
            objects << record.actionType + QLatin1Char(' ') + record.objectType;
            last = key;
        }
    }
    return objects;
}

QStringList recordedFields(db::Database& database, const QString& objectId) {
    QStringList names;
    for (const db::Changelog& record : changeRecords(database)) {
        if (record.objectId == objectId) {
            names << record.fieldName;
        }
    }
    return names;
}

// The first match in local-index order wins, so a later change to the same field is not seen. An
// empty result can also come from a record that holds no value; only a missing record adds the
// failure, and the test runs on after it.
std::optional<QString> recordedValue(db::Database& database, const QString& objectId, const QString& field) {
    for (const db::Changelog& record : changeRecords(database)) {
        if (record.objectId == objectId && record.fieldName == field) {
            return record.actionType == changelogActionText(ChangelogActionType::deletion) ? record.beforeValue
                                                                                           : record.afterValue;
        }
    }
    ADD_FAILURE() << "no record of " << field.toStdString();
    return std::nullopt;
}

} // namespace tovrin::test
