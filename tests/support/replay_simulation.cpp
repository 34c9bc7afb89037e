/*
 * Runs several simulated devices, each with its own database, through random edits and deliveries,
 * then compares their tables with the first device's. A local edit changes rows through the table
 * handlers and writes changelog records; simulate() queues those records for every other device
 * and hands them over in shuffled batches with repeats. All devices share one fake clock, and one
 * seeded generator makes every random choice, so an added, removed or moved draw changes the whole
 * run for a given seed. The queues must be drained before the tables are compared.
 */
#include "support/replay_simulation.h"

#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/changelog/changelog_hash_generator.h"
#include "core/shared/changelog/field_name.h"
#include "core/shared/changelog_replay/replay_tombstones.h"
#include "core/shared/changelog_replay/worker_changelog_replay_repository.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/in_memory_owner_user_id_storage.h"
#include "support/inline_isolate_runner.h"
#include "support/sequential_id_generator.h"
#include "support/test_ids.h"

#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace tovrin::test {

namespace {

// The fake clock starts here and the seeded rows carry this time, so those rows are equal on every
// device.
const DateTime kSimulationStart = DateTime::utc(2026, 3, 5, 10, 0, 0);

// Every entry's outcome, after the counts.
QString describeResult(const BatchReplayResult& result) {
    // Gives one line per batch, such as "<counts>; <id> applied; <id> skipped <reason>", which
    // lets the outcomes of two runs be compared as text.
    QStringList parts{result.toString()};
    for (const ReplayResult& entry : result.results) {
        QString part = replayResultChangelogId(entry);
        if (std::holds_alternative<ReplaySuccess>(entry)) {
            part += QStringLiteral(" applied");
        } else if (const auto* skipped = std::get_if<ReplaySkipped>(&entry)) {
            part += QStringLiteral(" skipped ") + skipReasonName(skipped->reason);
        } else {
            // std::get throws for any alternative other than ReplayFailed, so a new kind of result
            // needs its own branch above.
            part += QStringLiteral(" failed ") + std::get<ReplayFailed>(entry).error;
        }
        parts << part;
    }
    return parts.join(QStringLiteral("; "));
}

// The entry a local write hands to the handlers, which apply it as they apply a peer's.
ChangelogEntry localEntry(ChangelogActionType action, const QString& objectType, const QString& objectId,
                          const QString& field, std::optional<QString> value) {
    // Only the fields a handler is given here are set. The entry itself is not stored: the record
    // that travels to other devices is written separately by m_recorder.
    ChangelogEntry entry;
    entry.projectId = SimulatedDevice::kProject;
    entry.userId = SimulatedDevice::kUser;
    entry.actionType = action;
    entry.objectType = objectType;
    entry.objectId = objectId;
    entry.fieldName = field;
    entry.afterValue = std::move(value);
    return entry;
}

// Turns a failed handler result into an exception, so a broken local edit stops the run instead of
// showing up later as a difference between devices. A skipped result passes.
void require(const ReplayResult& result, const QString& what) {
    if (std::holds_alternative<ReplayFailed>(result)) {
        throw std::runtime_error((what + QStringLiteral(": ") + replayResultToString(result)).toStdString());
    }
}

// These are the tables that must end up equal on all devices. snapshot() sorts each by id, so a
// table added here needs an id column.
const QStringList kSnapshotTables = {
    QStringLiteral("users"),
    QStringLiteral("projects"),
    QStringLiteral("nodes"),
    QStringLiteral("relations"),
    QStringLiteral("general_datas"),
    QStringLiteral("maintenance_datas"),
    QStringLiteral("remarks"),
    QStringLiteral("performance_parameters"),
    QStringLiteral("performance_values"),
    QStringLiteral("events"),
    QStringLiteral("event_attachments"),
    QStringLiteral("media_datas"),
    QStringLiteral("images"),
    QStringLiteral("media_data_images"),
};

} // namespace

