/*
 * Runs one create, update and read-back cycle against each table handler, driven by a table of
 * object types. The table supplies the row to add and the changes to send; a single test loop
 * sends them through the common handler interface, so a new type needs a handler member and a
 * table entry but no new test code. Within a case the order matters: the row must exist before its
 * fields can change, and the old value is read before each update. The handlers work on the same
 * database, and rows stay there from one case to the next, so each case uses its own object id.
 */
#include "core/shared/changelog_replay/handlers/event_attachments_table_handler.h"
#include "core/shared/changelog_replay/handlers/events_table_handler.h"
#include "core/shared/changelog_replay/handlers/general_datas_table_handler.h"
#include "core/shared/changelog_replay/handlers/images_table_handler.h"
#include "core/shared/changelog_replay/handlers/maintenance_datas_table_handler.h"
#include "core/shared/changelog_replay/handlers/media_data_images_table_handler.h"
#include "core/shared/changelog_replay/handlers/media_datas_table_handler.h"
#include "core/shared/changelog_replay/handlers/nodes_table_handler.h"
#include "core/shared/changelog_replay/handlers/performance_parameters_table_handler.h"
#include "core/shared/changelog_replay/handlers/performance_values_table_handler.h"
#include "core/shared/changelog_replay/handlers/projects_table_handler.h"
#include "core/shared/changelog_replay/handlers/relations_table_handler.h"
#include "core/shared/changelog_replay/handlers/remarks_table_handler.h"
#include "core/shared/changelog_replay/handlers/users_table_handler.h"
#include "replay_handler_fixture.h"

#include <vector>

namespace tovrin {
namespace {

using test::ulid;

// One field update: the value sent and the text the handler reads back afterwards.
struct FieldUpdate {
    // The initializers are positional, and all three members are QString, so swapping two of them
    // still compiles and only shows up when the test runs.
    QString field;
    QString value;
    // Differs from the value sent where the handler normalizes its input. For an event attachment
    // the path "photo.jpg" reads back as "attachments/photo.jpg", for an image "back.png" becomes
    // "images/back.png", and timestamps gain milliseconds.
    QString expected;
};

// One object type: the row added with every field and the update of each field the handler knows but "id".
struct TypeCase {
    // Also checked against the handler's own objectType(), so pairing a type name with the wrong
    // handler in the table is reported.
    QString objectType;
    // Non-owning pointer to a handler member of the fixture. The table is therefore usable only
    // while the fixture object that built it is alive.
    BaseTableHandler* handler;
    QString objectId;
    // Must hold at least one field, because the add entry is built from the first key and value.
    // Fields left out here, such as userId or a node's projectId, must still have a value after
    // the add, since the test reads each updated field beforehand.
    ReplayFields addFields;
    // Applied in the listed order to the same row, so later updates see the effect of earlier
    // ones. In the projects case, for example, the description and both timestamps change after
    // userId has already moved to another user.
    std::vector<FieldUpdate> updates;
};

// Both timestamps of an added row start from this value. It has to differ from the two update
// times below, or the check that the row does not yet hold the new value would fail.
const QString kAddedAt = QStringLiteral("2024-05-01T10:00:00Z");
const QString kCreatedAt = QStringLiteral("2025-02-03T04:05:06Z");
// Text read back for the time above: the same instant, but with the milliseconds written out. An
// update sends "04:05:06Z" and expects "04:05:06.000Z".
const QString kCreatedAtText = QStringLiteral("2025-02-03T04:05:06.000Z");
// Kept different from the creation time, so that a handler reading createdAt in place of updatedAt
// is noticed: the two fields never share an expected value.
const QString kUpdatedAt = QStringLiteral("2025-06-07T08:09:10Z");
const QString kUpdatedAtText = QStringLiteral("2025-06-07T08:09:10.000Z");

// Shorthand for fields that are stored as sent. Fields whose text changes on the way, such as
// paths and timestamps, need a FieldUpdate with its own expected text.
FieldUpdate same(const QString& field, const QString& value) {
    return FieldUpdate{field, value, value};
}

// Owns one handler for each object type in the table. The base fixture is constructed before these
// members and destroyed after them, so the database, owner and clock they are built from already
// exist when the initializers run.
class ReplayEveryFieldTest : public test::ReplayHandlerFixture {
protected:
    // This handler and the projects handler also receive the owner state, which is why the test
    // first checks that no owner is stored. The remaining handlers are built without it.
    UsersTableHandler m_users{m_db, m_owner, m_clock};
    ProjectsTableHandler m_projects{m_db, m_owner, m_clock};
    NodesTableHandler m_nodes{m_db, m_clock};
    RelationsTableHandler m_relations{m_db, m_clock};
    GeneralDatasTableHandler m_generalDatas{m_db, m_clock};
    MaintenanceDatasTableHandler m_maintenanceDatas{m_db, m_clock};
    RemarksTableHandler m_remarks{m_db, m_clock};
    PerformanceParametersTableHandler m_parameters{m_db, m_clock};
    PerformanceValuesTableHandler m_values{m_db, m_clock};
    EventsTableHandler m_events{m_db, m_clock};
    EventAttachmentsTableHandler m_attachments{m_db, m_clock};
    MediaDatasTableHandler m_mediaDatas{m_db, m_clock};
    ImagesTableHandler m_images{m_db, m_clock};
    // Takes no clock, and its case has no timestamp fields either: the row only links a media data
    // id to an image id.
    MediaDataImagesTableHandler m_mediaDataImages{m_db};

