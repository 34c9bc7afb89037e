/*
 * Runs the graph's create, edit, delete, duplicate and move calls against a small seeded database
 * and checks the changelog rows they leave behind. The fixture seeds four nodes and three
 * relations straight into the tables, so the changelog starts empty. A test then awaits one or
 * more calls and compares the recorded objects, fields and values with the rows now stored and
 * with the captured log lines. Calls that must fail are checked the other way round: table counts
 * and change records have to stay as they were, because data and changelog stand or fall together.
 */
#include "features/graph/graph_test_stack.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// The recorder's warning is found by this text alone. If the wording changed, the tests that
// expect no warning would still pass; the main node test, which expects exactly one, is what would
// notice.
const QString kDuplicationWarning =
    QStringLiteral("Recorded relation changelog count differs from expected node count for duplicated subtree");

// Main → Pump → Valve, and Main → Fan.
class GraphChangeRecordsTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the capture exists before the stack is
    // built and outlives it on destruction. The seeding members below use the stack and must stay
    // after it.
    test::LogCapture logs;
    test::GraphStack stack;
    // The number is the creation time in seconds after the seed time, and the value kept is the
    // row's id. Valve passes no type and takes the helper's default.
    QString main = stack.addNode(QStringLiteral("Main"), 0, QStringLiteral("main"));
    QString pump = stack.addNode(QStringLiteral("Pump"), 1, QStringLiteral("system"));
    QString valve = stack.addNode(QStringLiteral("Valve"), 2);
    QString fan = stack.addNode(QStringLiteral("Fan"), 3, QStringLiteral("system"));
    // Relations name their ends by node name, parent before child, and the field keeps the
    // relation's id.
    QString mainToPump = stack.addRelation(QStringLiteral("pump"), QStringLiteral("Main"), QStringLiteral("Pump"), 1);
    QString pumpToValve =
        stack.addRelation(QStringLiteral("valve"), QStringLiteral("Pump"), QStringLiteral("Valve"), 2);
    QString mainToFan = stack.addRelation(QStringLiteral("fan"), QStringLiteral("Main"), QStringLiteral("Fan"), 3);

    // The ids of the nodes that were not seeded, in creation order.
    QStringList newNodeIds() {
        // The query sorts by id, so repeated calls give the same order, and tests that make a
        // single copy can take front().
        QStringList found;
        for (const db::Node& row :
             stack.database->select(stack.database->nodes(), db::Where::all(), QStringLiteral("id"))) {
            if (!QStringList{main, pump, valve, fan}.contains(row.id)) {
                found << row.id;
            }
        }
        return found;
    }
    QList<LogEntry> warnings() { return logs.withMessage(kDuplicationWarning); }
};

