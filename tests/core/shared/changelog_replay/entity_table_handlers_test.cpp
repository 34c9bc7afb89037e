/*
 * Runs the replay handlers for nodes, relations, projects and users against a real database and
 * checks both the returned result and the row left behind. Tests usually seed rows straight into
 * the tables, build a change record with the fixture's entry helper, pass it to a handler's
 * createRow, updateField or deleteRow, then read back through the handler or the table. The
 * handlers share one database and clock, and the project and user handlers also share an owner
 * object that a test can change midway. Results carry the record's id, which is ulid('c') for
 * records built by entry, and not the id of the row.
 */
#include "core/shared/changelog_replay/handlers/nodes_table_handler.h"
#include "core/shared/changelog_replay/handlers/projects_table_handler.h"
#include "core/shared/changelog_replay/handlers/relations_table_handler.h"
#include "core/shared/changelog_replay/handlers/users_table_handler.h"
#include "replay_handler_fixture.h"

#include <QDateTime>

namespace tovrin {
namespace {

using db::Where;
using test::ulid;

// A rejected field is reported as this text followed by the name exactly as the record spelled it,
// for example "Unknown field: colour".
const QString kUnknownFieldPrefix = QStringLiteral("Unknown field: ");

// The handlers are built once per test on the fixture's database, so a node deleted through
// m_nodes is also gone for a query on relations or remarks. Seed helpers and row readers go around
// the handlers, which keeps setup and checks independent of the code under test.
class EntityTableHandlerTest : public test::ReplayHandlerFixture {
protected:
    NodesTableHandler m_nodes{m_db, m_clock};
    RelationsTableHandler m_relations{m_db, m_clock};
    // Projects and users take the owner object as well, because their rules depend on who owns
    // this database. Tests set or reset ownerUserId after construction, and the handlers must see
    // the new value on their next call.
    ProjectsTableHandler m_projects{m_db, m_owner, m_clock};
    UsersTableHandler m_users{m_db, m_owner, m_clock};

    // Inserts directly, so no ownership rule applies and a test can create a row that a change
    // record would not be allowed to create.
    void seedUser(const QString& id) {
        m_db.insert(db::UsersCompanion::insert(id, QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kStored, kStored));
    }
    void seedProject(const QString& id, const QString& userId = kUserId) {
        m_db.insert(db::ProjectsCompanion::insert(id, QStringLiteral("Plant"), userId, kStored, kStored));
    }
    // The description is not given here, so a test that needs one must set it afterwards. Both
    // times are kStored, which is 2024-05-01T10:00:00Z.
    void seedNode(const QString& id, const QString& type = QStringLiteral("item")) {
        m_db.insert(
            db::NodesCompanion::insert(id, kUserId, kProjectId, QStringLiteral("Pump"), type, kStored, kStored));
    }
    // The end nodes need not exist: several tests link to ids that have no row in nodes.
    void seedRelation(const QString& id, const QString& source, const QString& target) {
        m_db.insert(db::RelationsCompanion::insert(id, kUserId, kProjectId, source, target, kStored, kStored));
    }