// The parameter world is moved from in the first initialisers, so the later ones must read
// m_world. The lambda given to m_engine captures this, so the object has to stay at one address;
// simulate() holds each device through a unique_ptr for its whole life.
SimulatedDevice::SimulatedDevice(int number, std::shared_ptr<FakeWallClock> world, const QString& databaseFile,
                                 bool onWorker)
    : m_deviceId(numberedId(QStringLiteral("D%1x").arg(number), 0)), m_world(std::move(world)),
      m_database(databaseFile.isEmpty() ? MigratedDatabase::kInMemory : databaseFile),
      m_hlc(std::make_shared<HlcClock>(m_world)),
      m_registry(m_database, std::make_shared<test::InMemoryOwnerUserIdStorage>(), m_world),
      m_engine(
          m_database, [this](const QString& type) { return m_registry.getHandler(type); },
          std::make_shared<IsolateChangelogBatchPreprocessor>(std::make_shared<InlineIsolateRunner>()), m_hlc),
      // Record ids of one device: its own prefix and a counter, so every device's ids differ.
      m_recorder(m_database, std::make_shared<SequentialIdGenerator>(QStringLiteral("R%1x").arg(number)), m_hlc,
                 std::make_shared<LocalIndexProvider>(m_database), std::make_shared<Sha256HashGenerator>()) {
    // The worker engine shares the fake clock and m_hlc with the rest of the device. Its database
    // pointer keeps nothing alive, so the engine must be gone before m_database is.
    if (onWorker) {
        // The database is this object's member: the repository gets a pointer that owns nothing.
        m_workerEngine = std::make_unique<WorkerChangelogReplayRepository>(
            std::shared_ptr<db::Database>(std::shared_ptr<void>(), &m_database),
            std::make_shared<test::InMemoryOwnerUserIdStorage>(), m_world, m_hlc);
    }
    // The project as sharing hands it to every device: its owner, the project and its main node.
    m_database.insert(db::UsersCompanion::insert(kUser, QStringLiteral("Ada"), QStringLiteral("ada"),
                                                 QStringLiteral("ada@example.org"), kSimulationStart,
                                                 kSimulationStart));
    // The seeded rows go straight into the tables, not through m_recorder, so they are not sent as
    // edits: every device starts with them already. The owner comes first because the project and
    // the node name it.
    m_database.insert(
        db::ProjectsCompanion::insert(kProject, QStringLiteral("Plant"), kUser, kSimulationStart, kSimulationStart));
    // Every other node hangs below this one, and edit() neither changes nor deletes it, so there
    // is a parent to pick at any time.
    m_database.insert(db::NodesCompanion::insert(kMainNode, kUser, kProject, QStringLiteral("Plant"),
                                                 QStringLiteral("main"), kSimulationStart, kSimulationStart));
}

// One counter serves all kinds, so a node and the relation made right after it take consecutive
// numbers. The first three characters of the device id go into the prefix to keep devices apart.
QString SimulatedDevice::newId(QChar kind) {
    return numberedId(QString(kind) + m_deviceId.left(3), ++m_idCounter);
}

// Reads only the first column of each row and keeps the order of the query. Callers that pick from
// the result sort by id, because the same random index must mean the same row in every run.
QStringList SimulatedDevice::ids(const QString& sql) {
    QStringList found;
    for (const db::SqlRow& row : m_database.customSelect(sql)) {
        found << row.entries().front().second.toText();
    }
    return found;
}

// The list must not be empty: the bounds are inclusive, so a size of 0 would ask for the invalid
// range 0 to -1. With three items the index is 0, 1 or 2.
QString SimulatedDevice::pick(std::mt19937& random, const QStringList& from) {
    return from.at(std::uniform_int_distribution<qsizetype>(0, from.size() - 1)(random));
}

