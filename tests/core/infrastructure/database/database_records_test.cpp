/*
 * Exercises the typed record layer on a migrated database. Companions carry slots that are either
 * absent or hold a value; insert, update, upsert and insertMany check the slots, turn the present
 * ones into SQL, and select maps rows back to plain row types. The fixture gives each of its tests
 * a database of its own, so ids such as ulid('a') can be reused between tests. Table updates and
 * watched queries are delivered through the event loop after a commit, which is why those tests
 * drain it before looking at what arrived. The last tests check the row types and table objects by
 * themselves.
 */
#include "core/infrastructure/database/database.h"
#include "core/util/json.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

namespace tovrin::db {
namespace {

using test::ulid;

// A whole second in local time, because stored times lose their fraction and come back as local
// times; any other value would not compare equal after a round trip.
const DateTime kT0 = DateTime::local(2024, 3, 5, 14, 7, 9);

class DatabaseRecordsTest : public ::testing::Test {
protected:
    test::MigratedDatabase db;

    // Leaving out the second argument makes the description slot absent, which is not the same as
    // a slot holding null. The id letter is the only other thing that varies, so two calls with
    // the same letter clash on the primary key.
    NodesCompanion node(char id, Value<std::optional<QString>> description = {}) {
        return NodesCompanion::insert(ulid(id), ulid('u'), ulid('p'), QStringLiteral("Pump"), QStringLiteral("item"),
                                      kT0, kT0, {.description = description});
    }