    // These readers query the tables themselves, so they show what was stored even if a handler
    // would answer from cached rows.
    db::Node node(const QString& id) { return m_db.selectSingle(m_db.nodes(), Where::eq("id", id)); }
    db::User user(const QString& id) { return m_db.selectSingle(m_db.users(), Where::eq("id", id)); }
    db::Project project(const QString& id) { return m_db.selectSingle(m_db.projects(), Where::eq("id", id)); }
};

// The fields name ulid('x') and ulid('y') as user and project, but the row must get the ids of the
// record itself. The type is left out and has to become "item".
TEST_F(EntityTableHandlerTest, NodeAddTakesRecordOwnerAndDefaultType) {
    const ReplayFields fields{{QStringLiteral("name"), QStringLiteral("Pump")},
                              {QStringLiteral("userId"), ulid('x')},
                              {QStringLiteral("projectId"), ulid('y')},
                              {QStringLiteral("createdAt"), QStringLiteral("2024-05-01T10:00:00.000Z")}};
    const ReplayResult result = m_nodes.createRow(entry(QStringLiteral("nodes"), ulid('n'), QStringLiteral("name"),
                                                        QStringLiteral("Pump"), ChangelogActionType::add),
                                                  fields);
    ASSERT_TRUE(std::holds_alternative<ReplaySuccess>(result)) << replayResultToString(result).toStdString();
    EXPECT_EQ(std::get<ReplaySuccess>(result).message, QStringLiteral("Created nodes row ") + ulid('n'));

    // The creation time comes from the fields, which hold the same instant as kStored, while the
    // absent update time falls back to the injected clock.
    const db::Node row = node(ulid('n'));
    EXPECT_EQ(row.type, QStringLiteral("item"));
    EXPECT_EQ(row.userId, kUserId);
    EXPECT_EQ(row.projectId, kProjectId);
    EXPECT_EQ(row.description, std::nullopt);
    EXPECT_EQ(row.createdAt.secondsSinceEpoch(), kStored.secondsSinceEpoch());
    EXPECT_EQ(row.updatedAt.secondsSinceEpoch(), m_clock->now().secondsSinceEpoch()); // missing time: now
}

// Ownership follows the same rule as for nodes: the user and project in the fields give way to
// those of the record, while the two end ids are taken from the fields.
TEST_F(EntityTableHandlerTest, RelationAddTakesRecordOwnerAndProject) {
    const ReplayFields fields{{QStringLiteral("sourceId"), ulid('a')},
                              {QStringLiteral("targetId"), ulid('b')},
                              {QStringLiteral("userId"), ulid('x')},
                              {QStringLiteral("projectId"), ulid('y')}};
    const ReplayResult result = m_relations.createRow(
        entry(QStringLiteral("relations"), ulid('r'), QStringLiteral("sourceId"), ulid('a'), ChangelogActionType::add),
        fields);
    ASSERT_TRUE(std::holds_alternative<ReplaySuccess>(result)) << replayResultToString(result).toStdString();
    const db::Relation row = m_db.selectSingle(m_db.relations(), Where::eq("id", ulid('r')));
    EXPECT_EQ(row.userId, kUserId);
    EXPECT_EQ(row.projectId, kProjectId);
    EXPECT_EQ(row.sourceId, ulid('a'));
    EXPECT_EQ(row.targetId, ulid('b'));
}

// Walks one cached handler through add, update and delete. After each write the next read must
// reflect it, or later records in a batch would be judged against stale values.
TEST_F(EntityTableHandlerTest, CachedRowsFollowTheHandlersOwnWritesAndDeletes) {
    seedNode(ulid('n'));
    // Here ulid('m') has no row yet. Asking for it ahead of time must not make it look present,
    // nor hide it once it is created below.
    m_nodes.cacheRows({ulid('n'), ulid('m')});
    EXPECT_TRUE(m_nodes.rowExists(ulid('n')));
    EXPECT_FALSE(m_nodes.rowExists(ulid('m')));
    EXPECT_EQ(m_nodes.getFieldValue(ulid('n'), QStringLiteral("name")), QStringLiteral("Pump"));

    // A row read outside the cached ones is fetched as it is stored.
    seedNode(ulid('k'), QStringLiteral("main"));
    EXPECT_EQ(m_nodes.getFieldValue(ulid('k'), QStringLiteral("type")), QStringLiteral("main"));

    // No field map is passed, so the name comes from the record alone. The id was absent when the
    // rows were cached, so the add itself has to make it visible.
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(m_nodes.createRow(entry(
        QStringLiteral("nodes"), ulid('m'), QStringLiteral("name"), QStringLiteral("Fan"), ChangelogActionType::add))));
    EXPECT_TRUE(m_nodes.rowExists(ulid('m')));
    EXPECT_EQ(m_nodes.getFieldValue(ulid('m'), QStringLiteral("name")), QStringLiteral("Fan"));

    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(m_nodes.updateField(
        entry(QStringLiteral("nodes"), ulid('n'), QStringLiteral("name"), QStringLiteral("Valve")))));
    EXPECT_EQ(m_nodes.getFieldValue(ulid('n'), QStringLiteral("name")), QStringLiteral("Valve"));
    // Repeating the update shows that the comparison uses the new value "Valve". Against the old
    // cached "Pump" it would count as a change and return success instead.
    const ReplayResult same =
        m_nodes.updateField(entry(QStringLiteral("nodes"), ulid('n'), QStringLiteral("name"), QStringLiteral("Valve")));
    EXPECT_EQ(same, ReplayResult(ReplaySkipped{ulid('c'), SkipReason::noChange}));