// The stored row and its record differ on purpose: the column holds an empty string, while the
// record for the description has no after value.
TEST_F(GraphChangeRecordsTest, ANewNodeStoresAnEmptyDescriptionButRecordsNone) {
    // The new node becomes a child of Pump, which the relation's recorded source confirms at the
    // end.
    const Node parent = stack.loaded(pump);

    const FailureOr<Node> created = test::await(stack.createNode->call(
        CreateNodeParams{parent, QStringLiteral("Seal"), NodeType::part, stack.owner, QStringLiteral("")}));
    ASSERT_TRUE(created.isLeft()); // an empty id does not fit the column: nothing is stored
    // The failed call must leave no records, or the exact list expected after the second call
    // would include them.
    EXPECT_TRUE(stack.changeRecords().empty());

    // With the last field left empty the call picks an id itself, so the test reads it from the
    // result.
    const FailureOr<Node> seal = test::await(
        stack.createNode->call(CreateNodeParams{parent, QStringLiteral("Seal"), NodeType::part, stack.owner, {}}));
    ASSERT_TRUE(seal.isRight());
    const QString id = seal.right().id().value();
    EXPECT_EQ(stack.database->selectSingle(stack.database->nodes(), db::Where::eq("id", id)).description,
              std::optional<QString>(QString()));

    // An entry stands for an object, not for a field: the eight recorded fields of the node give a
    // single "add nodes".
    EXPECT_EQ(stack.recordedObjects(), QStringList({QStringLiteral("add nodes"), QStringLiteral("add relations")}));
    EXPECT_EQ(stack.fieldsOf(id),
              QStringList({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("userId"),
                           QStringLiteral("projectId"), QStringLiteral("type"), QStringLiteral("description"),
                           QStringLiteral("createdAt"), QStringLiteral("updatedAt")}));
    // The loop covers the records of the node and of its relation alike. Both are additions, so
    // neither has a before value.
    for (const db::Changelog& record : stack.changeRecords()) {
        EXPECT_EQ(record.projectId, stack.project);
        EXPECT_EQ(record.beforeValue, std::nullopt);
        // The field is still listed among the recorded ones; only its value is null. This holds
        // for the relation's description too.
        if (record.fieldName == QLatin1String("description")) {
            EXPECT_EQ(record.afterValue, std::nullopt) << record.objectType.toStdString();
        }
        // Times are recorded as UTC text with milliseconds. The clock has not been moved here, so
        // this is the stack's starting time.
        if (record.fieldName == QLatin1String("createdAt")) {
            EXPECT_EQ(record.afterValue, std::optional<QString>(QStringLiteral("2026-03-05T09:41:07.000Z")));
        }
    }
    // The lookup goes by target, and a new node has just the one incoming relation, from its
    // parent.
    const QString relationId = stack.relationsTo(id).front().id;
    EXPECT_EQ(stack.fieldsOf(relationId),
              QStringList({QStringLiteral("id"), QStringLiteral("projectId"), QStringLiteral("sourceId"),
                           QStringLiteral("targetId"), QStringLiteral("userId"), QStringLiteral("description"),
                           QStringLiteral("createdAt"), QStringLiteral("updatedAt")}));
    EXPECT_EQ(stack.recordedValue(relationId, QStringLiteral("sourceId")), pump);
}

TEST_F(GraphChangeRecordsTest, DeletingALeafRecordsItsRelationThenItself) {
    // Deletion takes an id rather than a loaded node, which is why it can also be asked for a node
    // that is already gone.
    ASSERT_TRUE(test::await(stack.deleteNode->call(DeleteNodeCascadeParams{valve})).isRight());

    EXPECT_EQ(stack.recordedObjects(),
              QStringList({QStringLiteral("delete relations"), QStringLiteral("delete nodes")}));
    // There is a record per field, so the first and the last record belong to different objects
    // and show the order: the relation first, the node last.
    EXPECT_EQ(stack.changeRecords().front().objectId, pumpToValve);
    EXPECT_EQ(stack.changeRecords().back().objectId, valve);
    EXPECT_EQ(stack.recordedValue(pumpToValve, QStringLiteral("sourceId")), pump);
    // Four seeded nodes less Valve leave 3, and three relations less the one from Pump leave 2.
    EXPECT_EQ(stack.count(QStringLiteral("nodes")), 3);
    EXPECT_EQ(stack.count(QStringLiteral("relations")), 2);
    // The same counts are logged twice, as structured data here and as readable text below.
    EXPECT_EQ(*logs.withMessage(QStringLiteral("Node cascade deleted")).front().data,
              Json({{"nodeId", valve}, {"affectedNodes", 1}, {"affectedRelations", 1}}));
    EXPECT_EQ(
        logs.withMessage(QStringLiteral("Node deleted: ") + valve + QStringLiteral(" (affected: 1 nodes, 1 relations)"))
            .size(),
        1);
}