// Creates the row through the handler that replay uses and records the insert in the same
// transaction, so the row and its record belong together. The object type must be one the registry
// has a handler for.
void SimulatedDevice::add(const QString& objectType, const QString& id, const FieldMap& fields) {
    m_database.transaction([&] {
        // The handler takes normalised field names and record text, while the recorder below gets
        // the fields as the caller named them.
        ReplayFields replayFields;
        for (const auto& [key, value] : fields) {
            replayFields.insert(normalizeChangelogFieldName(key), value.toRecordText());
        }
        const ChangelogEntry entry = localEntry(ChangelogActionType::add, objectType, id, QStringLiteral("id"), id);
        require(m_registry.getHandler(objectType)->createRow(entry, replayFields), QStringLiteral("local add"));
        m_recorder.recordInsert(ChangelogContext{kProject, kUser, m_deviceId}, id, objectType, fields);
    });
}

// Changes one field and records its old and new value. The row has to exist, which callers ensure
// by picking ids from the table just before.
void SimulatedDevice::update(const QString& objectType, const QString& id, const QString& field,
                             const FieldValue& value) {
    m_database.transaction([&] {
        BaseTableHandler* handler = m_registry.getHandler(objectType);
        // Read before updateField runs, because afterwards the old value is gone and the record
        // would show the new one on both sides.
        const std::optional<QString> before = handler->getFieldValue(id, normalizeChangelogFieldName(field));
        require(
            handler->updateField(localEntry(ChangelogActionType::update, objectType, id, field, value.toRecordText())),
            QStringLiteral("local update"));
        m_recorder.recordUpdate({{field, value}}, {{field, FieldValue(before)}},
                                ChangelogContext{kProject, kUser, m_deviceId}, id, objectType);
    });
}

// Writes one record for one row. Rows that depend on it get none from here, so edit() removes an
// event's attachments itself before the event.
void SimulatedDevice::remove(const QString& objectType, const QString& id) {
    m_database.transaction([&] {
        require(m_registry.getHandler(objectType)
                    ->deleteRow(
                        localEntry(ChangelogActionType::deletion, objectType, id, QStringLiteral("id"), std::nullopt)),
                QStringLiteral("local delete"));
        m_recorder.recordDelete(ChangelogContext{kProject, kUser, m_deviceId}, id, objectType,
                                {{QStringLiteral("id"), id}});
    });
}

void SimulatedDevice::deleteNode(const QString& id) {
    // As the tree's delete does: one delete record per relation and node of the subtree, then the
    // cascade, which removes the details without records of their own.
    m_database.transaction([&] {
        // Collected before anything is deleted, since the cascade removes the very rows that this
        // search has to find.
        const QList<ReplayTombstones::Object> subtree =
            ReplayTombstones(m_database).collect({QStringLiteral("nodes"), id});
        const ChangelogContext context{kProject, kUser, m_deviceId};
        // The outer loop puts all relation records before all node records, whatever order the
        // subtree was collected in.
        for (const QString& type : {QStringLiteral("relations"), QStringLiteral("nodes")}) {
            for (const ReplayTombstones::Object& object : subtree) {
                // An object without a row on this device gets no record. The check works only
                // while the rows are still there, so the handler's delete has to stay below the
                // loop.
                if (object.type == type && m_registry.getHandler(type)->rowExists(object.id)) {
                    m_recorder.recordDelete(context, object.id, type, {{QStringLiteral("id"), object.id}});
                }
            }
        }
        // One call for the top node is enough: the rest of the subtree goes with it.
        require(m_registry.getHandler(QStringLiteral("nodes"))
                    ->deleteRow(localEntry(ChangelogActionType::deletion, QStringLiteral("nodes"), id,
                                           QStringLiteral("id"), std::nullopt)),
                QStringLiteral("local delete"));
    });
}