    // A node's delete takes its subtree: the child's cached row is not answered any more.
    seedRelation(ulid('r'), ulid('n'), ulid('m'));
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(m_nodes.deleteRow(
        entry(QStringLiteral("nodes"), ulid('n'), QString(), std::nullopt, ChangelogActionType::deletion))));
    EXPECT_FALSE(m_nodes.rowExists(ulid('n')));
    EXPECT_FALSE(m_nodes.rowExists(ulid('m')));

    // From here reads go to the table again, and they must agree with what the cache reported: n
    // stays deleted and k, which was never part of the subtree, is still there.
    m_nodes.stopCaching();
    EXPECT_FALSE(m_nodes.rowExists(ulid('n')));
    EXPECT_TRUE(m_nodes.rowExists(ulid('k')));
}

// The type has no null state, so a null value resets it to the default. Starting from "main" makes
// the reset visible, since a seeded "item" would look the same before and after.
TEST_F(EntityTableHandlerTest, NodeTypeUpdateWithNullStoresItem) {
    seedNode(ulid('n'), QStringLiteral("main"));
    const ReplayResult result =
        m_nodes.updateField(entry(QStringLiteral("nodes"), ulid('n'), QStringLiteral("type"), std::nullopt));
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(result)) << replayResultToString(result).toStdString();
    EXPECT_EQ(node(ulid('n')).type, QStringLiteral("item"));
}

// The id can be read as a field but not written. The new value ulid('z') differs from the stored
// one, so the no-change shortcut cannot hide the rejection.
TEST_F(EntityTableHandlerTest, IdIsNotUpdatable) {
    seedNode(ulid('n'));
    seedRelation(ulid('r'), ulid('n'), ulid('m'));
    seedProject(ulid('p'));
    // This row has the same id as the author of the records built by entry. With another id the
    // user handler would refuse the record for its author before it looked at the field name.
    seedUser(kUserId);
    struct Case {
        BaseTableHandler* handler;
        QString objectId;
    };
    for (const Case& c : {Case{&m_nodes, ulid('n')}, Case{&m_relations, ulid('r')}, Case{&m_projects, ulid('p')},
                          Case{&m_users, kUserId}}) {
        const ReplayResult result =
            c.handler->updateField(entry(c.handler->objectType(), c.objectId, QStringLiteral("id"), ulid('z')));
        EXPECT_EQ(result, ReplayResult(ReplayFailed{ulid('c'), kUnknownFieldPrefix + QStringLiteral("id")}))
            << c.handler->objectType().toStdString();
        EXPECT_EQ(c.handler->getFieldValue(c.objectId, QStringLiteral("id")), c.objectId);
    }
}

