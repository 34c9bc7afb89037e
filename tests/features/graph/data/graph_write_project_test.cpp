/*
 * Tries writes against a project that is not the open one and checks that each is refused without
 * a trace, then opens that project and repeats two of them with success. The fixture seeds the
 * open project through the stack and the other one by direct inserts. A table of cases holds one
 * write each, and the loop compares row texts, table counts and change records around every write.
 * The closing part depends on the refused writes having left the second project's tree whole.
 */
#include "features/graph/graph_test_stack.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

// Two projects on one device: the open one ("Plant", whose change records are written) with Main → Pump,
// and another ("Depot") with Depot main → Crane → Hook. Every write to the other project's tree is refused
// while the open project's records are being written: nothing stored, nothing recorded.
class GraphWriteProjectTest : public ::testing::Test {
public:
    // Member initialisers have run by now, so the open project's nodes and all ids exist. The
    // project row goes in first, then its nodes, then the relations that join them.
    GraphWriteProjectTest() {
        stack.database->insert(db::ProjectsCompanion::insert(other, QStringLiteral("Depot"), stack.owner, kAt, kAt));
        addOtherNode(depotMain, QStringLiteral("Depot"), QStringLiteral("main"));
        addOtherNode(crane, QStringLiteral("Crane"), QStringLiteral("system"));
        addOtherNode(hook, QStringLiteral("Hook"), QStringLiteral("item"));
        addOtherRelation(QStringLiteral("rcrane"), depotMain, crane);
        addOtherRelation(QStringLiteral("rhook"), crane, hook);
    }

    // Inserts the row directly with the other project's id and an empty description, and goes
    // through none of the use cases under test.
    void addOtherNode(const QString& id, const QString& name, const QString& type) {
        stack.database->insert(db::NodesCompanion::insert(id, stack.owner, other, name, type, kAt, kAt,
                                                          {.description = std::optional<QString>(QString())}));
    }
    void addOtherRelation(const QString& stem, const QString& parent, const QString& child) {
        stack.database->insert(
            db::RelationsCompanion::insert(test::paddedId(stem), stack.owner, other, parent, child, kAt, kAt, {}));
    }
    // Builds the node by hand instead of loading it, so that a case can pair any id with a new
    // name and the other project's id. The number "1" is a fixed filler and no relations are
    // given.
    Node otherNode(const QString& id, const QString& name, NodeType type) const {
        return Node(NodeId(id), NodeName(name), stack.owner, other, type, NodeNumber(QStringLiteral("1")), std::nullopt,
                    kAt, kAt, {});
    }
    // Every row of the tree tables, in one text, to see that nothing changed at all.
    QStringList treeRows() {
        QStringList rows;
        for (const db::Node& row :
             stack.database->select(stack.database->nodes(), db::Where::all(), QStringLiteral("id"))) {
            // The update time is included, so a write that touches a node without changing its
            // name still shows. Sorting by id makes two snapshots comparable line by line.
            rows << row.id + QLatin1Char(' ') + row.projectId + QLatin1Char(' ') + row.name + QLatin1Char(' ') +
                        row.updatedAt.toIso8601String();
        }
        for (const db::Relation& row :
             stack.database->select(stack.database->relations(), db::Where::all(), QStringLiteral("id"))) {
            rows << row.id + QLatin1Char(' ') + row.sourceId + QLatin1Char('>') + row.targetId;
        }
        for (const db::Project& row :
             stack.database->select(stack.database->projects(), db::Where::all(), QStringLiteral("id"))) {
            rows << row.id + QLatin1Char(' ') + row.name;
        }
        return rows;
    }

    static inline const DateTime kAt = test::GraphStack::kSeedTime;
    // Declared ahead of the ids below, as their initialisers add nodes and then a relation between
    // them.
    test::GraphStack stack;
    QString main = stack.addNode(QStringLiteral("Main"), 0, QStringLiteral("main"));
    QString pump = stack.addNode(QStringLiteral("Pump"), 1, QStringLiteral("system"));
    QString mainToPump = stack.addRelation(QStringLiteral("pump"), QStringLiteral("Main"), QStringLiteral("Pump"), 1);
    QString other = test::paddedId(QStringLiteral("depot"));
    QString depotMain = test::paddedId(QStringLiteral("ndepot"));
    QString crane = test::paddedId(QStringLiteral("ncrane"));
    QString hook = test::paddedId(QStringLiteral("nhook"));
};