TEST_F(GraphChangeRecordsTest, DeletingASubtreeRecordsEveryRelationTouchingItThenItsNodes) {
    ASSERT_TRUE(test::await(stack.deleteNode->call(DeleteNodeCascadeParams{pump})).isRight());

    // The subtree is Pump and Valve. The link from Main goes as well, although Main lies outside
    // the subtree, since it would otherwise point at a deleted node. That makes two relations and
    // two nodes, leaving Main, Fan and the relation between them.
    QStringList objects = stack.recordedObjects();
    EXPECT_EQ(objects, QStringList({QStringLiteral("delete relations"), QStringLiteral("delete relations"),
                                    QStringLiteral("delete nodes"), QStringLiteral("delete nodes")}));
    EXPECT_EQ(stack.count(QStringLiteral("nodes")), 2);
    EXPECT_EQ(stack.count(QStringLiteral("relations")), 1);
}

TEST_F(GraphChangeRecordsTest, RenamingRecordsTheNameAndTheUpdateTime) {
    const Node loaded = stack.loaded(pump);
    // Moving the clock makes the update time differ from the creation time; without that,
    // updatedAt could not be told from an untouched value.
    stack.clock->current = DateTime::utc(2026, 4, 1, 8);

    ASSERT_TRUE(test::await(stack.editNode->call(
                                EditNodeParams{loaded.copyWith(std::nullopt, NodeName(QStringLiteral("Blower")))}))
                    .isRight());

    // The call receives a whole node, yet only the fields whose values changed are recorded.
    EXPECT_EQ(stack.fieldsOf(pump), QStringList({QStringLiteral("name"), QStringLiteral("updatedAt")}));
    EXPECT_EQ(stack.recordedValue(pump, QStringLiteral("updatedAt")),
              std::optional<QString>(QStringLiteral("2026-04-01T08:00:00.000Z")));
    const db::Node row = stack.database->selectSingle(stack.database->nodes(), db::Where::eq("id", pump));
    EXPECT_EQ(row.name, QStringLiteral("Blower"));
    // An edit must write back the original creation time, not the clock's present one.
    EXPECT_EQ(row.createdAt, loaded.createdAt());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Node updated: ") + pump + QStringLiteral(" \"Blower\"")).size(), 1);
}

// The project bears its main node's name: a rename of the main node renames the project in the same
// transaction, each with its own update records, and a failure of either stores neither.
TEST_F(GraphChangeRecordsTest, RenamingTheMainNodeRenamesItsProjectInOneTransaction) {
    const Node loaded = stack.loaded(main);
    stack.clock->current = DateTime::utc(2026, 4, 1, 8);
    // The same edited node serves both attempts, so the trigger is the only difference between the
    // refused call and the one that succeeds.
    const Node renamed = loaded.copyWith(std::nullopt, NodeName(QStringLiteral("Refinery")));
    // These lambdas query the table on each call, so the checks see what is stored at that moment
    // and not an earlier copy.
    const auto projectName = [this] {
        return stack.database->selectSingle(stack.database->projects(), db::Where::eq("id", stack.project)).name;
    };
    const auto nodeName = [this] {
        return stack.database->selectSingle(stack.database->nodes(), db::Where::eq("id", main)).name;
    };

    // The project's row cannot be written (as on a full disk): the node keeps its name too.
    stack.database->customStatement(QStringLiteral("CREATE TEMP TRIGGER refuse_project_rename BEFORE UPDATE ON "
                                                   "projects BEGIN SELECT RAISE(ABORT, 'database or disk is full'); "
                                                   "END"));
    // The trigger sits on the projects table only and does not stop the node's own update. That
    // the node is still called "Main" afterwards shows that its change was undone along with the
    // project's.
    const FailureOr<Unit> refused = test::await(stack.editNode->call(EditNodeParams{renamed}));
    ASSERT_TRUE(refused.isLeft());
    EXPECT_EQ(nodeName(), QStringLiteral("Main"));
    EXPECT_EQ(projectName(), QStringLiteral("Plant"));
    EXPECT_TRUE(stack.changeRecords().empty());

    // With the trigger gone the identical request goes through, which shows that the refused
    // attempt left nothing behind to block it.
    stack.database->customStatement(QStringLiteral("DROP TRIGGER refuse_project_rename"));
    ASSERT_TRUE(test::await(stack.editNode->call(EditNodeParams{renamed})).isRight());
    EXPECT_EQ(nodeName(), QStringLiteral("Refinery"));
    EXPECT_EQ(projectName(), QStringLiteral("Refinery"));
    EXPECT_EQ(stack.recordedObjects(),
              QStringList({QStringLiteral("update nodes"), QStringLiteral("update projects")}));
    // The project's own id serves as the object id of its records, so its fields can be looked up
    // just like a node's.
    EXPECT_EQ(stack.fieldsOf(stack.project), QStringList({QStringLiteral("name"), QStringLiteral("updatedAt")}));
    EXPECT_EQ(stack.recordedValue(stack.project, QStringLiteral("updatedAt")),
              std::optional<QString>(QStringLiteral("2026-04-01T08:00:00.000Z")));
    for (const db::Changelog& record : stack.changeRecords()) {
        EXPECT_EQ(record.projectId, stack.project);
    }

    // Any other node leaves the project's name alone.
    stack.clock->current = DateTime::utc(2026, 4, 2, 8);
    // Pump is loaded afresh, and the clock stands a day later, so this edit is a real change with
    // its own records.
    ASSERT_TRUE(test::await(stack.editNode->call(EditNodeParams{
                                stack.loaded(pump).copyWith(std::nullopt, NodeName(QStringLiteral("Blower")))}))
                    .isRight());
    EXPECT_EQ(projectName(), QStringLiteral("Refinery"));
    // The earlier records are still in the list. Had this edit touched the project too, the last
    // entry would be "update projects", as it was after the main node's rename.
    EXPECT_EQ(stack.recordedObjects().last(), QStringLiteral("update nodes"));
}