// Tries five fields for each of two authors, then a delete for each author. All are skipped as
// invalid entries, and the full row is compared at the end so that a change in a column not tried
// here would show too.
TEST_F(EntityTableHandlerTest, APeerNeverChangesTheOwnerRow) {
    seedUser(ulid('o'));
    m_owner->ownerUserId = ulid('o');
    const db::User before = user(ulid('o'));
    // Even a record the owner wrote (relayed back by a peer) leaves the owner's row alone.
    for (const QString& author : {kUserId, ulid('o')}) {
        // The id is in the list on purpose: for the owner's row it gives invalidEntry and not the
        // unknown-field failure, which shows that the ownership check runs before the field is
        // looked up.
        for (const auto& [field, value] :
             {std::pair{QStringLiteral("name"), QStringLiteral("Bo")},
              std::pair{QStringLiteral("nickname"), QStringLiteral("bo")},
              std::pair{QStringLiteral("email"), QStringLiteral("bo@example.org")},
              std::pair{QStringLiteral("createdAt"), QStringLiteral("2020-01-01T00:00:00Z")},
              std::pair{QStringLiteral("id"), ulid('z')}}) {
            SCOPED_TRACE((author + QLatin1Char(' ') + field).toStdString());
            // The log is emptied for each combination so that the expected count of one belongs to
            // this record alone.
            m_logs.clear();
            ChangelogEntry change = entry(QStringLiteral("users"), ulid('o'), field, value);
            change.userId = author;
            EXPECT_EQ(m_users.updateField(change), ReplayResult(ReplaySkipped{ulid('c'), SkipReason::invalidEntry}));
            EXPECT_EQ(warningsWith(QStringLiteral("Replay: refused a change record for this row")), 1);
        }
        ChangelogEntry removal = entry(QStringLiteral("users"), ulid('o'), QStringLiteral("id"), std::nullopt,
                                       ChangelogActionType::deletion);
        removal.userId = author;
        EXPECT_EQ(m_users.deleteRow(removal), ReplayResult(ReplaySkipped{ulid('c'), SkipReason::invalidEntry}));
    }
    EXPECT_EQ(user(ulid('o')), before);

    // Without a stored owner the row is an ordinary user's: its own records change it.
    m_owner->ownerUserId.reset();
    // The author is set to the row's own id, since a user row still accepts records from that user
    // only. The action argument is left at its default: calling deleteRow is what makes this a
    // delete.
    ChangelogEntry removal = entry(QStringLiteral("users"), ulid('o'), QStringLiteral("id"), std::nullopt);
    removal.userId = ulid('o');
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(m_users.deleteRow(removal)));
    EXPECT_FALSE(m_users.rowExists(ulid('o')));
}

// Sends the same rename from two authors. The one by ulid('w') leaves "Ada" and logs one warning,
// the one by ulid('v') stores "Grace" and logs none.
TEST_F(EntityTableHandlerTest, AUserRowChangesOnlyThroughThatUsersOwnRecords) {
    seedUser(ulid('v'));
    struct Case {
        const char* name;
        QString author;
        bool applied;
    };
    for (const Case& c :
         {Case{"authored by another user", ulid('w'), false}, Case{"authored by the user", ulid('v'), true}}) {
        SCOPED_TRACE(c.name);
        m_logs.clear();
        ChangelogEntry change =
            entry(QStringLiteral("users"), ulid('v'), QStringLiteral("name"), QStringLiteral("Grace"));
        change.userId = c.author;
        const ReplayResult result = m_users.updateField(change);
        EXPECT_EQ(std::holds_alternative<ReplaySuccess>(result), c.applied)
            << replayResultToString(result).toStdString();
        EXPECT_EQ(user(ulid('v')).name, c.applied ? QStringLiteral("Grace") : QStringLiteral("Ada"));
        EXPECT_EQ(warningsWith(QStringLiteral("Replay: refused a change record for this row")), c.applied ? 0 : 1);
    }
    // A row another user's record would create is refused as well.
    ChangelogEntry add = entry(QStringLiteral("users"), ulid('x'), QStringLiteral("name"), QStringLiteral("Eve"),
                               ChangelogActionType::add);
    add.userId = ulid('w');
    EXPECT_EQ(m_users.createRow(add), ReplayResult(ReplaySkipped{ulid('c'), SkipReason::invalidEntry}));
    EXPECT_FALSE(m_users.rowExists(ulid('x')));
}