// Makes one random edit, chosen by a roll from 0 to 99: 0-9 changes a node, 10-14 deletes one with
// its subtree, 15-27 adds a node, 28-69 adds details to a node, and 70-99 changes or deletes a
// detail. A choice with nothing to act on falls through to adding a node, so each call changes
// something.
void SimulatedDevice::edit(std::mt19937& random) {
    const QStringList nodes = ids(QStringLiteral("SELECT id FROM nodes ORDER BY id"));
    QStringList children = nodes;
    // The main node may receive details and child nodes, but must not be renamed or deleted.
    children.removeAll(kMainNode);
    // One time for the whole edit, so all rows it adds carry equal timestamps.
    const DateTime now = m_hlc->now();
    // Only a thousand values exist, so two edits can write the same one. Both this and the roll
    // are drawn on every path, before any choice that depends on them.
    const QString value = QStringLiteral("v%1").arg(std::uniform_int_distribution<int>(0, 999)(random));
    const int roll = std::uniform_int_distribution<int>(0, 99)(random);

    if (roll < 10 && !children.isEmpty()) {
        const QString node = pick(random, children);
        // An even roll changes the name and an odd one the description, so each has five of the
        // hundred rolls.
        update(QStringLiteral("nodes"), node, roll % 2 == 0 ? QStringLiteral("name") : QStringLiteral("description"),
               FieldValue(value));
        return;
    }
    if (roll < 15 && !children.isEmpty()) {
        deleteNode(pick(random, children));
        return;
    }
    // The lower bound leaves rolls 15 to 27 to the new node at the end.
    if (roll < 70 && !nodes.isEmpty() && roll >= 28) {
        const QString node = pick(random, nodes);
        // The range 28 to 69 holds 42 rolls, so each of the six kinds gets exactly seven. Roll 30
        // gives kind 0, roll 31 kind 1.
        const int kind = roll % 6;
        if (kind == 0) {
            add(QStringLiteral("general_data"), newId(QLatin1Char('g')),
                {{QStringLiteral("nodeId"), node},
                 {QStringLiteral("key"), QStringLiteral("k") + value},
                 {QStringLiteral("value"), value},
                 {QStringLiteral("sortOrder"), roll},
                 {QStringLiteral("userId"), kUser},
                 {QStringLiteral("createdAt"), now},
                 {QStringLiteral("updatedAt"), now}});
        } else if (kind == 1) {
            add(QStringLiteral("remark"), newId(QLatin1Char('r')),
                {{QStringLiteral("nodeId"), node},
                 {QStringLiteral("remark"), value},
                 {QStringLiteral("userId"), kUser},
                 {QStringLiteral("createdAt"), now}});
        } else if (kind == 2) {
            // The event's id is needed by the attachment below. Each add is a transaction with a
            // record of its own, so another device may receive the two in different batches, or
            // the attachment first.
            const QString event = newId(QLatin1Char('e'));
            add(QStringLiteral("event"), event,
                {{QStringLiteral("nodeId"), node},
                 {QStringLiteral("title"), value},
                 {QStringLiteral("description"), QStringLiteral("d") + value},
                 {QStringLiteral("tags"), QString()},
                 {QStringLiteral("userId"), kUser},
                 {QStringLiteral("createdAt"), now},
                 {QStringLiteral("updatedAt"), now}});
            add(QStringLiteral("event_attachment"), newId(QLatin1Char('a')),
                {{QStringLiteral("eventId"), event},
                 {QStringLiteral("type"), QStringLiteral("pdf")},
                 {QStringLiteral("filePath"), QStringLiteral("attachments/") + value + QStringLiteral(".pdf")},
                 {QStringLiteral("fileName"), value + QStringLiteral(".pdf")},
                 {QStringLiteral("fileSize"), roll},
                 {QStringLiteral("createdAt"), now}});
        } else if (kind == 3) {
            // Three records come from this kind. The link is added last because it names both the
            // media data and the image, which must exist locally by then.
            const QString media = newId(QLatin1Char('m'));
            const QString image = newId(QLatin1Char('i'));
            add(QStringLiteral("media_data"), media,
                {{QStringLiteral("nodeId"), node},
                 {QStringLiteral("name"), QStringLiteral("Photos")},
                 {QStringLiteral("userId"), kUser},
                 {QStringLiteral("createdAt"), now},
                 {QStringLiteral("updatedAt"), now}});
            // No globalPath is given here; a later edit of the image sets it.
            add(QStringLiteral("image"), image,
                {{QStringLiteral("localPath"), QStringLiteral("images/") + image + QStringLiteral(".jpg")},
                 {QStringLiteral("createdAt"), now},
                 {QStringLiteral("updatedAt"), now}});
            add(QStringLiteral("media_data_image"), newId(QLatin1Char('j')),
                {{QStringLiteral("mediaDataId"), media}, {QStringLiteral("imageId"), image}});
        } else if (kind == 4) {
            // The value added next names both this parameter and the node, so a node's delete
            // reaches it by two routes.
            const QString parameter = newId(QLatin1Char('q'));
            add(QStringLiteral("performance_parameter"), parameter,
                {{QStringLiteral("nodeId"), node},
                 {QStringLiteral("name"), QStringLiteral("Flow")},
                 {QStringLiteral("sortOrder"), 1},
                 {QStringLiteral("userId"), kUser},
                 {QStringLiteral("createdAt"), now},
                 {QStringLiteral("updatedAt"), now}});
            add(QStringLiteral("performance_value"), newId(QLatin1Char('w')),
                {{QStringLiteral("parameterId"), parameter},
                 {QStringLiteral("nodeId"), node},
                 {QStringLiteral("value"), value},
                 {QStringLiteral("userId"), kUser},
                 {QStringLiteral("createdAt"), now}});
        } else {
            add(QStringLiteral("maintenance_data"), newId(QLatin1Char('x')),
                {{QStringLiteral("nodeId"), node},
                 {QStringLiteral("key"), QStringLiteral("interval")},
                 {QStringLiteral("value"), value},
                 {QStringLiteral("userId"), kUser},
                 {QStringLiteral("createdAt"), now},
                 {QStringLiteral("updatedAt"), now}});
        }
        return;
    }
    if (roll >= 70) {
        // The registry knows an object by its type name, the SQL query needs the table name, and
        // the two differ: "remark" lives in "remarks".
        struct Editable {
            const char* type;
            const char* table;
            const char* field;
        };
        // Types left out, such as maintenance_data and performance_parameter, are added by edit()
        // but not changed by it afterwards; they go when their node is deleted.
        static const Editable kEditable[] = {
            {"general_data", "general_datas", "value"},
            {"remark", "remarks", "remark"},
            {"event", "events", "title"},
            {"performance_value", "performance_values", "value"},
            {"media_data", "media_datas", "name"},
            {"image", "images", "globalPath"},
        };
        // The upper bound 5 is the last index of kEditable and must grow with it, or a new entry
        // would not be picked.
        const Editable& target = kEditable[std::uniform_int_distribution<int>(0, 5)(random)];
        const QStringList rows =
            ids(QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(QString::fromLatin1(target.table)));
        // With no row of the chosen type on this device, control falls through to adding a node.
        if (!rows.isEmpty()) {
            const QString row = pick(random, rows);
            const QString type = QString::fromLatin1(target.type);
            // Rolls 92 to 99 delete, except for images and media data, which are updated instead.
            // Roll 95 removes a remark but gives an image a new globalPath.
            if (roll >= 92 && type != QLatin1String("image") && type != QLatin1String("media_data")) {
                if (type == QLatin1String("event")) {
                    // As the event's delete does: its attachments first, each with its own record.
                    for (const QString& attachment :
                         ids(QStringLiteral("SELECT id FROM event_attachments WHERE event_id = '%1'").arg(row))) {
                        // ids() has read the complete list before the first removal, so deleting
                        // does not disturb the query. An event is created with a single
                        // attachment, so the query needs no sorting.
                        remove(QStringLiteral("event_attachment"), attachment);
                    }
                }
                remove(type, row);
            } else {
                // An image's field holds a path, so its value gets a folder in front: v12 becomes
                // images/v12.
                update(type, row, QString::fromLatin1(target.field),
                       type == QLatin1String("image") ? FieldValue(QStringLiteral("images/") + value)
                                                      : FieldValue(value));
            }
            return;
        }
    }
    // A new node under any node this device holds, with the relation that hangs it there.
    const QString parent = pick(random, nodes);
    // The node is added before its relation, which names it as target. Each new node gets exactly
    // one such relation, which keeps the nodes a tree.
    const QString node = newId(QLatin1Char('n'));
    add(QStringLiteral("nodes"), node,
        {{QStringLiteral("id"), node},
         {QStringLiteral("name"), QStringLiteral("N") + value},
         {QStringLiteral("userId"), kUser},
         {QStringLiteral("projectId"), kProject},
         {QStringLiteral("type"), QStringLiteral("item")},
         {QStringLiteral("description"), FieldValue()},
         {QStringLiteral("createdAt"), now},
         {QStringLiteral("updatedAt"), now}});
    const QString relation = newId(QLatin1Char('l'));
    add(QStringLiteral("relations"), relation,
        {{QStringLiteral("id"), relation},
         {QStringLiteral("userId"), kUser},
         {QStringLiteral("projectId"), kProject},
         {QStringLiteral("sourceId"), parent},
         {QStringLiteral("targetId"), node},
         {QStringLiteral("createdAt"), now},
         {QStringLiteral("updatedAt"), now}});
}