// A name pasted with line breaks, terminal escapes or direction overrides is stored and recorded without
// them; one stored with them (by an older version, or a peer) is shown without them.
TEST_F(GraphChangeRecordsTest, NamesAreStoredAndShownWithoutControlCharacters) {
    struct Case {
        const char* label;
        QString typed;
        QString kept;
    };
    // The override character is dropped, giving "ab", but a newline becomes a space so that "x"
    // and "y" stay apart. Of the terminal sequence only the escape character goes; the remaining
    // "[31mred" is harmless as plain text and is kept.
    const QList<Case> cases = {
        {"right-to-left override", QStringLiteral("a\u202Eb"), QStringLiteral("ab")},
        {"newline", QStringLiteral("x\ny"), QStringLiteral("x y")},
        {"terminal escape", QStringLiteral("\u001b[31mred"), QStringLiteral("[31mred")},
    };
    // The cases share one stack, so Pump gains a child each time round; looking rows up by the new
    // id keeps the cases apart.
    for (const Case& c : cases) {
        const FailureOr<Node> created = test::await(
            stack.createNode->call(CreateNodeParams{stack.loaded(pump), c.typed, NodeType::item, stack.owner, {}}));
        // This has to stop the test, because the next lines read the successful result.
        ASSERT_TRUE(created.isRight()) << c.label;
        const QString id = created.right().id().value();
        // The cleaned name must appear in three places: the returned node, the stored row and the
        // change record.
        EXPECT_EQ(created.right().name().value(), c.kept) << c.label;
        EXPECT_EQ(stack.database->selectSingle(stack.database->nodes(), db::Where::eq("id", id)).name, c.kept)
            << c.label;
        EXPECT_EQ(stack.recordedValue(id, QStringLiteral("name")), std::optional<QString>(c.kept)) << c.label;

        // Creating the node has already cleaned its name, so the raw text is written straight to
        // the table. Only the name is set on the companion, and the other columns keep their
        // values.
        db::NodesCompanion raw;
        raw.name = c.typed;
        stack.database->update(raw, db::Where::eq("id", id));
        // The row still holds the raw text here, so the cleaning seen now happens on loading.
        EXPECT_EQ(stack.loaded(id).name().value(), c.kept) << c.label;
    }
}