    // Turns a refused write into its list of problems. A write that goes through gives the marker
    // "<written>" instead, so the comparison fails with a readable text. Other exceptions, such as
    // a DatabaseException from SQLite, are not caught and fail the test.
    QStringList problemsOf(const std::function<void()>& write) {
        try {
            write();
        } catch (const InvalidDataException& e) {
            return e.problems();
        }
        return {QStringLiteral("<written>")};
    }
};

// Covers the three states of an optional slot: absent, present with null, and present with an
// empty text. The first two read back as null, but the empty text must stay an empty text and not
// collapse into null.
TEST_F(DatabaseRecordsTest, DescriptionSlotsWriteNullOrTheirValue) {
    db.insert(node('a'));
    db.insert(node('b', std::optional<QString>()));
    db.insert(node('c', std::optional<QString>(QStringLiteral(""))));
    EXPECT_EQ(db.selectSingle(db.nodes(), Where::eq("id", ulid('a'))).description, std::nullopt);
    EXPECT_EQ(db.selectSingle(db.nodes(), Where::eq("id", ulid('b'))).description, std::nullopt);
    EXPECT_EQ(db.selectSingle(db.nodes(), Where::eq("id", ulid('c'))).description, QStringLiteral(""));
}

TEST_F(DatabaseRecordsTest, RulesAreCheckedBeforeAnySqlRuns) {
    NodesCompanion withoutType = node('a');
    // A slot that insert() filled can be taken away again, so required values have to be checked
    // at write time and not only by the signature of insert().
    withoutType.type = Value<QString>::absent();
    EXPECT_EQ(problemsOf([&] { db.insert(withoutType); }), QStringList{QStringLiteral("type: required value missing")});

    NodesCompanion longName = node('a');
    longName.name = QString(256, QLatin1Char('n'));
    EXPECT_EQ(problemsOf([&] { db.insert(longName); }),
              QStringList{QStringLiteral("name: at most 255 characters allowed, got 256")});
    // The limit itself is allowed: 255 characters pass where 256 were refused. This is also the
    // one node that gets stored, which the count at the end relies on.
    longName.name = QString(255, QLatin1Char('n'));
    EXPECT_NO_THROW(db.insert(longName));

    NodesCompanion shortId = node('b');
    // Ids must be exactly 26 characters long: 25 is refused here, and 27 is refused in the update
    // below.
    shortId.id = QString(25, QLatin1Char('b'));
    EXPECT_EQ(problemsOf([&] { db.insert(shortId); }),
              QStringList{QStringLiteral("id: at least 26 characters needed, got 25")});

    const auto user = UsersCompanion::insert(ulid('u'), QStringLiteral("Ada"), QStringLiteral("ada"),
                                             QString(101, QLatin1Char('e')), kT0, kT0);
    EXPECT_EQ(problemsOf([&] { db.insert(user); }),
              QStringList{QStringLiteral("email: at most 100 characters allowed, got 101")});

    // An update checks only the slots that are present, so the missing id, name and type raise no
    // problem and the overlong user id is the single one reported. Problems use the field name
    // userId, not the column name user_id.
    NodesCompanion update;
    update.userId = QString(27, QLatin1Char('u'));
    EXPECT_EQ(problemsOf([&] { db.update(update, Where::eq("id", ulid('a'))); }),
              QStringList{QStringLiteral("userId: at most 26 characters allowed, got 27")});

    // An empty text is acceptable in this position, whereas an empty node name is refused, as the
    // insertMany test shows.
    EXPECT_NO_THROW(db.insert(
        GeneralDatasCompanion::insert(ulid('g'), ulid('u'), ulid('a'), QStringLiteral("Power"), QString(), kT0, kT0)));
    EXPECT_EQ(db.select(db.nodes()).size(), 1u); // nothing refused reached the table
}

TEST_F(DatabaseRecordsTest, UpdatesWriteOnlyPresentSlots) {
    db.insert(node('a', std::optional<QString>(QStringLiteral("kept"))));
    NodesCompanion rename;
    rename.name = QStringLiteral("Valve");
    // The return value is the number of rows changed.
    EXPECT_EQ(db.update(rename, Where::eq("id", ulid('a'))), 1);
    const Node row = db.selectSingle(db.nodes(), Where::eq("id", ulid('a')));
    EXPECT_EQ(row.name, QStringLiteral("Valve"));
    EXPECT_EQ(row.description, QStringLiteral("kept"));
    // With no slot present there is nothing to set, so the result is 0 even though the row exists.
    EXPECT_EQ(db.update(NodesCompanion(), Where::eq("id", ulid('a'))), 0);
}

// The first project leaves addedAt absent, so the column's default fills it in; the second gives
// its own time, which must win over the default. The clock is read before and after the inserts,
// and since both sides count whole seconds the bounds hold even when everything happens within one
// second.
TEST_F(DatabaseRecordsTest, ProjectsGetTheirArrivalTimeFromSqlite) {
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    db.insert(ProjectsCompanion::insert(ulid('p'), QStringLiteral("Plant"), ulid('u'), kT0, kT0));
    db.insert(ProjectsCompanion::insert(ulid('q'), QStringLiteral("Plant"), ulid('u'), kT0, kT0, {.addedAt = kT0}));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    const Project fresh = db.selectSingle(db.projects(), Where::eq("id", ulid('p')));
    EXPECT_GE(fresh.addedAt.secondsSinceEpoch(), before);
    EXPECT_LE(fresh.addedAt.secondsSinceEpoch(), after);
    EXPECT_EQ(db.selectSingle(db.projects(), Where::eq("id", ulid('q'))).addedAt, kT0);
    // Times come back as local times on whole seconds.
    EXPECT_FALSE(fresh.createdAt.isUtc());
    // The JSON form counts milliseconds, so a time on a whole second leaves no remainder when
    // divided by 1000.
    EXPECT_EQ(fresh.toJson()["addedAt"].get<qint64>() % 1000, 0);
}

TEST_F(DatabaseRecordsTest, TimesDropTheirFractionOfASecond) {
    // With 999 milliseconds a rounding conversion would give 12:00:01; the expected 12:00:00 shows
    // that the fraction is cut off.
    const DateTime withFraction = DateTime::local(2024, 3, 5, 12, 0, 0, 999);
    db.insert(RemarksCompanion::insert(ulid('r'), ulid('u'), ulid('n'), QStringLiteral("Oil changed"), withFraction));
    EXPECT_EQ(db.selectSingle(db.remarks(), Where::eq("id", ulid('r'))).createdAt, DateTime::local(2024, 3, 5, 12));
}

TEST_F(DatabaseRecordsTest, TheDeviceOrderIndexRefusesASecondLocalIndex) {
    // Both records share device d and local index 7 but differ in id and project, so only the
    // index over device and local index can refuse the second one.
    const auto record = [](char id, char project) {
        return test::ChangeRecordBuilder()
            .id(ulid(id))
            .project(ulid(project))
            .device(ulid('d'), 7)
            .add()
            .object(QStringLiteral("nodes"), ulid('o'))
            .at(kT0)
            .row();
    };
    db.insert(record('a', 'p'));
    try {
        db.insert(record('b', 'q'));
        FAIL() << "expected the unique index to refuse";
    } catch (const DatabaseException& e) {
        EXPECT_EQ(e.extendedCode(), 2067); // SQLITE_CONSTRAINT_UNIQUE
        EXPECT_TRUE(e.sql().startsWith(QStringLiteral("INSERT INTO \"changelogs\"")));
        // The exception carries the parameters of the refused statement, with the id first, so it
        // can be seen which record failed.
        EXPECT_EQ(e.params().front(), SqlValue(ulid('b')));
    }
}

TEST_F(DatabaseRecordsTest, ReadsNeedEveryNonNullColumnAndHonourPrefixes) {
    db.insert(node('a'));
    // Only id and name are selected, so required columns such as user_id are missing and mapping
    // has to throw instead of filling in defaults.
    EXPECT_THROW(db.nodes().map(db.customSelect(QStringLiteral("SELECT id, name FROM nodes")).front()),
                 DatabaseException);
    // In a join, columns of several tables may share a name. Each column is therefore aliased with
    // a prefix, and map() is told to look for "n.id" rather than "id".
    const auto rows = db.customSelect(QStringLiteral(
        "SELECT n.id AS \"n.id\", n.user_id AS \"n.user_id\", n.project_id AS \"n.project_id\", n.name AS \"n.name\", "
        "n.type AS \"n.type\", n.description AS \"n.description\", n.created_at AS \"n.created_at\", "
        "n.updated_at AS \"n.updated_at\" FROM nodes n"));
    EXPECT_EQ(db.nodes().map(rows.front(), QStringLiteral("n")).id, ulid('a'));
}

TEST_F(DatabaseRecordsTest, UpsertInsertOrIgnoreAndBatches) {
    auto peer = PeerDevicesCompanion::insert(ulid('d'), ulid('u'), QStringLiteral("Laptop"), kT0, kT0,
                                             {.lastIp = std::optional<QString>(QStringLiteral("10.0.0.7"))});
    db.upsert(peer);
    peer.name = QStringLiteral("Desk");
    // An absent slot must leave the stored column alone when the upsert meets an existing row: the
    // name changes to Desk while the address from the first write stays.
    peer.lastIp = Value<std::optional<QString>>::absent();
    db.upsert(peer);
    const PeerDeviceEntry stored = db.selectSingle(db.peerDevices(), Where::eq("id", ulid('d')));
    EXPECT_EQ(stored.name, QStringLiteral("Desk"));
    EXPECT_EQ(stored.lastIp, QStringLiteral("10.0.0.7"));

    const auto mark = AppliedChangelogsCompanion::insert(ulid('c'), kT0);
    // The same mark appears twice in one call; the second is skipped quietly, so one row is
    // stored. The plain insert afterwards throws on the same key.
    db.insertAll(std::vector<AppliedChangelogsCompanion>{mark, mark}, InsertMode::insertOrIgnore);
    EXPECT_EQ(db.select(db.appliedChangelogs()).size(), 1u);
    EXPECT_THROW(db.insert(mark), DatabaseException);
}

// Many rows go to a statement: shapes change mid-list, lists run past one statement's parameters, and a
// clash fails the whole call.
TEST_F(DatabaseRecordsTest, InsertManyKeepsEveryRowAndIsAllOrNothing) {
    // The number is padded with zeros to 25 digits behind the n, which gives the 26 characters an
    // id needs. The padding also makes text order equal number order, so sorted by id the row at
    // position 299 is number 299.
    const auto nodeNumbered = [](int n, bool described) {
        return NodesCompanion::insert(QStringLiteral("n%1").arg(n, 25, 10, QLatin1Char('0')), ulid('u'), ulid('p'),
                                      QStringLiteral("Pump %1").arg(n), QStringLiteral("item"), kT0, kT0,
                                      {.description = described ? Value<std::optional<QString>>(QStringLiteral("d"))
                                                                : Value<std::optional<QString>>()});
    };
    std::vector<NodesCompanion> nodes;
    for (int n = 0; n < 1200; ++n) {
        // n / 300 runs from 0 to 3 and the odd runs carry a description: rows 300 to 599 and 900
        // to 1199. Rows without one have fewer columns, so they cannot share an insert statement
        // with the others.
        nodes.push_back(nodeNumbered(n, (n / 300) % 2 == 1)); // four runs of 300 rows, two shapes
    }
    EXPECT_EQ(db.insertMany(nodes), 1200);
    const auto stored = db.select(db.nodes(), Where(), QStringLiteral("id"));
    // Stops the test on a wrong size, because the lines below index into the result.
    ASSERT_EQ(stored.size(), 1200u);
    EXPECT_EQ(stored[299].name, QStringLiteral("Pump 299"));
    EXPECT_EQ(stored[299].description, std::nullopt);
    EXPECT_EQ(stored[300].description, QStringLiteral("d"));
    EXPECT_EQ(stored[1199].name, QStringLiteral("Pump 1199"));

    // insert-or-ignore counts only the rows that were new
    std::vector<NodesCompanion> again = {nodeNumbered(5, false), nodeNumbered(1200, false), nodeNumbered(1200, false)};
    // Number 5 is already stored and the second 1200 repeats the first within the same list, so
    // one row is new.
    EXPECT_EQ(db.insertMany(again, InsertMode::insertOrIgnore), 1);

    // a clash in a plain insert leaves nothing of the call behind
    std::vector<NodesCompanion> clash = {nodeNumbered(2000, false), nodeNumbered(7, false)};
    // Number 7 exists and 2000 does not. The new row comes first in the list, so it would remain
    // if the call were not undone as a whole.
    EXPECT_THROW(db.insertMany(clash), DatabaseException);
    EXPECT_FALSE(
        db.selectSingleOrNull(db.nodes(), Where::eq("id", QStringLiteral("n%1").arg(2000, 25, 10, QLatin1Char('0')))));

    // every record is checked before anything is written
    std::vector<NodesCompanion> invalid = {nodeNumbered(3000, false), nodeNumbered(3001, false)};
    // The faulty record is the second one, so a check made row by row while writing would already
    // have stored number 3000. The count below stays at 1201, the 1200 rows plus the one added by
    // insert-or-ignore.
    invalid[1].name = QString();
    EXPECT_THROW(db.insertMany(invalid), InvalidDataException);
    EXPECT_EQ(db.select(db.nodes()).size(), 1201u);
    EXPECT_EQ(db.insertMany(std::vector<NodesCompanion>{}), 0);
}

TEST_F(DatabaseRecordsTest, NestedTransactionsAndChangeNotificationsAfterCommit) {
    // Declared before the subscription, so the vector outlives the listener that writes to it.
    std::vector<QSet<QString>> updates;
    Subscription subscription =
        db.tableUpdates().listen([&](const QSet<QString>& tables) { updates.push_back(tables); });
    db.transaction([&] {
        db.insert(node('a'));
        try {
            // A transaction inside another becomes a savepoint: its exception undoes only row b,
            // and once the exception is caught the outer transaction can still commit row a.
            db.transaction([&] {
                db.insert(node('b'));
                throw std::runtime_error("inner fails");
            });
        } catch (const std::runtime_error&) {
        }
        // Drained while the outer transaction is still open, so a notification sent too early
        // would be delivered here and be noticed.
        test::drainEventLoop();
        EXPECT_TRUE(updates.empty()); // nothing before the commit
    });
    EXPECT_EQ(db.select(db.nodes()).size(), 1u); // the savepoint's row was undone
    test::drainEventLoop();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0].contains(QStringLiteral("nodes")));

