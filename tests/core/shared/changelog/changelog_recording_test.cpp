/*
 * Runs the change recorder against a migrated database and checks the rows it leaves in the
 * changelogs table. A call takes user, project and device from the context provider and turns the
 * fields into before and after texts; the repository stores them with a hash, a time and an index
 * counted per device. The index comes from a cache, which has to be brought back in line with the
 * table after a clash. Recording joins the caller's transaction, so the records and the change
 * they describe are kept or undone together.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/shared/changelog/base_changelog_recorder.h"
#include "core/shared/changelog/changelog_repository_impl.h"
#include "core/shared/changelog/changelog_scope.h"
#include "support/change_record_builder.h"
#include "support/fake_secure_random.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

const QString kRecordingProject = QStringLiteral("01hprojectaaaaaaaaaaaaaaaa");
const QString kRecordingUser = QStringLiteral("01huseraaaaaaaaaaaaaaaaaaa");
const QString kDevice = QStringLiteral("01hdeviceaaaaaaaaaaaaaaaaa");
const QString kNode = QStringLiteral("01hnodeaaaaaaaaaaaaaaaaaaa");

class TestRecorder final : public BaseChangelogRecorder {
public:
    // The three use cases share one repository, and through it one index cache, so inserts,
    // updates and deletes draw from the same sequence.
    TestRecorder(std::shared_ptr<ChangelogContextProvider> provider, std::shared_ptr<ChangelogRepository> repository)
        : BaseChangelogRecorder(QStringLiteral("TestRecorder"), std::move(provider),
                                std::make_shared<RecordInsertChangelog>(repository),
                                std::make_shared<RecordUpdateChangelog>(repository),
                                std::make_shared<RecordDeleteChangelog>(repository)) {}
};

// Members are initialised from top to bottom and later ones use earlier ones: the repository needs
// the database and the indexes, and the recorder needs provider and repository. Keep this order
// when adding fields.
class ChangelogRecordingTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    test::MigratedDatabase database;
    std::shared_ptr<LocalIndexProvider> indexes = std::make_shared<LocalIndexProvider>(database);
    std::shared_ptr<ChangelogRepositoryImpl> repository = std::make_shared<ChangelogRepositoryImpl>(
        database, std::make_shared<UlidGenerator>(wall, std::make_shared<test::FakeSecureRandom>()),
        std::make_shared<HlcClock>(wall), indexes, std::make_shared<Sha256HashGenerator>());
    // These two are read through the provider's lambdas at each lookup, so a test can reset them
    // halfway and the next call sees the change.
    std::optional<QString> loadedUser = kRecordingUser;
    std::optional<QString> openProject = kRecordingProject;
    std::shared_ptr<ProductionChangelogContextProvider> provider =
        std::make_shared<ProductionChangelogContextProvider>(ProductionChangelogContextProvider::Sources{
            [this] { return loadedUser; }, [this] { return openProject; }, [] { return kDevice; }});
    TestRecorder recorder{provider, repository};

    std::vector<db::Changelog> records() { return test::changeRecords(database); }

    static FieldMap nodeFields() {
        return {{QStringLiteral("id"), kNode},
                {QStringLiteral("name"), QStringLiteral("Pump")},
                {QStringLiteral("type"), QStringLiteral("item")}};
    }

    // Writes the node itself, as a caller would, so a test can see whether the row and its change
    // records share one fate.
    void insertNodeRow() {
        database.insert(db::NodesCompanion::insert(kNode, kRecordingUser, kRecordingProject, QStringLiteral("Pump"),
                                                   QStringLiteral("item"), wall->now(), wall->now()));
    }
};

TEST_F(ChangelogRecordingTest, AnInsertWritesOneRecordPerFieldWithConsecutiveIndexesAndHashes) {
    test::LogCapture capture;
    // The row and its records are written in one transaction, the way the recorder is meant to be
    // called.
    database.transaction([&] {
        insertNodeRow();
        recorder.recordInsert(kNode, QStringLiteral("nodes"), nodeFields());
    });
    const auto rows = records();
    // One record for each of id, name and type, in the order of the field map.
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const db::Changelog& row = rows[i];
        EXPECT_EQ(row.localIndex, static_cast<qint64>(i + 1));
        // All records of one call carry the same time, so they read as a single change.
        EXPECT_EQ(row.createdAt, rows[0].createdAt);
        EXPECT_EQ(row.actionType, QStringLiteral("add"));
        EXPECT_EQ(row.originDeviceId, kDevice);
        EXPECT_EQ(row.beforeValue, std::nullopt);
        EXPECT_EQ(row.receivedAt, std::nullopt);
        // The hashed text is project, user, device, action, table, object, field, before and
        // after, joined by "|", with an empty text for the missing before value. Index and time
        // are not part of it, so a record that is renumbered keeps its hash.
        const QString joined =
            QStringList{kRecordingProject,       kRecordingUser, kDevice,       QStringLiteral("add"),
                        QStringLiteral("nodes"), kNode,          row.fieldName, QString(),
                        *row.afterValue}
                .join(QLatin1Char('|'));
        EXPECT_EQ(row.hash,
                  QString::fromLatin1(QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha256).toHex()));
    }
    EXPECT_EQ(rows[1].fieldName, QStringLiteral("name"));
    EXPECT_EQ(rows[1].afterValue, QStringLiteral("Pump"));
    // One log entry of each kind for the call, not one for each field.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Recorded changelog(s)")).size(), 1);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Changelog recorded successfully")).size(), 1);
}

TEST_F(ChangelogRecordingTest, IndexesCountOnFromTheCacheAndEmptyOperationsBurnOne) {
    // On an empty table these two lines leave 42 as the next index.
    indexes->getNextIndex(kDevice);
    indexes->advance(kDevice, 41); // 41 handed out so far
    // Three fields take 42, 43 and 44.
    recorder.recordInsert(kNode, QStringLiteral("nodes"), nodeFields());
    recorder.recordInsert(kNode, QStringLiteral("nodes"), {}); // burns 45
    recorder.recordUpdate({{QStringLiteral("name"), QStringLiteral("Same")}},
                          {{QStringLiteral("name"), QStringLiteral("Same")}}, kNode,
                          QStringLiteral("nodes")); // burns 46
    // One changed field takes 47. The gap at 45 and 46 is expected, so indexes rise but need not
    // be without holes.
    recorder.recordUpdate({{QStringLiteral("name"), QStringLiteral("Valve")}},
                          {{QStringLiteral("name"), QStringLiteral("Pump")}}, kNode, QStringLiteral("nodes"));
    std::vector<qint64> stored;
    for (const auto& row : records()) {
        stored.push_back(row.localIndex);
    }
    EXPECT_EQ(stored, (std::vector<qint64>{42, 43, 44, 47}));
}

// Peers settle a field by whole seconds, then by the smaller device id. A change made here comes after
// everything this device holds, so its record must win on every device: its time moves past the newest
// held change of the field when that one would otherwise win.
TEST_F(ChangelogRecordingTest, ALocalUpdateIsDatedToWinOverTheChangesHeldForItsField) {
    const DateTime now = wall->now().toUtc();
    // The reference for all cases below, in whole seconds because that is how peers compare.
    const qint64 second = now.secondsSinceEpoch();
    // Stores a change as if it had come from another device: a foreign origin and a received time,
    // which records made here lack.
    const auto hold = [&](const QString& id, const QString& field, const QString& device, qint64 at) {
        database.insert(test::ChangeRecordBuilder()
                            .id(id)
                            .project(kRecordingProject)
                            .user(kRecordingUser)
                            .device(device, 1)
                            .update()
                            .object(QStringLiteral("nodes"), kNode)
                            .field(field, QStringLiteral("held"))
                            .at(DateTime::fromSecondsSinceEpoch(at, true))
                            .receivedAt(now)
                            .row());
    };
    // kDevice has "a" where these ids have "0" and "z", so in text order one sorts before it and
    // the other after it.
    const QString smallerDevice = QStringLiteral("01hdevice0000000000000000a");
    const QString greaterDevice = QStringLiteral("01hdevicezzzzzzzzzzzzzzzzz");
    struct Case {
        const char* name;
        QString field;
        QString device;
        qint64 heldAt;
        qint64 expectedSecond;
    };
    // In a tie the smaller id wins, so the first case must move one second on, while in the second
    // this device wins already. A change held three seconds ahead gives second + 4. A change of
    // another field has no say, and one 3600 seconds ahead is ignored rather than followed, so a
    // wrong clock elsewhere does not drag this one along.
    const std::vector<Case> cases{
        {"same second, smaller device id", QStringLiteral("name"), smallerDevice, second, second + 1},
        {"same second, greater device id", QStringLiteral("name"), greaterDevice, second, second},
        {"a later second", QStringLiteral("name"), greaterDevice, second + 3, second + 4},
        {"another field", QStringLiteral("type"), smallerDevice, second + 3, second},
        {"far ahead of this clock", QStringLiteral("name"), smallerDevice, second + 3600, second},
        {"an earlier second", QStringLiteral("name"), smallerDevice, second - 1, second},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the table between cases, or the record written at second + 4 would push the
        // later ones forward as well.
        database.customStatement(QStringLiteral("DELETE FROM changelogs"));
        // Pads the id to 26 characters, so "01hheld1" is followed by 18 times "x".
        hold(QStringLiteral("01hheld%1").arg(++n).leftJustified(26, QLatin1Char('x')), c.field, c.device, c.heldAt);
        recorder.recordUpdate({{QStringLiteral("name"), QStringLiteral("Valve")}},
                              {{QStringLiteral("name"), QStringLiteral("Pump")}}, kNode, QStringLiteral("nodes"));
        // The held change sits in the same table, so the record made here is picked out by its
        // device.
        const auto own = database.select(database.changelogs(), db::Where::eq("origin_device_id", kDevice));
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own.front().createdAt.toUtc().secondsSinceEpoch(), c.expectedSecond);
    }
}

TEST_F(ChangelogRecordingTest, UpdatesAndDeletesFillBeforeAndAfterAsTheyShould) {
    // New values come first and old ones second. "added" is missing from the old map and "removed"
    // from the new one, so each gives a record with one side null.
    recorder.recordUpdate({{QStringLiteral("added"), QStringLiteral("new")}, {QStringLiteral("n"), 2}},
                          {{QStringLiteral("removed"), QStringLiteral("old")}, {QStringLiteral("n"), 2.0}}, kNode,
                          QStringLiteral("nodes"));
    recorder.recordDelete(kNode, QStringLiteral("nodes"), {{QStringLiteral("name"), QStringLiteral("Pump")}});
    const auto rows = records();
    ASSERT_EQ(rows.size(), 3u); // n did not change: 2 equals 2.0
    // The removed field is recorded ahead of the added one, although the new map is the first
    // argument.
    EXPECT_EQ(rows[0].fieldName, QStringLiteral("removed"));
    EXPECT_EQ(rows[0].afterValue, std::nullopt);
    EXPECT_EQ(rows[1].fieldName, QStringLiteral("added"));
    EXPECT_EQ(rows[1].beforeValue, std::nullopt);
    EXPECT_EQ(rows[2].actionType, QStringLiteral("delete"));
    EXPECT_EQ(rows[2].afterValue, std::nullopt);
}

TEST_F(ChangelogRecordingTest, ValuesBecomeTextAndTimesAreUtc) {
    // Built in local time and with milliseconds, so a missing conversion to UTC or a cut fraction
    // would show in the text on machines away from UTC.
    const DateTime local = DateTime::local(2024, 5, 1, 12, 20, 30, 123);
    recorder.recordInsert(kNode, QStringLiteral("nodes"),
                          {{QStringLiteral("at"), local},
                           {QStringLiteral("flag"), true},
                           {QStringLiteral("count"), 7},
                           {QStringLiteral("ratio"), 0.25},
                           {QStringLiteral("whole"), 3.0},
                           {QStringLiteral("none"), nullptr}});
    const auto rows = records();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].afterValue, local.toUtc().toIso8601String());
    EXPECT_TRUE(rows[0].afterValue->endsWith(QLatin1Char('Z')));
    EXPECT_EQ(rows[1].afterValue, QStringLiteral("true"));
    EXPECT_EQ(rows[2].afterValue, QStringLiteral("7"));
    EXPECT_EQ(rows[3].afterValue, QStringLiteral("0.25"));
    // A whole double keeps its ".0", which tells it apart from the integer 7 above.
    EXPECT_EQ(rows[4].afterValue, QStringLiteral("3.0"));
    // A null field still gets its record, hence six rows, but its after value stays null instead
    // of becoming a text.
    EXPECT_EQ(rows[5].afterValue, std::nullopt);
}

TEST_F(ChangelogRecordingTest, NullAndEmptyBeforeValuesHashAlike) {
    const ChangelogContext context{kRecordingProject, kRecordingUser, kDevice};
    // A null goes into the joined text as an empty string, so both calls hash the same bytes. A
    // peer that stores one as the other still arrives at the same hash.
    EXPECT_EQ(repository->recordHash(context, ChangelogActionType::update, QStringLiteral("nodes"), kNode,
                                     QStringLiteral("name"), std::nullopt, QStringLiteral("x")),
              repository->recordHash(context, ChangelogActionType::update, QStringLiteral("nodes"), kNode,
                                     QStringLiteral("name"), QString(), QStringLiteral("x")));
}

TEST_F(ChangelogRecordingTest, AClashIsRenumberedFromTheTableWithIdsAndHashesKept) {
    test::LogCapture capture;
    recorder.recordInsert(kNode, QStringLiteral("nodes"), {{QStringLiteral("name"), QStringLiteral("Pump")}});
    // Another writer stored index 100 for this device; the cache still says 1.
    database.customStatement(QStringLiteral("UPDATE changelogs SET local_index = 100"));
    // Copies the single row under a new id with index 2, the number the cache will hand out next.
    // The table now holds 2 and 100.
    database.customStatement(
        QStringLiteral("INSERT INTO changelogs SELECT 'x' || substr(id, 2), project_id, user_id, "
                       "origin_device_id, action_type, object_type, object_id, 2, field_name, "
                       "before_value, after_value, hash, created_at, received_at FROM changelogs"));
    // Tries 2, 3 and 4 first and clashes at 2. The retry reads the highest index, 100, from the
    // table and numbers the three records 101 to 103.
    recorder.recordInsert(kNode, QStringLiteral("nodes"), nodeFields());
    std::vector<qint64> stored;
    for (const auto& row : records()) {
        stored.push_back(row.localIndex);
    }
    EXPECT_EQ(stored, (std::vector<qint64>{2, 100, 101, 102, 103}));
    EXPECT_EQ(
        capture.withMessage(QStringLiteral("Local index collision detected, retrying with fresh local indexes")).size(),
        1);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Inserted changelogs after local-index retry")).size(), 1);
    EXPECT_EQ(
        capture.withMessage(QStringLiteral("Post-operation snapshot for changelog_insert_local_index_retry: success"))
            .size(),
        1);
    recorder.recordInsert(kNode, QStringLiteral("nodes"), {{QStringLiteral("name"), QStringLiteral("Next")}});
    // The retry also corrected the cache: the next record gets 104 without another clash.
    EXPECT_EQ(records().back().localIndex, 104);
}

TEST_F(ChangelogRecordingTest, AClashThatPersistsFailsAfterThreeAttempts) {
    test::LogCapture capture;
    // The trigger rejects each insert with the text SQLite gives for a broken unique index, so the
    // repository sees a clash that no new number can resolve.
    database.customStatement(QStringLiteral(
        "CREATE TRIGGER always_clash BEFORE INSERT ON changelogs BEGIN SELECT RAISE(ABORT, 'UNIQUE constraint failed: "
        "changelogs.origin_device_id, changelogs.local_index'); END"));
    EXPECT_THROW(recorder.recordInsert(kNode, QStringLiteral("nodes"), nodeFields()), db::DatabaseException);
    // The first attempt fails as an ordinary clash; attempts two and three each log that it
    // persisted, and then the exception reaches the caller.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Local index collision persisted after retry")).size(), 2);
    EXPECT_TRUE(records().empty());
}

TEST_F(ChangelogRecordingTest, RecordsRollBackWithTheCallersTransaction) {
    EXPECT_THROW(database.transaction([&] {
        insertNodeRow();
        recorder.recordInsert(kNode, QStringLiteral("nodes"), nodeFields());
        // Thrown after the recording succeeded, so only the rollback of the outer transaction can
        // remove the records. Had the recorder committed on its own, they would remain without
        // their node.
        throw std::runtime_error("the caller fails afterwards");
    }),
                 std::runtime_error);
    EXPECT_TRUE(database.select(database.nodes()).empty());
    EXPECT_TRUE(records().empty());
}

TEST_F(ChangelogRecordingTest, MissingContextOrDisabledRecordingWritesNothing) {
    loadedUser.reset();
    try {
        // The missing user fails the call even inside a disabled scope, so the context is looked
        // up before the scope is consulted.
        ChangelogScope::disabled([&] { recorder.recordInsert(kNode, QStringLiteral("nodes"), nodeFields()); });
        FAIL() << "expected the missing user to fail the call";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("User not loaded - cannot record changelog"));
    }
    loadedUser = kRecordingUser;
    openProject.reset();
    EXPECT_THROW(recorder.recordInsert(kNode, QStringLiteral("nodes"), nodeFields()), StateError);
    // No project is open, but the one passed as the last argument takes its place.
    EXPECT_NO_THROW(recorder.recordInsert(kNode, QStringLiteral("nodes"), nodeFields(), kRecordingProject));
    const std::size_t before = records().size();
    ChangelogScope::disabled(
        [&] { recorder.recordInsert(kNode, QStringLiteral("nodes"), nodeFields(), kRecordingProject); });
    // The flag is off again after both scopes, including the first one, which was left by an
    // exception. If it stayed on, later changes would go unrecorded without a sign.
    EXPECT_FALSE(ChangelogScope::isDisabled());
    EXPECT_EQ(records().size(), before);
}

TEST_F(ChangelogRecordingTest, PasswordsOfUsersAreNeverRecordedAndEmptyForeignKeysWarn) {
    test::LogCapture capture;
    // Two fields go in and one record comes out: the password is dropped and the name is kept.
    recorder.recordInsert(
        kRecordingUser, QStringLiteral("users"),
        {{QStringLiteral("name"), QStringLiteral("Ada")}, {QStringLiteral("password"), QStringLiteral("secret")}},
        kRecordingProject);
    // An empty foreign key is warned about but still recorded, which makes the second of the two
    // rows counted below.
    recorder.recordInsert(kNode, QStringLiteral("general_data"), {{QStringLiteral("node_id"), QString()}},
                          kRecordingProject);
    for (const auto& row : records()) {
        EXPECT_NE(row.fieldName, QStringLiteral("password"));
    }
    EXPECT_EQ(records().size(), 2u);
    EXPECT_EQ(
        capture.withMessage(QStringLiteral("Changelog written with empty foreign key \u2014 peer will orphan this row"))
            .size(),
        1);
}

TEST(ChangelogActionTypeTest, TextsAndParsing) {
    // The enumerator is called deletion because delete is a keyword in C++; the stored word stays
    // "delete".
    EXPECT_EQ(changelogActionFromString(QStringLiteral("delete")), ChangelogActionType::deletion);
    // This text has the type name in front, so it is not the bare word that the parser takes and
    // the table stores.
    EXPECT_EQ(changelogActionToString(ChangelogActionType::update), QStringLiteral("ChangelogActionType.update"));
    try {
        // Parsing is case sensitive: "Add" is refused although "add" is a stored action.
        changelogActionFromString(QStringLiteral("Add"));
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Invalid action type: Add"));
    }
}

} // namespace
} // namespace tovrin