TEST_F(GraphChangeRecordsTest, AVanishedNodeDeletesNothingAndSucceedsButCannotBeEdited) {
    // The node is loaded while it still exists, because editing needs a whole node and could not
    // get one afterwards.
    const Node loaded = stack.loaded(valve);
    // Deleting through the database itself bypasses the recorder, so the changelog stays empty and
    // any record found at the end would come from the calls under test.
    stack.database->deleteWhere(stack.database->nodes(), db::Where::eq("id", valve));
    stack.database->deleteWhere(stack.database->relations(), db::Where::eq("target_id", valve));
    const auto before = stack.tableCounts();

    // Deleting an id that has no row counts as done: the call succeeds and reports zero nodes and
    // relations.
    EXPECT_TRUE(test::await(stack.deleteNode->call(DeleteNodeCascadeParams{valve})).isRight());
    EXPECT_EQ(
        logs.withMessage(QStringLiteral("Node deleted: ") + valve + QStringLiteral(" (affected: 0 nodes, 0 relations)"))
            .size(),
        1);

    // An edit has no row to change, so it fails instead of putting the node back, and the caller
    // gets only the general message.
    const FailureOr<Unit> edited = test::await(stack.editNode->call(EditNodeParams{loaded}));
    ASSERT_TRUE(edited.isLeft());
    EXPECT_EQ(edited.left().errorMessage(), kUnexpectedErrorMessage);
    EXPECT_EQ(stack.tableCounts(), before);
    EXPECT_TRUE(stack.changeRecords().empty());
}