// Unlike the user handler, which skips a refused record, this one reports success and leaves the
// owner column as it was, so the log entry is the sign that the value was dropped.
TEST_F(EntityTableHandlerTest, ProjectOwnerChangeIsIgnoredOnlyWhenAnOwnerIsStored) {
    seedProject(ulid('p'), ulid('o'));
    m_owner->ownerUserId = ulid('o');
    // The column is named user_id here and userId further down; both spellings must reach the same
    // rule.
    const ReplayResult ignored =
        m_projects.updateField(entry(QStringLiteral("projects"), ulid('p'), QStringLiteral("user_id"), ulid('x')));
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(ignored)) << replayResultToString(ignored).toStdString();
    EXPECT_EQ(project(ulid('p')).userId, ulid('o'));
    const QList<LogEntry> warnings =
        m_logs.withMessage(QStringLiteral("Ignored replay update on project userId — owner mismatch"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.first().tag, QStringLiteral("ProjectsTableHandler"));
    EXPECT_EQ((*warnings.first().data)["incomingUserId"], ulid('x').toStdString());

    // With no stored owner there is nothing to protect, so the same change now goes through and
    // the project moves to ulid('x').
    m_owner->ownerUserId.reset();
    m_projects.updateField(entry(QStringLiteral("projects"), ulid('p'), QStringLiteral("userId"), ulid('x')));
    EXPECT_EQ(project(ulid('p')).userId, ulid('x'));
}

// The time a project was added is local to this database, so the 2001 value in the fields must be
// ignored.
TEST_F(EntityTableHandlerTest, ProjectAddTakesInsertTimeAsAddedAt) {
    // The row is compared with the system time and not with the fixture's clock. Taking whole
    // seconds before and after the insert gives bounds that hold even if the second changes in
    // between.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const ReplayFields fields{{QStringLiteral("name"), QStringLiteral("Plant")},
                              {QStringLiteral("addedAt"), QStringLiteral("2001-01-01T00:00:00Z")}};
    const ReplayResult result =
        m_projects.createRow(entry(QStringLiteral("projects"), ulid('p'), QStringLiteral("name"),
                                   QStringLiteral("Plant"), ChangelogActionType::add),
                             fields);
    ASSERT_TRUE(std::holds_alternative<ReplaySuccess>(result)) << replayResultToString(result).toStdString();
    const db::Project row = project(ulid('p'));
    EXPECT_GE(row.addedAt.secondsSinceEpoch(), before);
    EXPECT_LE(row.addedAt.secondsSinceEpoch(), QDateTime::currentSecsSinceEpoch());
    EXPECT_EQ(row.userId, kUserId);
}

// The graph is c to a to b, with a remark on b. Deleting a must remove b and its remark, keep its
// parent c, and remove both relations because each has a at one end.
TEST_F(EntityTableHandlerTest, NodeDeleteTakesSubtreeButProjectAndRelationDeletesOneRow) {
    seedProject(kProjectId);
    seedNode(ulid('a'));
    seedNode(ulid('b'));
    seedNode(ulid('c'));
    seedRelation(ulid('r'), ulid('a'), ulid('b'));
    seedRelation(ulid('s'), ulid('c'), ulid('a'));
    m_db.insert(db::RemarksCompanion::insert(ulid('k'), kUserId, ulid('b'), QStringLiteral("leaks"), kStored));

    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(
        m_nodes.deleteRow(entry(QStringLiteral("nodes"), ulid('a'), QStringLiteral("id"), std::nullopt))));
    EXPECT_FALSE(m_nodes.rowExists(ulid('a')));
    EXPECT_FALSE(m_nodes.rowExists(ulid('b')));
    EXPECT_TRUE(m_nodes.rowExists(ulid('c')));
    EXPECT_TRUE(m_db.select(m_db.remarks()).empty());
    EXPECT_TRUE(m_db.select(m_db.relations()).empty());

    // Neither d nor e has a node row, so these two relations can only be told apart by their own
    // ids. Deleting t must leave w, although both start at c.
    seedRelation(ulid('t'), ulid('c'), ulid('d'));
    seedRelation(ulid('w'), ulid('c'), ulid('e'));
    m_relations.deleteRow(entry(QStringLiteral("relations"), ulid('t'), QStringLiteral("id"), std::nullopt));
    EXPECT_EQ(m_db.select(m_db.relations()).size(), 1u);

    // The remaining node belongs to this project, yet it and its relation stay: removing what a
    // project contains is not part of this delete.
    m_projects.deleteRow(entry(QStringLiteral("projects"), kProjectId, QStringLiteral("id"), std::nullopt));
    EXPECT_FALSE(m_projects.rowExists(kProjectId));
    EXPECT_TRUE(m_nodes.rowExists(ulid('c')));
    EXPECT_EQ(m_db.select(m_db.relations()).size(), 1u);
}