TEST_F(GraphWriteProjectTest, AWriteToAnotherProjectsTreeIsRefusedAndStoresNothing) {
    struct Case {
        const char* label;
        // Takes the fixture as an argument, so the closures capture nothing and can reach its
        // stack and ids.
        std::function<FailureOr<Unit>(GraphWriteProjectTest&)> write;
    };
    const QList<Case> cases = {
        {"create under its node",
         [](GraphWriteProjectTest& t) {
             // Creating gives back a node while the other writes give back a Unit, so the result
             // is reduced to its failure or a Unit to fit the shared type.
             const FailureOr<Node> created = test::await(t.stack.createNode->call(
                 CreateNodeParams{t.otherNode(t.crane, QStringLiteral("Crane"), NodeType::system),
                                  QStringLiteral("Winch"), NodeType::item, t.stack.owner, std::nullopt}));
             return created.isLeft() ? FailureOr<Unit>(Left(created.left())) : FailureOr<Unit>(Right(Unit{}));
         }},
        {"rename its node",
         [](GraphWriteProjectTest& t) {
             return test::await(t.stack.editNode->call(
                 EditNodeParams{t.otherNode(t.hook, QStringLiteral("Big hook"), NodeType::item)}));
         }},
        {"rename its main node",
         [](GraphWriteProjectTest& t) {
             return test::await(t.stack.editNode->call(
                 EditNodeParams{t.otherNode(t.depotMain, QStringLiteral("Yard"), NodeType::main)}));
         }},
        {"move a node of the open project into it by an edit",
         [](GraphWriteProjectTest& t) {
             // Here the stored node belongs to the open project and just the edited copy carries
             // the other project's id, so looking at the stored row alone would not be enough to
             // refuse it.
             return test::await(
                 t.stack.editNode->call(EditNodeParams{t.otherNode(t.pump, QStringLiteral("Pump"), NodeType::system)}));
         }},
        {"delete its subtree",
         [](GraphWriteProjectTest& t) {
             // The parameters hold an id and no project, so the refusal has to rest on what is
             // stored for that id.
             return test::await(t.stack.deleteNode->call(DeleteNodeCascadeParams{t.crane}));
         }},
        {"duplicate its subtree",
         [](GraphWriteProjectTest& t) {
             return test::await(t.stack.duplicateNode->call(
                 DuplicateNodeTreeParams{t.otherNode(t.crane, QStringLiteral("Crane"), NodeType::system)}));
         }},
        {"paste a copy within it",
         [](GraphWriteProjectTest& t) {
             // Source and target both lie in the other project, and the parameters name neither
             // project.
             return test::await(t.stack.moveNode->call(
                 MoveNodeTreeParams{t.hook, t.depotMain, t.stack.owner, false, std::nullopt, true}));
         }},
        {"cut and paste within it",
         [](GraphWriteProjectTest& t) {
             return test::await(t.stack.moveNode->call(
                 MoveNodeTreeParams{t.hook, t.depotMain, t.stack.owner, true, std::nullopt, true}));
         }},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, so a write that slipped through is reported for its own case
        // and not again for the following ones.
        const QStringList before = treeRows();
        const auto counts = stack.tableCounts();

        const FailureOr<Unit> written = c.write(*this);

        // A non-fatal check, so the remaining cases still run. The message is read only behind the
        // isLeft test, since a successful result has no left side.
        EXPECT_TRUE(written.isLeft()) << c.label;
        if (written.isLeft()) {
            EXPECT_EQ(written.left().errorMessage(), kUnexpectedErrorMessage) << c.label;
        }
        EXPECT_EQ(treeRows(), before) << c.label;
        EXPECT_EQ(stack.tableCounts(), counts) << c.label;
        // The records are not reset between cases, so this also requires that seeding and all
        // earlier cases recorded nothing.
        EXPECT_TRUE(stack.changeRecords().empty()) << c.label;
    }

    // Opened, the other project takes the same writes.
    stack.currentProject = other;
    // The rename comes before the delete because Hook lies below Crane and goes with its subtree.
    EXPECT_TRUE(
        test::await(stack.editNode->call(EditNodeParams{otherNode(hook, QStringLiteral("Big hook"), NodeType::item)}))
            .isRight());
    EXPECT_TRUE(test::await(stack.deleteNode->call(DeleteNodeCascadeParams{crane})).isRight());
    // Without this check, the loop below would pass on an empty list of records.
    EXPECT_FALSE(stack.changeRecords().empty());
    for (const db::Changelog& record : stack.changeRecords()) {
        EXPECT_EQ(record.projectId, other);
    }
}

} // namespace
} // namespace tovrin