TEST_F(GraphChangeRecordsTest, DuplicatingALeafRecordsTheCopyAndItsParentLink) {
    // The extra 250 ms are there to be lost. The record must show 08:00:00.000, the value the row
    // gives back, and not the clock's 08:00:00.250; otherwise the changelog and the table would
    // disagree.
    stack.clock->current = DateTime::utc(2026, 4, 1, 8, 0, 0).add(250ms);

    ASSERT_TRUE(test::await(stack.duplicateNode->call(DuplicateNodeTreeParams{stack.loaded(valve)})).isRight());

    // The size is asserted first because front() on an empty list is undefined.
    ASSERT_EQ(newNodeIds().size(), 1);
    const QString copy = newNodeIds().front();
    EXPECT_EQ(stack.recordedObjects(), QStringList({QStringLiteral("add nodes"), QStringLiteral("add relations")}));
    EXPECT_EQ(stack.recordedValue(copy, QStringLiteral("createdAt")),
              std::optional<QString>(QStringLiteral("2026-04-01T08:00:00.000Z"))); // read back from the row
    const db::Relation link = stack.relationsTo(copy).front();
    // The copy hangs under the parent of its source, making it a sibling of Valve.
    EXPECT_EQ(link.sourceId, pump);
    // A description with text is recorded as it stands, unlike the empty one of a newly created
    // node.
    EXPECT_EQ(stack.recordedValue(link.id, QStringLiteral("description")),
              std::optional<QString>(QStringLiteral("Duplicated relation")));
    // The recorder expects as many relations as nodes. One copied node with one parent link
    // matches, so it stays silent.
    EXPECT_TRUE(warnings().isEmpty());
    EXPECT_EQ(*logs.withMessage(QStringLiteral("Node tree duplicated")).front().data,
              Json({{"nodeId", valve}, {"userId", stack.owner}, {"affectedNodes", 1}}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Node tree duplicated: ") + valve + QStringLiteral(" (created: 1 nodes)"))
                  .size(),
              1);
    EXPECT_EQ(*logs.withMessage(QStringLiteral("Recording duplication changelogs")).front().data,
              Json({{"duplicatedNodeCount", 1}}));
}

// The context also maps the copied parameters; they are not nodes and raise no warning.
TEST_F(GraphChangeRecordsTest, DuplicatingALeafWithDetailsRecordsEachCopiedRow) {
    const DateTime at = test::GraphStack::kSeedTime;
    // One row goes into each of four detail tables, all attached to Valve. The sort order of 3 has
    // to survive the copying and reach the record as the text "3".
    stack.database->insert(db::GeneralDatasCompanion::insert(test::paddedId(QStringLiteral("g")), stack.owner, valve,
                                                             QStringLiteral("Power"), QStringLiteral("5 kW"), at, at,
                                                             {.sortOrder = 3}));
    stack.database->insert(db::MaintenanceDatasCompanion::insert(test::paddedId(QStringLiteral("m")), stack.owner,
                                                                 valve, QStringLiteral("Interval"),
                                                                 QStringLiteral("6 months"), at, at));
    stack.database->insert(db::RemarksCompanion::insert(test::paddedId(QStringLiteral("k")), stack.owner, valve,
                                                        QStringLiteral("Leaks"), at));
    stack.database->insert(db::PerformanceParametersCompanion::insert(
        test::paddedId(QStringLiteral("q")), stack.owner, valve, QStringLiteral("Flow"), at, at, {.sortOrder = 3}));

    ASSERT_TRUE(test::await(stack.duplicateNode->call(DuplicateNodeTreeParams{stack.loaded(valve)})).isRight());

    // The node and its link come first, then the detail rows table by table. The whole list is
    // compared, so a change in the order of recording fails here.
    EXPECT_EQ(stack.recordedObjects(),
              QStringList({QStringLiteral("add nodes"), QStringLiteral("add relations"),
                           QStringLiteral("add general_data"), QStringLiteral("add maintenance_data"),
                           QStringLiteral("add remark"), QStringLiteral("add performance_parameter")}));
    const QString copy = newNodeIds().front();
    // The copied row has a new id of its own, so it is found through the node it belongs to.
    const db::GeneralData general =
        stack.database->selectSingle(stack.database->generalDatas(), db::Where::eq("node_id", copy));
    // Detail rows are recorded under their column names, such as "sort_order", while nodes and
    // relations use names such as "sourceId".
    EXPECT_EQ(stack.fieldsOf(general.id),
              QStringList({QStringLiteral("id"), QStringLiteral("user_id"), QStringLiteral("node_id"),
                           QStringLiteral("key"), QStringLiteral("value"), QStringLiteral("sort_order"),
                           QStringLiteral("created_at"), QStringLiteral("updated_at")}));
    EXPECT_EQ(stack.recordedValue(general.id, QStringLiteral("sort_order")),
              std::optional<QString>(QStringLiteral("3")));
    // The recorded owner node must be the copy; with Valve's id the record would attach the row to
    // the source.
    EXPECT_EQ(stack.recordedValue(general.id, QStringLiteral("node_id")), copy);
    const db::PerformanceParameter parameter =
        stack.database->selectSingle(stack.database->performanceParameters(), db::Where::eq("node_id", copy));
    EXPECT_EQ(stack.recordedValue(parameter.id, QStringLiteral("sort_order")),
              std::optional<QString>(QStringLiteral("3")));
    EXPECT_TRUE(warnings().isEmpty());
    // The count stays at 1 although four detail rows were copied along with the node.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Node tree duplicated: ") + valve + QStringLiteral(" (created: 1 nodes)"))
                  .size(),
              1);
}

TEST_F(GraphChangeRecordsTest, DuplicatingTheMainNodeWarnsThatItsCopyHasNoParent) {
    ASSERT_TRUE(test::await(stack.duplicateNode->call(DuplicateNodeTreeParams{stack.loaded(main)})).isRight());

    // The copy keeps the type "main", which picks it out among the four new nodes.
    QString mainCopy;
    for (const QString& id : newNodeIds()) {
        if (stack.database->selectSingle(stack.database->nodes(), db::Where::eq("id", id)).type ==
            QLatin1String("main")) {
            mainCopy = id;
        }
    }
    // Without this check an empty id could only show up as a confusing mismatch in the warning's
    // data below.
    ASSERT_FALSE(mainCopy.isEmpty());
    ASSERT_EQ(warnings().size(), 1);
    EXPECT_EQ(warnings().front().level, LogLevel::warning);
    EXPECT_EQ(warnings().front().tag, QStringLiteral("GraphChangelogRecorder"));
    // Four nodes are copied but only the three relations inside the tree. Each node is expected to
    // have one parent link, so 4 are expected and 3 recorded; the one left over is the copy of
    // Main, which has no parent to be linked to.
    EXPECT_EQ(*warnings().front().data, Json({{"nodeCount", 4},
                                              {"expectedRelationCount", 4},
                                              {"recordedRelationCount", 3},
                                              {"orphanedNodeIds", Json::array({mainCopy})}}));
    QStringList objects = stack.recordedObjects();
    // Only the totals per kind matter here, so the entries are counted and their order is left
    // open.
    EXPECT_EQ(objects.count(QStringLiteral("add nodes")), 4);
    EXPECT_EQ(objects.count(QStringLiteral("add relations")), 3);
}