// Returns the records this device made since the last call. If indexes up to 3 were taken, the
// next call starts at 4. Records of other origins are left out, so devices do not pass on what
// they received and simulate() must send each record to everyone.
QList<ChangelogEntry> SimulatedDevice::takeNewRecords() {
    QList<ChangelogEntry> records;
    for (const db::Changelog& row : m_database.select(
             m_database.changelogs(),
             db::Where::raw(QStringLiteral("origin_device_id = ? AND local_index > ?"), {m_deviceId, m_takenUpTo}),
             QStringLiteral("local_index"))) {
        records << ChangelogEntry::fromRow(row);
        // Moves the mark forward so that a record is handed out once; simulate() queues it for all
        // receivers at that moment.
        m_takenUpTo = std::max(m_takenUpTo, row.localIndex);
    }
    return records;
}

// Replays a batch that may hold repeats. Of several copies with one id the first is kept. With
// skipStored, records already in the changelog are dropped here; without it the engine gets them
// again and has to cope with them itself.
BatchReplayResult SimulatedDevice::receive(const QList<ChangelogEntry>& batch, bool skipStored) {
    QList<ChangelogEntry> candidates;
    QSet<QString> seen;
    for (const ChangelogEntry& entry : batch) {
        if (seen.contains(entry.id)) {
            continue;
        }
        seen.insert(entry.id);
        if (skipStored && m_database.exists(m_database.changelogs(), entry.id)) {
            continue;
        }
        candidates << entry;
    }
    // Everything was a repeat or already stored, so the engine is not called and the clock stays
    // as it was.
    if (candidates.isEmpty()) {
        return BatchReplayResult();
    }
    // Read once before the replay and captured by value, so all records stored from this batch get
    // the same time of arrival and the callback does not touch the clock.
    const DateTime receivedAt = m_world->now();
    // The rest of the method is the same for both engines, so a run on worker engines can be
    // checked against an ordinary one.
    ChangelogReplayRepository& engine = m_workerEngine ? *m_workerEngine : m_engine;
    BatchReplayResult result = await(engine.applyBatchAndPersist(
        candidates, kProject, [receivedAt](db::Database& database, const QList<ChangelogEntry>& stored) {
            // Stores through the database passed to the callback, not m_database, because the
            // engine decides which connection the batch is written on.
            return storeReceived(database, stored, receivedAt);
        }));
    qint64 newest = 0;
    for (const ChangelogEntry& entry : candidates) {
        newest = std::max(newest, entry.createdAt.millisecondsSinceEpoch());
    }
    // Done after the replay, with the latest creation time in the batch, so this device's later
    // edits are stamped with knowledge of what it has seen. Entries created at 1000 and 1500 ms
    // give 1500.
    m_hlc->merge(newest);
    return result;
}