    // The exception must reach the caller after the rollback, not be swallowed by transaction().
    EXPECT_THROW(db.transaction([&] {
        db.insert(node('c'));
        throw std::runtime_error("outer fails");
    }),
                 std::runtime_error);
    test::drainEventLoop();
    EXPECT_EQ(updates.size(), 1u); // a rollback reports nothing
    EXPECT_EQ(db.select(db.nodes()).size(), 1u);
}

TEST_F(DatabaseRecordsTest, WatchedQueriesRunAgainAfterCommitsToTheirTables) {
    std::vector<std::size_t> counts;
    // The caller names the tables the query depends on; a commit that touches none of them does
    // not run it again.
    const auto watched =
        db.watch<std::size_t>({QStringLiteral("nodes")}, [this] { return db.select(db.nodes()).size(); });
    Subscription subscription = watched->stream().listen([&](const std::size_t& n) { counts.push_back(n); });
    test::drainEventLoop();
    db.insert(node('a'));
    test::drainEventLoop();
    db.insert(RemarksCompanion::insert(ulid('r'), ulid('u'), ulid('a'), QStringLiteral("other table"), kT0));
    test::drainEventLoop();
    db.transaction([&] {
        db.insert(node('b'));
        db.insert(node('c'));
    });
    test::drainEventLoop();
    // 0 is the first run on the empty table and 1 follows the insert of a. The remark adds nothing
    // as its table is not watched, and the transaction with b and c gives a single run with 3,
    // never an intermediate 2.
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 3}));
}