TEST_F(GraphChangeRecordsTest, AFailingRecorderLeavesNoCopyBehind) {
    // Clearing the open project makes the recording step fail while the requests themselves are
    // valid, so any rows they write have to be rolled back.
    stack.currentProject.reset(); // recording needs the open project
    const auto before = stack.tableCounts();

    const FailureOr<Unit> duplicated =
        test::await(stack.duplicateNode->call(DuplicateNodeTreeParams{stack.loaded(pump)}));
    ASSERT_TRUE(duplicated.isLeft());
    EXPECT_EQ(duplicated.left().errorMessage(), kUnexpectedErrorMessage);
    // The move asks for the source to be deleted, so a partial result could show either as extra
    // copies or as lost rows.
    EXPECT_TRUE(test::await(stack.moveNode->call(
                                MoveNodeTreeParams{pump, fan, stack.owner, true, QStringLiteral("Pump"), true}))
                    .isLeft());
    EXPECT_TRUE(test::await(stack.deleteNode->call(DeleteNodeCascadeParams{valve})).isLeft());

    // One comparison after all three failed calls covers them together, since none may change a
    // count.
    EXPECT_EQ(stack.tableCounts(), before);
}

TEST_F(GraphChangeRecordsTest, PastingACopyWritesNoDeleteRecordAndKeepsTheSource) {
    // The fourth argument says whether the source is deleted. With false the move acts as a copy
    // and paste.
    ASSERT_TRUE(test::await(stack.moveNode->call(
                                MoveNodeTreeParams{valve, fan, stack.owner, false, QStringLiteral("Valve copy"), true}))
                    .isRight());

    EXPECT_EQ(stack.recordedObjects(), QStringList({QStringLiteral("add nodes"), QStringLiteral("add relations")}));
    // Four seeded nodes and one copy make 5, so Valve itself is still there.
    EXPECT_EQ(stack.count(QStringLiteral("nodes")), 5);
    const QString copy = newNodeIds().front();
    EXPECT_EQ(stack.database->selectSingle(stack.database->nodes(), db::Where::eq("id", copy)).name,
              QStringLiteral("Valve copy"));
    const db::Relation link = stack.relationsTo(copy).front();
    EXPECT_EQ(link.sourceId, fan);
    // The new link is described as moved even when the source stays, which sets it apart from the
    // text a duplicate's link gets.
    EXPECT_EQ(link.description, std::optional<QString>(QStringLiteral("Moved relation")));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Node tree moved: ") + valve + QStringLiteral(" -> ") + fan +
                               QStringLiteral(" (deleteOriginal: false, created: 1 nodes)"))
                  .size(),
              1);
}

TEST_F(GraphChangeRecordsTest, PastingWithoutANewNameKeepsTheSourcesName) {
    // A null name means no new name was chosen, and the copy falls back on the name of its source.
    ASSERT_TRUE(
        test::await(stack.moveNode->call(MoveNodeTreeParams{valve, fan, stack.owner, false, std::nullopt, true}))
            .isRight());

    EXPECT_EQ(stack.database->selectSingle(stack.database->nodes(), db::Where::eq("id", newNodeIds().front())).name,
              QStringLiteral("Valve"));
}