// Times are compared as UTC text with milliseconds but kept in whole seconds. The value ending in
// .250Z therefore differs from the stored .000Z and counts as applied, yet reads back as .000Z.
TEST_F(EntityTableHandlerTest, TimeComparesInUtcTextWithWholeSeconds) {
    seedNode(ulid('n'));
    EXPECT_EQ(m_nodes.getFieldValue(ulid('n'), QStringLiteral("updatedAt")),
              QStringLiteral("2024-05-01T10:00:00.000Z"));
    EXPECT_EQ(m_nodes.updateField(entry(QStringLiteral("nodes"), ulid('n'), QStringLiteral("updated_at"),
                                        QStringLiteral("2024-05-01T10:00:00.000Z"))),
              ReplayResult(ReplaySkipped{ulid('c'), SkipReason::noChange}));
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(m_nodes.updateField(entry(
        QStringLiteral("nodes"), ulid('n'), QStringLiteral("updatedAt"), QStringLiteral("2024-05-01T10:00:00.250Z")))));
    EXPECT_EQ(m_nodes.getFieldValue(ulid('n'), QStringLiteral("updatedAt")),
              QStringLiteral("2024-05-01T10:00:00.000Z"));
}

// A text is stored first so that null is a real change; on a row without a description the update
// would have nothing to clear.
TEST_F(EntityTableHandlerTest, NullDescriptionStoresNull) {
    seedNode(ulid('n'));
    m_db.update(db::NodesCompanion{.description = std::optional<QString>(QStringLiteral("old"))},
                Where::eq("id", ulid('n')));
    m_nodes.updateField(entry(QStringLiteral("nodes"), ulid('n'), QStringLiteral("description"), std::nullopt));
    EXPECT_EQ(node(ulid('n')).description, std::nullopt);
}

// Field names are case sensitive, so "Name" is as unknown as "colour".
TEST_F(EntityTableHandlerTest, UnknownRowsAndFieldsReadAsNull) {
    seedNode(ulid('n'));
    EXPECT_EQ(m_nodes.getFieldValue(ulid('q'), QStringLiteral("name")), std::nullopt);
    EXPECT_EQ(m_nodes.getFieldValue(ulid('n'), QStringLiteral("colour")), std::nullopt);
    EXPECT_EQ(m_nodes.getFieldValue(ulid('n'), QStringLiteral("Name")), std::nullopt);
    // An unknown field reads as null, and a null value equals that, so the record is skipped as no
    // change before the name is rejected. Only a value such as "red" gets as far as the failure.
    EXPECT_EQ(m_nodes.updateField(entry(QStringLiteral("nodes"), ulid('n'), QStringLiteral("colour"), std::nullopt)),
              ReplayResult(ReplaySkipped{ulid('c'), SkipReason::noChange}));
    EXPECT_EQ(
        m_nodes.updateField(entry(QStringLiteral("nodes"), ulid('n'), QStringLiteral("colour"), QStringLiteral("red"))),
        ReplayResult(ReplayFailed{ulid('c'), kUnknownFieldPrefix + QStringLiteral("colour")}));
}

// The same bad text has two outcomes. An add throws and leaves no row, while an update on an
// existing row stores the clock's current time.
TEST_F(EntityTableHandlerTest, UnparsableTimeFailsAddButUpdateTakesNow) {
    const ReplayFields fields{{QStringLiteral("name"), QStringLiteral("Pump")},
                              {QStringLiteral("createdAt"), QStringLiteral("yesterday")}};
    // The engine turns the escaping error into a failed result.
    EXPECT_THROW(m_nodes.createRow(entry(QStringLiteral("nodes"), ulid('n'), QStringLiteral("name"),
                                         QStringLiteral("Pump"), ChangelogActionType::add),
                                   fields),
                 FormatException);
    EXPECT_FALSE(m_nodes.rowExists(ulid('n')));

    seedNode(ulid('n'));
    m_nodes.updateField(
        entry(QStringLiteral("nodes"), ulid('n'), QStringLiteral("createdAt"), QStringLiteral("yesterday")));
    EXPECT_EQ(node(ulid('n')).createdAt.secondsSinceEpoch(), m_clock->now().secondsSinceEpoch());
}