TEST(DatabaseRowTypesTest, TextFormsColumnMapsAndEquality) {
    const Remark remark{QStringLiteral("rm1"), QStringLiteral("us1"), QStringLiteral("nd1"),
                        QStringLiteral("Oil changed"), kT0};
    EXPECT_EQ(
        remark.toString(),
        QStringLiteral(
            "Remark(id: rm1, userId: us1, nodeId: nd1, remark: Oil changed, createdAt: 2024-03-05 14:07:09.000)"));

    Project project;
    // The other fields stay at their defaults. The description is null and is left out of the
    // columns, while the remaining fields are written even when empty.
    project.id = QStringLiteral("p");
    const auto columns = project.toColumns();
    QStringList names;
    for (const auto& [name, value] : columns) {
        names << name;
    }
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("user_id"),
                           QStringLiteral("created_at"), QStringLiteral("updated_at"), QStringLiteral("added_at")}));
    EXPECT_EQ(Event().toColumns().size(), 8u); // empty description and tags are still written

    PeerDevicesCompanion peer;
    // This slot can be set but never becomes a column, so a companion holding nothing else writes
    // nothing.
    peer.publicKey = std::optional<QString>(QStringLiteral("never written"));
    EXPECT_TRUE(peer.toColumns().empty());
    EXPECT_TRUE(RemarksCompanion().toColumns().empty());
    EXPECT_TRUE(
        RemarksCompanion().toString().endsWith(QStringLiteral("createdAt: Value.absent(), rowid: Value.absent())")));
    // Present with null counts as a value: it gives one column with NULL, where an absent slot
    // gives none.
    NodesCompanion nullDescription;
    nullDescription.description = std::optional<QString>();
    ASSERT_EQ(nullDescription.toColumns().size(), 1u);
    EXPECT_TRUE(nullDescription.toColumns().front().second.isNull());

    // The same instant expressed in UTC is a different value here, so equality also covers whether
    // a time is local.
    Remark utc = remark;
    utc.createdAt = remark.createdAt.toUtc();
    EXPECT_NE(utc, remark);
    EXPECT_EQ(Remark(remark), remark);

    ChangelogsCompanion record;
    record.hash = QStringLiteral("h");
    // The copy takes 12 as its local index and keeps the hash that was set before.
    const ChangelogsCompanion renumbered = copyWith(record, std::nullopt, 12);
    EXPECT_EQ(renumbered.hash.value(), QStringLiteral("h"));
    EXPECT_EQ(renumbered.localIndex.value(), 12);
}

TEST(DatabaseRowTypesTest, TableObjectsCompareByAliasAndDatabase) {
    Database first(test::MigratedDatabase::options());
    Database second(test::MigratedDatabase::options());
    EXPECT_EQ(first.nodes(), first.nodes());
    EXPECT_NE(first.nodes(), second.nodes());
    // An alias still refers to the same table, so entityName() stays nodes, but it does not
    // compare equal to the unaliased object.
    const auto excluded = first.nodes().createAlias(QStringLiteral("excluded"));
    EXPECT_NE(excluded, first.nodes());
    EXPECT_EQ(excluded.aliasedName(), QStringLiteral("excluded"));
    EXPECT_EQ(excluded.entityName(), QStringLiteral("nodes"));
    EXPECT_EQ(first.appliedChangelogs().primaryKey(), QStringLiteral("changelog_id"));
}

} // namespace
} // namespace tovrin::db