TEST_F(GraphChangeRecordsTest, ACutRecordsTheCopiesThenTheDeletesOfTheSourceRows) {
    const DateTime at = test::GraphStack::kSeedTime;
    // Both ids are kept because further rows refer to them: the value to its parameter and the
    // attachment to its event. The rows referred to are inserted first.
    const QString parameter = test::paddedId(QStringLiteral("q"));
    const QString event = test::paddedId(QStringLiteral("e"));
    stack.database->insert(
        db::PerformanceParametersCompanion::insert(parameter, stack.owner, valve, QStringLiteral("Flow"), at, at));
    stack.database->insert(db::PerformanceValuesCompanion::insert(test::paddedId(QStringLiteral("v")), parameter,
                                                                  stack.owner, valve, QStringLiteral("12"), at));
    stack.database->insert(
        db::EventsCompanion::insert(event, stack.owner, valve, QStringLiteral("Bearing replaced"), at, at));
    stack.database->insert(
        db::EventAttachmentsCompanion::insert(test::paddedId(QStringLiteral("t")), event, QStringLiteral("pdf"),
                                              QStringLiteral("attachments/a.pdf"), QStringLiteral("a.pdf"), at));

    // Pump is cut but the details belong to Valve, so they are reached only if the move follows
    // the whole subtree.
    ASSERT_TRUE(test::await(stack.moveNode->call(
                                MoveNodeTreeParams{pump, fan, stack.owner, true, QStringLiteral("Pump"), true}))
                    .isRight());

    // Eight additions are followed by eight deletions in the same order of tables. Nodes therefore
    // come before relations among the deletions, whereas the plain cascade delete records
    // relations first. The two relations on each side are the link into the subtree and the one
    // inside it.
    EXPECT_EQ(stack.recordedObjects(),
              QStringList({QStringLiteral("add nodes"), QStringLiteral("add nodes"), QStringLiteral("add relations"),
                           QStringLiteral("add relations"), QStringLiteral("add performance_parameter"),
                           QStringLiteral("add performance_value"), QStringLiteral("add event"),
                           QStringLiteral("add event_attachment"), QStringLiteral("delete nodes"),
                           QStringLiteral("delete nodes"), QStringLiteral("delete relations"),
                           QStringLiteral("delete relations"), QStringLiteral("delete performance_parameter"),
                           QStringLiteral("delete performance_value"), QStringLiteral("delete event"),
                           QStringLiteral("delete event_attachment")}));
    EXPECT_FALSE(stack.database->selectSingleOrNull(stack.database->nodes(), db::Where::eq("id", pump)));
    // Four nodes plus two copies less two sources gives 4 again, so the check on Pump's id above
    // is needed to show that the source went.
    EXPECT_EQ(stack.count(QStringLiteral("nodes")), 4);
    // The copied event is mapped too, but only nodes count as created.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Node tree moved: ") + pump + QStringLiteral(" -> ") + fan +
                               QStringLiteral(" (deleteOriginal: true, created: 2 nodes)"))
                  .size(),
              1);
    // Two copied nodes come with two relations, one from Fan and one between the copies, so the
    // recorder's comparison holds.
    EXPECT_TRUE(warnings().isEmpty());
}

TEST_F(GraphChangeRecordsTest, AFailedMoveStoresNothing) {
    const auto before = stack.tableCounts();
    // Valve is Pump's own child, so the move would hang Pump beneath itself and cut both off from
    // Main.
    const FailureOr<Unit> moved = test::await(
        stack.moveNode->call(MoveNodeTreeParams{pump, valve, stack.owner, true, QStringLiteral("Pump"), true}));

    ASSERT_TRUE(moved.isLeft());
    EXPECT_EQ(moved.left().errorMessage(), kUnexpectedErrorMessage);
    EXPECT_EQ(stack.tableCounts(), before);
    // The caller sees only the general message; the actual reason is found in the log.
    EXPECT_FALSE(
        logs.withMessage(QStringLiteral("Cannot move node into its own descendant (cycle detected)")).isEmpty());
}

} // namespace
} // namespace tovrin