// Feeds malformed, out-of-range and very long texts through both paths. An update must not end in
// ReplayFailed, and toCompanion may either return or throw FormatException; another kind of
// exception would escape and fail the test.
TEST_F(EntityTableHandlerTest, HostileTimeTextNeverGetsPastTheParser) {
    seedNode(ulid('n'));
    const QStringList texts{QStringLiteral(""),
                            QStringLiteral("2024-13-45T99:99:99Z"),
                            QStringLiteral("99999999999-01-01"),
                            QStringLiteral("-999999999-01-01T00:00:00Z"),
                            QStringLiteral("2024-05-01T10:00:00.99999999999999999999Z"),
                            QString(100000, QLatin1Char('9'))};
    for (const QString& text : texts) {
        // Puts the creation time back so that each text starts from the same row and not from what
        // the previous one stored.
        m_db.update(db::NodesCompanion{.createdAt = kStored}, Where::eq("id", ulid('n')));
        const ReplayResult result =
            m_nodes.updateField(entry(QStringLiteral("nodes"), ulid('n'), QStringLiteral("createdAt"), text));
        EXPECT_FALSE(std::holds_alternative<ReplayFailed>(result)) << text.left(40).toStdString();
        try {
            m_nodes.toCompanion({{QStringLiteral("createdAt"), text}}, ulid('m'), kProjectId, kUserId);
        } catch (const FormatException&) {
            // refused: the engine reports the add as failed
        }
    }
}

// The same kind of violation is treated differently by path. An incomplete add may be completed by
// later records, so it is skipped as rowNotFound, whereas a name of 256 characters fails at once
// and the old name stays.
TEST_F(EntityTableHandlerTest, ColumnRulesDeferAnAddAndFailAnUpdate) {
    // A user add carrying only its name lacks nickname and email: it waits for them.
    EXPECT_EQ(m_users.createRow(entry(QStringLiteral("users"), kUserId, QStringLiteral("name"), QStringLiteral("Ada"),
                                      ChangelogActionType::add)),
              ReplayResult(ReplaySkipped{ulid('c'), SkipReason::rowNotFound}));
    EXPECT_FALSE(m_users.rowExists(kUserId));

    seedNode(ulid('n'));
    const ReplayResult tooLong = m_nodes.updateField(
        entry(QStringLiteral("nodes"), ulid('n'), QStringLiteral("name"), QString(256, QLatin1Char('n'))));
    EXPECT_TRUE(std::holds_alternative<ReplayFailed>(tooLong)) << replayResultToString(tooLong).toStdString();
    EXPECT_EQ(node(ulid('n')).name, QStringLiteral("Pump"));
}

// The text is tried in both places a record can carry it. As a value it is stored character for
// character, and as a field name it matches no known column and comes back in the failure message.
TEST_F(EntityTableHandlerTest, PeerTextIsStoredVerbatimNeverAsSql) {
    seedNode(ulid('n'));
    const QString hostile = QStringLiteral("x'); DROP TABLE nodes; --");
    m_nodes.updateField(entry(QStringLiteral("nodes"), ulid('n'), QStringLiteral("name"), hostile));
    EXPECT_EQ(node(ulid('n')).name, hostile);
    EXPECT_EQ(m_nodes.updateField(entry(QStringLiteral("nodes"), ulid('n'), hostile, QStringLiteral("v"))),
              ReplayResult(ReplayFailed{ulid('c'), kUnknownFieldPrefix + hostile}));
}

} // namespace
} // namespace tovrin