// Turns each row into text such as "id=...|name=...", so tables can be compared as lists. SELECT *
// takes in every column, so timestamps must agree between devices as well, and a column added to
// the schema is compared without a change here.
QMap<QString, QStringList> SimulatedDevice::snapshot() {
    QMap<QString, QStringList> tables;
    for (const QString& table : kSnapshotTables) {
        QStringList rows;
        for (const db::SqlRow& row :
             m_database.customSelect(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" ORDER BY id"))) {
            QStringList columns;
            for (const auto& [column, value] : row.entries()) {
                if (column == QLatin1String("added_at")) {
                    continue; // when the project reached this device
                }
                columns << column + QLatin1Char('=') + value.toDebugString();
            }
            rows << columns.join(QLatin1Char('|'));
        }
        tables.insert(table, rows);
    }
    return tables;
}

// Needs at least one device, because the choice of an editor and the reference snapshot both count
// on it. With exactly one, no queue ever fills and every step is an edit.
SimulationOutcome simulate(const SimulationOptions& options) {
    SimulationOutcome outcome;
    std::mt19937 random(options.seed);
    // All devices read this one clock, so their wall clocks agree; differences come only from what
    // each has received and when.
    auto world = std::make_shared<FakeWallClock>(kSimulationStart);
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    for (int d = 0; d < options.devices; ++d) {
        const QString file = options.workerFolder.isEmpty()
                                 ? QString()
                                 : options.workerFolder + QStringLiteral("/device%1.sqlite").arg(d + 1);
        // A device with a file runs its replay on the worker engine, one without a file stays in
        // memory. Indexes start at 0 but device numbers at 1, so device 0 uses device1.sqlite.
        devices.push_back(std::make_unique<SimulatedDevice>(d + 1, world, file, !file.isEmpty()));
    }
    const int n = options.devices;
    // Per ordered pair of devices: what the sender made and has not delivered yet, and what it has.
    std::vector<QList<ChangelogEntry>> pending(static_cast<std::size_t>(n * n));
    // The slot for a pair is from * n + to, so the receiver is slot % n. With three devices, 1 to
    // 2 is slot 5, and 5 % 3 is 2. Slots from a device to itself stay empty.
    std::vector<QList<ChangelogEntry>> delivered(static_cast<std::size_t>(n * n));
    // Draws from 0 to 99, so chance(25) holds for 0 to 24. It uses up a draw whatever the answer.
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    // Queues a device's new records for every other device. outcome.records counts each record
    // once, not once per receiver.
    auto collect = [&](int from) {
        for (const ChangelogEntry& record : devices[static_cast<std::size_t>(from)]->takeNewRecords()) {
            ++outcome.records;
            for (int to = 0; to < n; ++to) {
                if (to != from) {
                    pending[static_cast<std::size_t>(from * n + to)] << record;
                }
            }
        }
    };
    // Hands one random batch to the receiver of a link. The link's queue must not be empty, or the
    // size range would run from 1 to 0; both callers pick from links that anyPending() has just
    // filled.
    auto deliver = [&](std::size_t link, int maxSize) {
        QList<ChangelogEntry>& queue = pending[link];
        const int size = std::uniform_int_distribution<int>(1, std::min<int>(maxSize, int(queue.size())))(random);
        QList<ChangelogEntry> batch;
        for (int k = 0; k < size; ++k) {
            // Mostly in the order made, sometimes from anywhere in the queue.
            const qsizetype at = chance(70) ? 0 : std::uniform_int_distribution<qsizetype>(0, queue.size() - 1)(random);
            // Taking an item shortens the queue, so the index range is worked out anew each time.
            // From a, b, c a batch of two may take a and then c, leaving b for later.
            batch << queue.takeAt(at);
        }
        QList<ChangelogEntry>& done = delivered[link];
        // Copied before repeats are mixed in, so that the list of delivered records gains each one
        // only once.
        const QList<ChangelogEntry> fresh = batch;
        // One batch in four, once something has been delivered, brings back one to three old
        // records. The same one may be drawn twice, which receive() has to sort out.
        if (!done.isEmpty() && chance(25)) {
            const int repeats = std::uniform_int_distribution<int>(1, 3)(random);
            for (int k = 0; k < repeats; ++k) {
                batch << done.at(std::uniform_int_distribution<qsizetype>(0, done.size() - 1)(random));
            }
        }
        // Breaks up the order within the batch as well, so a child row's record can stand before
        // its parent's.
        std::shuffle(batch.begin(), batch.end(), random);
        // Half the batches filter out stored records first and half leave repeats to the engine,
        // so both ways are exercised.
        outcome.results << describeResult(devices[link % static_cast<std::size_t>(n)]->receive(batch, chance(50)));
        // Added only after the delivery, so repeats are drawn from earlier batches and not from
        // the current one.
        done << fresh;
        ++outcome.batches;
    };
    // Refills the caller's list with the links that have something waiting, and tells whether
    // there are any.
    auto anyPending = [&](std::vector<std::size_t>& links) {
        links.clear();
        for (std::size_t link = 0; link < pending.size(); ++link) {
            if (!pending[link].isEmpty()) {
                links.push_back(link);
            }
        }
        return !links.empty();
    };

    std::vector<std::size_t> links;
    for (int step = 0; step < options.steps; ++step) {
        // The step can be 0 ms, so edits on different devices may fall on the same wall time and
        // their order has to be settled by other means.
        world->advance(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
        // When chance(50) holds, anyPending() is not called and links is out of date, but that
        // branch does not use it. The other branch is reached only just after a refill.
        if (chance(50) || !anyPending(links)) {
            const int device = std::uniform_int_distribution<int>(0, n - 1)(random);
            devices[static_cast<std::size_t>(device)]->edit(random);
            // Collected straight after the edit, so its records can be delivered from the next
            // step on.
            collect(device);
        } else {
            deliver(links[std::uniform_int_distribution<std::size_t>(0, links.size() - 1)(random)], 12);
        }
    }
    // Delivers what is left, in larger batches. No edits happen here and each round takes at least
    // one record, so the loop ends. Without it devices would differ merely because records were
    // still on their way.
    while (anyPending(links)) {
        world->advance(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
        deliver(links[std::uniform_int_distribution<std::size_t>(0, links.size() - 1)(random)], 40);
    }

    const QMap<QString, QStringList> reference = devices.front()->snapshot();
    outcome.firstDevice = reference;
    // Stops at the first device that differs, so the report describes one pair only.
    for (int d = 1; d < n && outcome.converged; ++d) {
        const QMap<QString, QStringList> other = devices[static_cast<std::size_t>(d)]->snapshot();
        for (auto it = reference.constBegin(); it != reference.constEnd(); ++it) {
            // value() returns a copy, and binding it to a const reference keeps that copy alive to
            // the end of the loop body.
            const QStringList& theirs = other.value(it.key());
            if (theirs == it.value()) {
                continue;
            }
            outcome.converged = false;
            // Only rows without an exact match on the other side are listed. A row that exists on
            // both but differs in one column shows up in both lists, once in each version.
            QStringList onlyFirst;
            QStringList onlyOther;
            for (const QString& row : it.value()) {
                if (!theirs.contains(row)) {
                    onlyFirst << row;
                }
            }
            for (const QString& row : theirs) {
                if (!it.value().contains(row)) {
                    onlyOther << row;
                }
            }
            outcome.difference = it.key() + QStringLiteral(": device 1 only [") + onlyFirst.join(QStringLiteral("; ")) +
                                 QStringLiteral("], device %1 only [").arg(d + 1) +
                                 onlyOther.join(QStringLiteral("; ")) + QLatin1Char(']');
            // Leaves the table loop after the first differing table in name order; the cleared
            // converged flag then ends the device loop.
            break;
        }
    }
    return outcome;
}

} // namespace tovrin::test