    // Builds the table anew on each call, with pointers into this fixture. Where an added row
    // refers to another object, as a performance value does to its parameter "i", that object
    // often comes from an earlier case. The new ids in the updates, such as "m", "w" or "q",
    // belong to no row added here, so the updates are expected to succeed without the table
    // supplying those targets.
    std::vector<TypeCase> cases() {
        const QString kName = QStringLiteral("name");
        const QString kUserIdField = QStringLiteral("userId");
        const QString kNodeId = QStringLiteral("nodeId");
        const QString kDescription = QStringLiteral("description");
        const QString kCreated = QStringLiteral("createdAt");
        const QString kUpdated = QStringLiteral("updatedAt");
        // Shared by the cases below. Remarks, performance values and event attachments use only
        // the creation time, and the media data image link uses neither.
        const FieldUpdate created{kCreated, kCreatedAt, kCreatedAtText};
        const FieldUpdate updated{kUpdated, kUpdatedAt, kUpdatedAtText};
        return {
            // A user's row changes only through records that user wrote.
            {QStringLiteral("users"),
             &m_users,
             kUserId,
             {{kName, QStringLiteral("Ada")},
              {QStringLiteral("nickname"), QStringLiteral("ada")},
              {QStringLiteral("email"), QStringLiteral("ada@example.org")},
              {kCreated, kAddedAt},
              {kUpdated, kAddedAt}},
             {same(kName, QStringLiteral("Grace")), same(QStringLiteral("nickname"), QStringLiteral("grace")),
              same(QStringLiteral("email"), QStringLiteral("grace@example.org")), created, updated}},
            {QStringLiteral("projects"),
             &m_projects,
             ulid('j'),
             {{kName, QStringLiteral("Plant")},
              {kDescription, QStringLiteral("Main plant")},
              {kCreated, kAddedAt},
              {kUpdated, kAddedAt}},
             {same(kName, QStringLiteral("Refinery")), same(kUserIdField, ulid('w')),
              same(kDescription, QStringLiteral("Second plant")), created, updated}},
            {QStringLiteral("nodes"),
             &m_nodes,
             ulid('n'),
             {{kName, QStringLiteral("Pump")},
              {QStringLiteral("type"), QStringLiteral("main")},
              {kDescription, QStringLiteral("Feed pump")},
              {kCreated, kAddedAt},
              {kUpdated, kAddedAt}},
             {same(kUserIdField, ulid('w')), same(QStringLiteral("projectId"), ulid('q')),
              same(kName, QStringLiteral("Valve")), same(QStringLiteral("type"), QStringLiteral("item")),
              same(kDescription, QStringLiteral("Relief valve")), created, updated}},
            {QStringLiteral("relations"),
             &m_relations,
             ulid('r'),
             {{QStringLiteral("sourceId"), ulid('a')},
              {QStringLiteral("targetId"), ulid('b')},
              {kDescription, QStringLiteral("feeds")},
              {kCreated, kAddedAt},
              {kUpdated, kAddedAt}},
             {same(kUserIdField, ulid('w')), same(QStringLiteral("projectId"), ulid('q')),
              same(QStringLiteral("sourceId"), ulid('e')), same(QStringLiteral("targetId"), ulid('f')),
              same(kDescription, QStringLiteral("drains")), created, updated}},
            {QStringLiteral("general_data"),
             &m_generalDatas,
             ulid('g'),
             {{kNodeId, ulid('n')},
              {QStringLiteral("key"), QStringLiteral("Power")},
              {QStringLiteral("value"), QStringLiteral("5 kW")},
              {QStringLiteral("sortOrder"), QStringLiteral("1")},
              {kCreated, kAddedAt},
              {kUpdated, kAddedAt}},
             {same(kNodeId, ulid('m')), same(QStringLiteral("key"), QStringLiteral("Voltage")),
              same(QStringLiteral("value"), QStringLiteral("400 V")),
              same(QStringLiteral("sortOrder"), QStringLiteral("7")), same(kUserIdField, ulid('w')), created, updated}},
            {QStringLiteral("maintenance_data"),
             &m_maintenanceDatas,
             ulid('h'),
             {{kNodeId, ulid('n')},
              {QStringLiteral("key"), QStringLiteral("Interval")},
              {QStringLiteral("value"), QStringLiteral("6 months")},
              {kCreated, kAddedAt},
              {kUpdated, kAddedAt}},
             {same(kNodeId, ulid('m')), same(QStringLiteral("key"), QStringLiteral("Lubricant")),
              same(QStringLiteral("value"), QStringLiteral("Grease")), same(kUserIdField, ulid('w')), created,
              updated}},
            {QStringLiteral("remark"),
             &m_remarks,
             ulid('k'),
             {{kNodeId, ulid('n')}, {QStringLiteral("remark"), QStringLiteral("leaks")}, {kCreated, kAddedAt}},
             {same(kNodeId, ulid('m')), same(QStringLiteral("remark"), QStringLiteral("sealed")),
              same(kUserIdField, ulid('w')), created}},
            {QStringLiteral("performance_parameter"),
             &m_parameters,
             ulid('i'),
             {{kNodeId, ulid('n')},
              {kName, QStringLiteral("Flow")},
              {QStringLiteral("sortOrder"), QStringLiteral("2")},
              {kCreated, kAddedAt},
              {kUpdated, kAddedAt}},
             {same(kNodeId, ulid('m')), same(kName, QStringLiteral("Pressure")),
              same(QStringLiteral("sortOrder"), QStringLiteral("9")), same(kUserIdField, ulid('w')), created, updated}},
            {QStringLiteral("performance_value"),
             &m_values,
             ulid('l'),
             {{QStringLiteral("parameterId"), ulid('i')},
              {kNodeId, ulid('n')},
              {QStringLiteral("value"), QStringLiteral("12")},
              {kDescription, QStringLiteral("morning")},
              {kCreated, kAddedAt}},
             {same(QStringLiteral("parameterId"), ulid('s')), same(kNodeId, ulid('m')),
              same(QStringLiteral("value"), QStringLiteral("13")), same(kDescription, QStringLiteral("evening")),
              same(kUserIdField, ulid('w')), created}},
            {QStringLiteral("event"),
             &m_events,
             ulid('t'),
             {{kNodeId, ulid('n')},
              {QStringLiteral("title"), QStringLiteral("Inspection")},
              {kDescription, QStringLiteral("yearly")},
              {QStringLiteral("tags"), QStringLiteral("check")},
              {kCreated, kAddedAt},
              {kUpdated, kAddedAt}},
             {same(kNodeId, ulid('m')), same(QStringLiteral("title"), QStringLiteral("Repair")),
              same(kDescription, QStringLiteral("urgent")), same(QStringLiteral("tags"), QStringLiteral("fix")),
              same(kUserIdField, ulid('w')), created, updated}},
            {QStringLiteral("event_attachment"),
             &m_attachments,
             ulid('x'),
             {{QStringLiteral("eventId"), ulid('t')},
              {QStringLiteral("type"), QStringLiteral("pdf")},
              {QStringLiteral("filePath"), QStringLiteral("attachments/report.pdf")},
              {QStringLiteral("fileName"), QStringLiteral("report.pdf")},
              {QStringLiteral("fileSize"), QStringLiteral("1024")},
              {kCreated, kAddedAt}},
             {same(QStringLiteral("eventId"), ulid('y')), same(QStringLiteral("type"), QStringLiteral("image")),
              FieldUpdate{QStringLiteral("filePath"), QStringLiteral("photo.jpg"),
                          QStringLiteral("attachments/photo.jpg")},
              same(QStringLiteral("fileName"), QStringLiteral("photo.jpg")),
              same(QStringLiteral("fileSize"), QStringLiteral("2048")), created}},
            {QStringLiteral("media_data"),
             &m_mediaDatas,
             ulid('z'),
             {{kNodeId, ulid('n')}, {kName, QStringLiteral("Photos")}, {kCreated, kAddedAt}, {kUpdated, kAddedAt}},
             {same(kNodeId, ulid('m')), same(kName, QStringLiteral("Drawings")), same(kUserIdField, ulid('w')), created,
              updated}},
            {QStringLiteral("image"),
             &m_images,
             ulid('1'),
             {{QStringLiteral("localPath"), QStringLiteral("images/front.png")},
              {QStringLiteral("globalPath"), QStringLiteral("images/front-global.png")},
              {kCreated, kAddedAt},
              {kUpdated, kAddedAt}},
             {FieldUpdate{QStringLiteral("localPath"), QStringLiteral("back.png"), QStringLiteral("images/back.png")},
              FieldUpdate{QStringLiteral("globalPath"), QStringLiteral("back-global.png"),
                          QStringLiteral("images/back-global.png")},
              created, updated}},
            {QStringLiteral("media_data_image"),
             &m_mediaDataImages,
             ulid('2'),
             {{QStringLiteral("mediaDataId"), ulid('z')}, {QStringLiteral("imageId"), ulid('1')}},
             {same(QStringLiteral("mediaDataId"), ulid('3')), same(QStringLiteral("imageId"), ulid('4'))}},
        };
    }
};

// The ASSERT checks leave the whole test, so a row that can't be added also stops the cases after
// it. The EXPECT checks let the loop go on and report several wrong fields in one run.
TEST_F(ReplayEveryFieldTest, EveryKnownFieldTakesANewValue) {
    // No owner is stored (the fixture's default): neither the users row nor the project's owner is protected.
    ASSERT_FALSE(m_owner->ownerUserId.has_value());
    const std::vector<TypeCase> table = cases();
    // Catches a case that was dropped by accident, which the loop itself would pass over silently.
    // The number must be raised when an object type is added.
    ASSERT_EQ(table.size(), 14u);
    for (const TypeCase& c : table) {
        // The loop runs the same lines for each type, so a failure message would not tell which
        // one broke without this trace; the inner trace adds the field name.
        SCOPED_TRACE(c.objectType.toStdString());
        EXPECT_EQ(c.handler->objectType(), c.objectType);

        // The entry carries just one field of the row, while the complete set goes in as the
        // second argument.
        const ReplayResult added = c.handler->createRow(
            entry(c.objectType, c.objectId, c.addFields.firstKey(), c.addFields.first(), ChangelogActionType::add),
            c.addFields);
        ASSERT_TRUE(std::holds_alternative<ReplaySuccess>(added)) << replayResultToString(added).toStdString();
        // Success alone does not prove that something was written, and the updates that follow
        // depend on the row.
        ASSERT_TRUE(c.handler->rowExists(c.objectId));

        for (const FieldUpdate& update : c.updates) {
            SCOPED_TRACE(update.field.toStdString());
            // Has to be read before the update. The assertion after it also protects the
            // dereference, since an empty optional must not be dereferenced.
            const std::optional<QString> before = c.handler->getFieldValue(c.objectId, update.field);
            ASSERT_TRUE(before.has_value()) << "field not known to getFieldValue";
            // Without this check, an updateField that reports success but writes nothing could
            // pass, because the expected value might have been there from the start.
            EXPECT_NE(*before, update.expected) << "the added row already holds the new value";

            const ReplayResult result =
                c.handler->updateField(entry(c.objectType, c.objectId, update.field, update.value));
            EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(result)) << replayResultToString(result).toStdString();
            // Compares an optional with a plain string, so a missing value counts as a mismatch
            // and is not dereferenced.
            EXPECT_EQ(c.handler->getFieldValue(c.objectId, update.field), update.expected);
        }

        // A field name the handler doesn't know must give a failure that names the field, not a
        // silent success. It runs after the real updates, on a row that exists, so a missing row
        // can't be the cause.
        EXPECT_EQ(c.handler->updateField(
                      entry(c.objectType, c.objectId, QStringLiteral("unknownField"), QStringLiteral("anything"))),
                  ReplayResult(ReplayFailed{ulid('c'), QStringLiteral("Unknown field: unknownField")}));
        // The id can be read like a field but has no entry among the updates. Reading it last also
        // shows that the row kept its id through all of them.
        EXPECT_EQ(c.handler->getFieldValue(c.objectId, QStringLiteral("id")), c.objectId);
    }
}

} // namespace
} // namespace tovrin
