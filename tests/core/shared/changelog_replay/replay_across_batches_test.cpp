/*
 * Feeds hand-made change records to the replay engine in several batches and checks which rows and
 * which per-record outcomes come out. Small builders turn a node, a field and a time into records,
 * and receive() runs one batch through the engine, waits for it, and lets the engine's callback
 * store the records it hands over. The next batch therefore meets the rows, tombstones and held
 * records that earlier ones left in the shared database. Tests that play several histories empty
 * those tables in between, since the histories reuse the same object ids.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/shared/changelog_replay/handlers/table_handler_registry.h"
#include "replay_handler_fixture.h"
#include "support/event_loop_helpers.h"
#include "support/inline_isolate_runner.h"

#include <functional>

namespace tovrin {
namespace {

using db::Where;
using test::ulid;

// One device receiving the records of a project in batches, with the real handlers; received batches are
// stored as a sync session stores them, so later batches see them as held records.
class ReplayAcrossBatchesTest : public test::ReplayHandlerFixture {
protected:
    static inline const QString kDeviceA = ulid('a');
    static inline const QString kDeviceB = ulid('b');
    static inline const QString kNode = ulid('n');
    // 09:00:10 UTC, the base time. Tests place records before or after one another by adding
    // seconds to it, so the order of times is independent of the order of arrival.
    static inline const DateTime kTen = DateTime::utc(2026, 3, 5, 9, 0, 10);

    // Declared before m_engine because the engine's lookup lambda reaches it through this: members
    // are built in declaration order and destroyed in reverse, so the registry outlives the
    // engine.
    TableHandlerRegistry m_registry{m_db, m_owner, m_clock};
    // The engine's HlcClock is built on the same m_clock the handlers get, so a test that dates
    // records relative to m_clock->now() uses the time base the engine works with.
    ChangelogReplayRepositoryImpl m_engine{
        m_db, [this](const QString& type) { return m_registry.getHandler(type); },
        std::make_shared<IsolateChangelogBatchPreprocessor>(std::make_shared<test::InlineIsolateRunner>()),
        std::make_shared<HlcClock>(m_clock)};
    // Numbers the records of one test, from 1. The number serves as record id and as the device's
    // local index, and both devices draw from the one counter: device A may hold 1 and 2 and
    // device B 3, so a device's indexes rise but may have gaps.
    int m_serial = 0;

    // The user goes in before the project because the project row refers to kUserId. Nodes are not
    // seeded here; they come into being through replayed records.
    void SetUp() override {
        m_db.insert(db::UsersCompanion::insert(kUserId, QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kStored, kStored));
        m_db.insert(db::ProjectsCompanion::insert(kProjectId, QStringLiteral("Plant"), kUserId, kStored, kStored));
    }

    // Builds one record for one field of one object. The order of calls sets ids and indexes while
    // the caller sets the time, so a record can be numbered early and still be received late.
    ChangelogEntry rec(ChangelogActionType action, const QString& objectType, const QString& objectId,
                       const QString& field, std::optional<QString> value, const DateTime& at,
                       const QString& device = kDeviceA) {
        ++m_serial;
        return test::ChangeRecordBuilder()
            .id(test::numberedId('c', m_serial))
            .project(kProjectId)
            .user(kUserId)
            .device(device, m_serial)
            .action(action)
            .object(objectType, objectId)
            .field(field, std::move(value))
            .at(at)
            .entry();
    }
    // A new row travels as one record per field, not as one record. The name comes first and the
    // type second, with neighbouring numbers and the same time; the split-add case below picks
    // them apart as adds[0] and adds[1].
    QList<ChangelogEntry> addNode(const QString& node, const QString& name, const DateTime& at,
                                  const QString& device = kDeviceA) {
        return {rec(ChangelogActionType::add, QStringLiteral("nodes"), node, QStringLiteral("name"), name, at, device),
                rec(ChangelogActionType::add, QStringLiteral("nodes"), node, QStringLiteral("type"),
                    QStringLiteral("item"), at, device)};
    }
    ChangelogEntry updateName(const QString& node, const QString& name, const DateTime& at,
                              const QString& device = kDeviceA) {
        return rec(ChangelogActionType::update, QStringLiteral("nodes"), node, QStringLiteral("name"), name, at,
                   device);
    }
    // A deletion concerns the whole row, so it names the field "id" and carries no value.
    ChangelogEntry deletion(const QString& objectType, const QString& object, const DateTime& at,
                            const QString& device = kDeviceA) {
        return rec(ChangelogActionType::deletion, objectType, object, QStringLiteral("id"), std::nullopt, at, device);
    }

    // Returns once the batch has been applied and stored. The engine chooses what the callback
    // gets: `stored` can be shorter than `batch`, as when a record of another project is refused,
    // and tests compare result.persisted with what they expect to be kept.
    BatchReplayResult receive(const QList<ChangelogEntry>& batch) {
        return test::await(m_engine.applyBatchAndPersist(
            batch, kProjectId, [&](db::Database& database, const QList<ChangelogEntry>& stored) {
                return test::storeReceived(database, stored, m_clock->now());
            }));
    }

    // Gives no value when the node is missing, so a comparison with an empty expectation checks
    // absence, while a node with a wrong name still shows that name in the failure.
    std::optional<QString> nameOf(const QString& node) {
        const auto row = m_db.selectSingleOrNull(m_db.nodes(), Where::eq("id", node));
        return row ? std::optional<QString>(row->name) : std::nullopt;
    }
    // The table name is put into the SQL text because SQL cannot bind an identifier as a
    // parameter; the id is bound. Callers pass literal table names.
    bool exists(const char* table, const QString& id) {
        return !m_db.customSelect(QStringLiteral("SELECT 1 FROM %1 WHERE id = ?").arg(QString::fromLatin1(table)), {id})
                    .empty();
    }
};

// Each case's batches arrive one after the other; the outcome must not depend on where they were cut.
TEST_F(ReplayAcrossBatchesTest, OutcomesDoNotDependOnHowRecordsAreCutIntoBatches) {
    // 09:00:10, 09:00:20 and 09:00:30. The names give the seconds of the clock time, not offsets
    // from kTen.
    const DateTime t10 = kTen;
    const DateTime t20 = kTen.add(std::chrono::seconds(10));
    const DateTime t30 = kTen.add(std::chrono::seconds(20));
    struct Case {
        const char* name;
        // A function, so the records are built when the case runs and their numbers follow the
        // order of the cases. It captures the times above by reference, which must live as long as
        // the list of cases.
        std::function<QList<QList<ChangelogEntry>>()> batches;
        std::optional<QString> expectedName; // none: the node must not exist
    };
    const std::vector<Case> cases{
        {"adds, then their delete",
         [&] {
             return QList<QList<ChangelogEntry>>{addNode(kNode, QStringLiteral("Pump"), t10),
                                                 {deletion(QStringLiteral("nodes"), kNode, t20)}};
         },
         std::nullopt},
        {"a delete, then adds made before it",
         [&] {
             return QList<QList<ChangelogEntry>>{{deletion(QStringLiteral("nodes"), kNode, t20)},
                                                 addNode(kNode, QStringLiteral("Pump"), t10)};
         },
         std::nullopt},
        {"a delete, then adds made after it",
         [&] {
             // The adds at 20 are newer than the delete at 10 and the node still stays away: a
             // deletion is final for its id and is not weighed against later times.
             return QList<QList<ChangelogEntry>>{{deletion(QStringLiteral("nodes"), kNode, t10)},
                                                 addNode(kNode, QStringLiteral("Pump"), t20)};
         },
         std::nullopt},
        {"a delete, then an update of the deleted row",
         [&] {
             // The same rule for an update: at 30 it is the newest record of the history, and from
             // another device, yet it must not bring the row back.
             return QList<QList<ChangelogEntry>>{addNode(kNode, QStringLiteral("Pump"), t10),
                                                 {deletion(QStringLiteral("nodes"), kNode, t20)},
                                                 {updateName(kNode, QStringLiteral("Valve"), t30, kDeviceB)}};
         },
         std::nullopt},
        {"an add split over two batches with a newer update in between",
         [&] {
             // The type arrives alone, then the new name from 20, then the add's name from 10. The
             // last arrival loses since 10 is older than 20, although it belongs to the add that
             // creates the node.
             const QList<ChangelogEntry> adds = addNode(kNode, QStringLiteral("Pump"), t10, kDeviceB);
             return QList<QList<ChangelogEntry>>{
                 {adds[1]}, {updateName(kNode, QStringLiteral("Valve"), t20, kDeviceA)}, {adds[0]}};
         },
         QStringLiteral("Valve")},
        {"an update before its add",
         [&] {
             // No node exists when the update arrives, so it cannot take effect at once. Once the
             // add creates the node, the held update from 20 must still beat the added name from
             // 10.
             return QList<QList<ChangelogEntry>>{{updateName(kNode, QStringLiteral("Valve"), t20)},
                                                 addNode(kNode, QStringLiteral("Pump"), t10, kDeviceB)};
         },
         QStringLiteral("Valve")},
        {"an older update before its add",
         [&] {
             // The counterpart with the times swapped: the held update is from 10 and the add from
             // 20, so the add's name stays. The time decides, not whether a record is an add or an
             // update.
             return QList<QList<ChangelogEntry>>{{updateName(kNode, QStringLiteral("Valve"), t10)},
                                                 addNode(kNode, QStringLiteral("Pump"), t20, kDeviceB)};
         },
         QStringLiteral("Pump")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share kNode, so leftovers would decide the next outcome. A tombstone from the
        // first four cases would keep the node away in the last three, and a held "Valve" from 20
        // or 30 could win in the last case, which expects "Pump". The user and the project remain.
        m_db.customStatement(QStringLiteral("DELETE FROM nodes"));
        m_db.customStatement(QStringLiteral("DELETE FROM changelogs"));
        m_db.customStatement(QStringLiteral("DELETE FROM applied_changelogs"));
        m_db.customStatement(QStringLiteral("DELETE FROM replay_tombstones"));
        for (const QList<ChangelogEntry>& batch : c.batches()) {
            const BatchReplayResult result = receive(batch);
            // Records without effect, such as adds under a deleted node, are not failures and are
            // stored as well: persisted must equal the full batch size, or a later batch would
            // lack a record it has to be compared with.
            EXPECT_EQ(result.failed, 0);
            EXPECT_EQ(result.persisted, batch.size());
        }
        EXPECT_EQ(nameOf(kNode), c.expectedName);
    }
}

TEST_F(ReplayAcrossBatchesTest, AnOlderAddNeverOverwritesANewerValue) {
    const QList<ChangelogEntry> adds = addNode(kNode, QStringLiteral("Pump"), kTen, kDeviceB);
    // Built before the update, so it has the lower number (3 against 4), as if made along with the
    // other adds, but it is received last.
    const ChangelogEntry late = rec(ChangelogActionType::add, QStringLiteral("nodes"), kNode,
                                    QStringLiteral("description"), QStringLiteral("old"), kTen, kDeviceB);
    receive(adds);
    receive({rec(ChangelogActionType::update, QStringLiteral("nodes"), kNode, QStringLiteral("description"),
                 QStringLiteral("new"), kTen.add(std::chrono::seconds(5)), kDeviceA)});
    const BatchReplayResult result = receive({late});
    // The held update is from 09:00:15 and this add from 09:00:10, so it is skipped as superseded.
    // std::get throws if the result is of another kind, which fails the test too.
    EXPECT_EQ(std::get<ReplaySkipped>(result.results.front()).reason, SkipReason::superseded);
    EXPECT_EQ(m_db.selectSingle(m_db.nodes(), Where::eq("id", kNode)).description, QStringLiteral("new"));
}

TEST_F(ReplayAcrossBatchesTest, AJoinRowWhoseEndsArriveInOtherBatchesIsCreatedWhenTheyDo) {
    const QString join = ulid('j');
    const QString media = ulid('m');
    const QString image = ulid('i');
    // Only one of the two ends is known after this batch, which is not enough for a row. The
    // record is skipped as rowNotFound but still stored, and that is what lets the second batch
    // complete the row. The object type is singular while the table name is plural.
    const BatchReplayResult first = receive({rec(ChangelogActionType::add, QStringLiteral("media_data_image"), join,
                                                 QStringLiteral("mediaDataId"), media, kTen)});
    EXPECT_EQ(std::get<ReplaySkipped>(first.results.front()).reason, SkipReason::rowNotFound);
    EXPECT_EQ(first.persisted, 1);
    EXPECT_FALSE(exists("media_data_images", join));
    receive({rec(ChangelogActionType::add, QStringLiteral("media_data_image"), join, QStringLiteral("imageId"), image,
                 kTen)});
    // The second batch carried just imageId, so mediaDataId can only have come from the record
    // held since the first batch.
    const db::MediaDataImage row = m_db.selectSingle(m_db.mediaDataImages(), Where::eq("id", join));
    EXPECT_EQ(row.mediaDataId, media);
    EXPECT_EQ(row.imageId, image);
}

TEST_F(ReplayAcrossBatchesTest, ARefusedForeignDeleteLeavesLaterUpdatesOfTheProjectAlone) {
    receive(addNode(kNode, QStringLiteral("Pump"), kTen));
    ChangelogEntry foreign = deletion(QStringLiteral("nodes"), kNode, kTen.add(std::chrono::seconds(1)), kDeviceB);
    // Changed after building, so the record names an existing node of this project but claims
    // another project than the one receive() passes to the engine.
    foreign.projectId = ulid('q');
    const BatchReplayResult result =
        receive({foreign, updateName(kNode, QStringLiteral("Valve"), kTen.add(std::chrono::seconds(2)), kDeviceB)});
    // Results stand in the order of the batch: the delete first, the update second. Had the
    // refused delete left a tombstone or removed the row, the update behind it could not succeed.
    EXPECT_TRUE(std::holds_alternative<ReplayFailed>(result.results[0]));
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(result.results[1]));
    EXPECT_EQ(nameOf(kNode), QStringLiteral("Valve"));
    EXPECT_EQ(result.persisted, 1); // the foreign record is not kept as one of this project's
}

TEST_F(ReplayAcrossBatchesTest, EntriesThatCanNeverApplyAreRefusedWithoutBlockingTheBatch) {
    QList<ChangelogEntry> batch = addNode(kNode, QStringLiteral("Pump"), kTen);
    // A type of 30 characters. No handler exists for it either, but the expected reason is
    // invalidEntry and not unknownObjectType, so the malformed type takes precedence.
    ChangelogEntry longType = rec(ChangelogActionType::add, QString(30, QLatin1Char('x')), ulid('x'),
                                  QStringLiteral("name"), QStringLiteral("?"), kTen);
    // The type is known here, but "yesterday" cannot be read as a time for createdAt, so waiting
    // for other records would not help.
    ChangelogEntry badTime = rec(ChangelogActionType::add, QStringLiteral("remark"), ulid('r'),
                                 QStringLiteral("createdAt"), QStringLiteral("yesterday"), kTen);
    ChangelogEntry unknownType = rec(ChangelogActionType::add, QStringLiteral("gadgets"), ulid('g'),
                                     QStringLiteral("name"), QStringLiteral("?"), kTen);
    batch << longType << badTime << unknownType;
    const BatchReplayResult result = receive(batch);
    // Five records: two adds of the node and three refused ones. The two adds give one success
    // together, and refusals are counted apart from failures. Stored are the two adds and the
    // unknown type, hence 3 below.
    EXPECT_EQ(result.total, 5);
    EXPECT_EQ(result.success, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.refused, 3);
    // The good entries and the record of an unknown type (a newer peer's) are stored; the others cannot be.
    EXPECT_EQ(result.persisted, 3);
    EXPECT_EQ(nameOf(kNode), QStringLiteral("Pump"));
    EXPECT_EQ(warningsWith(QStringLiteral("Replay: refused a change record that can never apply")), 3);
    for (const ReplayResult& r : result.results) {
        // Matched by record id rather than by position, so the check does not depend on the order
        // of results. Results of the two good adds pass through unchecked; the node's name above
        // covers them.
        if (replayResultChangelogId(r) == longType.id || replayResultChangelogId(r) == badTime.id) {
            EXPECT_EQ(std::get<ReplaySkipped>(r).reason, SkipReason::invalidEntry);
        } else if (replayResultChangelogId(r) == unknownType.id) {
            EXPECT_EQ(std::get<ReplaySkipped>(r).reason, SkipReason::unknownObjectType);
        }
    }
}

TEST_F(ReplayAcrossBatchesTest, ARecordDatedFarAheadOfThisClockLosesToCurrentChanges) {
    // Taken from the fixture's clock, on which the engine's clock is built. Dates such as kTen
    // would not do here, since what counts is the distance from the device's present time.
    const DateTime now = m_clock->now().toUtc();
    receive(addNode(kNode, QStringLiteral("Pump"), now));
    // A peer whose clock runs a day ahead: its change is stored but cannot hold the field.
    receive({updateName(kNode, QStringLiteral("Future"), now.add(std::chrono::hours(24)), kDeviceB)});
    EXPECT_EQ(nameOf(kNode), QStringLiteral("Pump")); // loses to the add, which is within the bound
    // "Later" is 25 hours ahead and "Future", held since the previous batch, 24 hours. By plain
    // time order either would beat "Valve" at 30 seconds ahead, yet both must lose to it.
    receive({updateName(kNode, QStringLiteral("Valve"), now.add(std::chrono::seconds(30)), kDeviceA),
             updateName(kNode, QStringLiteral("Later"), now.add(std::chrono::hours(25)), kDeviceB)});
    EXPECT_EQ(nameOf(kNode), QStringLiteral("Valve"));
    // Two batches brought records dated too far ahead, both from device B, and one warning is
    // expected in total, not one per record or batch.
    EXPECT_EQ(warningsWith(QStringLiteral("Replay: a peer's change records are dated ahead of this device's clock "
                                          "and lose to current changes")),
              1);
    // Within the bound, the later change wins as usual.
    receive({updateName(kNode, QStringLiteral("Soon"), now.add(std::chrono::minutes(9)), kDeviceB)});
    EXPECT_EQ(nameOf(kNode), QStringLiteral("Soon"));
}

// A peer that had not seen a node's delete kept adding under it; whatever arrives first, nothing of it stays.
TEST_F(ReplayAcrossBatchesTest, WhatAPeerAddedUnderADeletedNodeGoesWithIt) {
    const QString child = ulid('c');
    const QString relation = ulid('l');
    const QString remark = ulid('r');
    const DateTime t20 = kTen.add(std::chrono::seconds(10));
    const QList<ChangelogEntry> parent = addNode(kNode, QStringLiteral("Pump"), kTen);
    // Six records in a fixed order that the slices below rely on: 0 and 1 are the child's name and
    // type, 2 and 3 the relation's sourceId and targetId, 4 and 5 the remark's nodeId and text.
    // The relation links the deleted node to the child and the remark hangs on the child, so the
    // removal has to reach through two levels.
    const QList<ChangelogEntry> under = [&] {
        QList<ChangelogEntry> records = addNode(child, QStringLiteral("Seal"), t20, kDeviceB);
        for (const auto& [field, value] : {std::pair{"sourceId", kNode}, std::pair{"targetId", child}}) {
            records << rec(ChangelogActionType::add, QStringLiteral("relations"), relation, QLatin1String(field), value,
                           t20, kDeviceB);
        }
        records << rec(ChangelogActionType::add, QStringLiteral("remark"), remark, QStringLiteral("nodeId"), child, t20,
                       kDeviceB)
                << rec(ChangelogActionType::add, QStringLiteral("remark"), remark, QStringLiteral("remark"),
                       QStringLiteral("worn"), t20, kDeviceB);
        return records;
    }();
    // At 09:00:15, between the parent's add at 10 and the additions at 20. The additions are newer
    // than the delete and must go nevertheless.
    const ChangelogEntry removal = deletion(QStringLiteral("nodes"), kNode, kTen.add(std::chrono::seconds(5)));
    // mid(0, 3) ends after the relation's sourceId, so the delete falls between the two ends of
    // the relation. mid(2) sends relation and remark ahead of the child they refer to, which
    // follows as mid(0, 2).
    const std::vector<std::pair<const char*, QList<QList<ChangelogEntry>>>> orders{
        {"delete first", {parent, {removal}, under}},
        {"additions first", {parent, under, {removal}}},
        {"additions split around the delete", {parent, under.mid(0, 3), {removal}, under.mid(3)}},
        {"relation before the child", {parent, {removal}, under.mid(2), under.mid(0, 2)}},
        // The deleting device also deletes the relation; arriving first, it must not cut the child loose.
        {"the relation's delete before the node's",
         {parent,
          under,
          {deletion(QStringLiteral("relations"), relation, kTen.add(std::chrono::seconds(5)))},
          {removal}}},
        {"the relation's delete before its add",
         {parent,
          {deletion(QStringLiteral("relations"), relation, kTen.add(std::chrono::seconds(5)))},
          under,
          {removal}}},
    };
    for (const auto& [name, batches] : orders) {
        SCOPED_TRACE(name);
        // The parent, the additions and the removal are built once and sent again in each order
        // with the same record ids. Without emptying the record tables they would already be held
        // from the previous order, and the old tombstones would decide the outcome.
        for (const char* table :
             {"nodes", "relations", "remarks", "changelogs", "applied_changelogs", "replay_tombstones"}) {
            m_db.customStatement(QStringLiteral("DELETE FROM ") + QLatin1String(table));
        }
        for (const QList<ChangelogEntry>& batch : batches) {
            // Checks just that nothing fails. Whether a record is applied or skipped on the way
            // may differ between the orders; the end state may not.
            EXPECT_EQ(receive(batch).failed, 0);
        }
        EXPECT_FALSE(exists("nodes", kNode));
        EXPECT_FALSE(exists("nodes", child));
        EXPECT_FALSE(exists("relations", relation));
        EXPECT_FALSE(exists("remarks", remark));
    }
}

} // namespace
} // namespace tovrin
