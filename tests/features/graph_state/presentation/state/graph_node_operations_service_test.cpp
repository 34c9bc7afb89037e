/*
 * Checks that GraphNodeOperationsService turns each user action into the right repository calls,
 * logs and outcomes. The service reads the tree from GraphCubit and the owner from UserCubit,
 * sends mutations through CreateNodeCubit, copies details through the NodeDetailsHolders and has
 * the template list reread after a project is renamed. The tests look at the recorded calls of the
 * node and template repositories and at one details log shared by the holders. Table tests call
 * SetUp again for each case; it rebuilds the service, the template list and the holders, but keeps
 * the user, the create holder and the details log.
 */
#include "core/util/json.h"
#include "features/graph/presentation/state/graph_node_operations_service.h"
#include "features/graph_state/presentation/state/graph_state_test_support.h"
#include "features/template/domain/usecases/create_template.h"
#include "features/template/domain/usecases/delete_template_cascade.h"
#include "features/template/domain/usecases/duplicate_template.h"
#include "features/template/domain/usecases/get_templates_for_user.h"
#include "features/template/domain/usecases/rename_template.h"
#include "features/template/domain/usecases/update_template.h"
#include "features/template/presentation/state/create_template_cubit.h"
#include "features/template/presentation/state/template_cubit.h"
#include "features/template/presentation/widgets/fake_template_repository.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::graphNode;

// main ─ sys ─ item (Pump)
//      └ sys2 ─ item (a second parent, from a peer)
QList<Node> operationsTree() {
    // item has two parents, and their order here decides which one receives its copy: sys comes
    // first, sys2 last. The item must stay at index 3, where a later test replaces it.
    return {graphNode(QStringLiteral("main"), NodeType::main, {QStringLiteral("sys"), QStringLiteral("sys2")},
                      QStringLiteral("Plant")),
            graphNode(QStringLiteral("sys"), NodeType::system, {QStringLiteral("item")}),
            graphNode(QStringLiteral("sys2"), NodeType::system, {QStringLiteral("item")}),
            graphNode(QStringLiteral("item"), NodeType::item, {}, QStringLiteral("Pump"))};
}

// Writes what it is asked into one list shared by all holders, so the order shows; answers with its
// failure when it has one.
class RecordingDetails final : public NodeDetailsHolder {
public:
    // The log is shared and not owned, so entries from the separate holders fall into one
    // sequence, with the kind telling them apart.
    RecordingDetails(QString kind, std::shared_ptr<QStringList> log) : m_kind(std::move(kind)), m_log(std::move(log)) {}

    // The ids are taken by value because a coroutine may outlive the caller's arguments.
    QCoro::Task<FailureOr<Unit>> duplicateAllData(QString fromNodeId, QString toNodeId) override {
        // Written before the failure check, so a failing holder still leaves an entry. Tests count
        // on this to tell a kind that failed from one that was not asked.
        m_log->append(m_kind + QStringLiteral(" copy ") + fromNodeId + QStringLiteral(" -> ") + toNodeId);
        if (failing) {
            co_return Left(Failure(*failing));
        }
        co_return Right(Unit{});
    }
    void close() override { m_log->append(m_kind + QStringLiteral(" close")); }

    // Read at each copy, so a test can set it after the service has been built.
    std::optional<QString> failing;

private:
    QString m_kind;
    std::shared_ptr<QStringList> m_log;
};

class GraphNodeOperationsServiceTest : public ::testing::Test {
protected:
    // Also called by hand at the start of each table case, so it must be able to run repeatedly on
    // one fixture. What it does not touch, such as the repository's failing value and the loaded
    // owner, has to be set or replaced by the test itself.
    void SetUp() override {
        stack.loadFully(*graph, operationsTree());
        // Loading the graph is itself a recorded call; clearing it lets the tests compare the list
        // with the mutations alone.
        stack.repository->calls.clear();
        // The first template has the id of the graph's project, which is how the project of an
        // edited node is found in the list. The second belongs to another project.
        templates->templates = {TemplateEntity{test::kGraphProject, QStringLiteral("Plant"), test::kGraphOwner,
                                               std::nullopt, test::graphTime(), test::graphTime()},
                                TemplateEntity{QStringLiteral("other"), QStringLiteral("Other"), test::kGraphOwner,
                                               std::nullopt, test::graphTime(), test::graphTime()}};
        // Every case of a table starts with a list that is not loaded yet.
        templateList = std::make_shared<TemplateCubit>(std::make_shared<GetTemplatesForUser>(templates));
        // New holders also drop a failure set on the old ones, yet they write to the same log,
        // which therefore keeps its entries across calls of SetUp.
        general = std::make_shared<RecordingDetails>(QStringLiteral("general"), detailsLog);
        remarks = std::make_shared<RecordingDetails>(QStringLiteral("remarks"), detailsLog);
        maintenance = std::make_shared<RecordingDetails>(QStringLiteral("maintenance"), detailsLog);
        media = std::make_shared<RecordingDetails>(QStringLiteral("media"), detailsLog);
        performance = std::make_shared<RecordingDetails>(QStringLiteral("performance"), detailsLog);
        // Filled by position, so the order must match the members of NodeDetailsHolders; a swap
        // would compile, since the holders share one type.
        details = NodeDetailsHolders{general, remarks, maintenance, media, performance};
        // Built last because it is given the details and the template list created just above. A
        // service from an earlier SetUp would still point to the old ones.
        service = std::make_unique<GraphNodeOperationsService>(graph, createNode, user, details, stack.ids,
                                                               templateList, templateChanges);
    }

    void loadTemplates() { test::await(templateList->getTemplatesForUser(test::kGraphOwner)); }

    // Once the create holder first shows an outcome, the repository starts failing with `failing` and a delete
    // of `nodeId` runs: another mutation overlapping the one under test.
    QMetaObject::Connection deleteOnFirstOutcome(const std::optional<QString>& failing, const QString& nodeId) {
        // The delete emits outcomes on the same holder and so reenters this listener. The flag is
        // set before the delete starts, which keeps it from starting another. It lives in a shared
        // pointer because the lambda outlives this function.
        auto started = std::make_shared<bool>(false);
        return QObject::connect(createNode.get(), &CubitBase::stateChanged, createNode.get(),
                                [this, started, failing, nodeId] {
                                    const CreateNodeState& state = createNode->state();
                                    // Passes over the states in between and waits for a success or
                                    // an error, so the delete starts when the mutation under test
                                    // has its result.
                                    if (*started || !(state.is<CreateNodeSuccess>() || state.is<CreateNodeError>())) {
                                        return;
                                    }
                                    *started = true;
                                    // Set only now, after the first mutation has its outcome, so
                                    // the new value decides the delete and cannot change the
                                    // result of the first.
                                    stack.repository->failing = failing;
                                    service->deleteNodeCascade(nodeId);
                                });
    }

    // Declared first because the members below are made from its factories, ids and clock.
    test::GraphStack stack;
    std::shared_ptr<GraphCubit> graph = stack.makeGraphCubit();
    std::shared_ptr<CreateNodeCubit> createNode = stack.makeCreateNodeCubit();
    std::shared_ptr<UserCubit> user = test::makeUserCubit();
    // One repository behind the template list and all template changes, so its calls would show a
    // second write as well as a reread.
    std::shared_ptr<test::FakeTemplateRepository> templates = std::make_shared<test::FakeTemplateRepository>();
    std::shared_ptr<TemplateCubit> templateList =
        std::make_shared<TemplateCubit>(std::make_shared<GetTemplatesForUser>(templates));
    // Given to the service as the route for template changes. The edit test expects no write from
    // it, since the rename of the project belongs to the node edit.
    std::shared_ptr<CreateTemplateCubit> templateChanges = std::make_shared<CreateTemplateCubit>(
        std::make_shared<CreateTemplate>(templates, stack.ids, stack.clock),
        std::make_shared<UpdateTemplate>(templates, stack.clock), std::make_shared<DeleteTemplateCascade>(templates),
        std::make_shared<DuplicateTemplate>(templates), std::make_shared<RenameTemplate>(templates, stack.clock));
    // Created once for each test and not by SetUp, so a table test that copies details must clear
    // it between cases.
    std::shared_ptr<QStringList> detailsLog = std::make_shared<QStringList>();
    // Kept under their concrete type, because the failing field cannot be reached through the base
    // type stored in details.
    std::shared_ptr<RecordingDetails> general;
    std::shared_ptr<RecordingDetails> remarks;
    std::shared_ptr<RecordingDetails> maintenance;
    std::shared_ptr<RecordingDetails> media;
    std::shared_ptr<RecordingDetails> performance;
    NodeDetailsHolders details;
    std::unique_ptr<GraphNodeOperationsService> service;
};

TEST_F(GraphNodeOperationsServiceTest, MutationsCarryTheOwnerAndWaitForNoOne) {
    const Node sys = *graph->state().nodes().value(QStringLiteral("sys"));
    // This call must not use up an id either: the create below still gets the id ending in 1.
    service->createNode(sys, QStringLiteral("Fan"), NodeType::item); // owner not loaded yet: dropped
    EXPECT_TRUE(stack.repository->calls.isEmpty());

    test::loadOwner(*user);
    // Starts after the dropped call, so the single line expected for creating a node belongs to
    // the second one.
    test::LogCapture capture;
    // None of the three is awaited; they are started one after the other and must reach the
    // repository in that order.
    service->createNode(sys, QStringLiteral("Fan"), NodeType::item);
    service->deleteNodeCascade(QStringLiteral("item"));
    service->duplicateNodeTree(sys);
    // Lets the started mutations finish, as these methods hand back nothing to wait for.
    test::drainEventLoop();

    // The owner appears in the create entry alone; deleting and duplicating a tree are recorded
    // with the node id only.
    EXPECT_EQ(
        stack.repository->calls,
        QStringList({QStringLiteral("create 01hcopy0000000000000000001 \"Fan\" item under sys by ") + test::kGraphOwner,
                     QStringLiteral("delete item"), QStringLiteral("duplicateTree sys")}));
    const QList<LogEntry> creating = capture.withMessage(QStringLiteral("Creating node"));
    ASSERT_EQ(creating.size(), 1);
    EXPECT_EQ(creating[0].level, LogLevel::debug);
    EXPECT_EQ(creating[0].tag, std::optional<QString>(QStringLiteral("GraphNodeOperationsService")));
    EXPECT_EQ(creating[0].data, std::optional<Json>(Json{{"parent", "sys"}, {"type", "item"}}));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Deleting node cascade"))[0].data,
              std::optional<Json>(Json{{"nodeId", "item"}}));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Duplicating node tree"))[0].data,
              std::optional<Json>(Json{{"nodeId", "sys"}}));
}

// Renaming the main node is one edit, which renames its project in the same transaction: no second
// write goes to the templates. A loaded list that shows the project is read again afterwards; any other
// node, or a list that is not loaded, leaves the templates alone.
TEST_F(GraphNodeOperationsServiceTest, EditingTheMainNodeWritesOnceAndRereadsTheTemplateList) {
    // One edit with what should follow: templateCalls is the exact list of calls after the edit,
    // and warned tells whether a missing template is logged.
    struct Case {
        const char* label;
        QString nodeId;
        bool listLoaded;
        QString projectId;
        QStringList templateCalls;
        bool warned;
    };
    // The reread needs three things together: the main node, a loaded list and a template with the
    // project's id. Each of the other rows takes one away. Only the last row warns, because there
    // the list was searched and held no match.
    const QList<Case> cases = {
        {"main node, list loaded",
         QStringLiteral("main"),
         true,
         test::kGraphProject,
         {QStringLiteral("list ") + test::kGraphOwner},
         false},
        {"main node, list not loaded", QStringLiteral("main"), false, test::kGraphProject, {}, false},
        {"another node", QStringLiteral("sys"), true, test::kGraphProject, {}, false},
        {"main node of a project without template", QStringLiteral("main"), true, QStringLiteral("nowhere"), {}, true},
    };
    for (const Case& c : cases) {
        // No owner is loaded anywhere in this test, so the rows also show that an edit, unlike a
        // create, goes through without one.
        SetUp();
        if (c.listLoaded) {
            loadTemplates();
        }
        // Loading the list recorded a call of its own; without this it would look like the reread.
        templates->calls.clear();
        const Node original = *graph->state().nodes().value(c.nodeId);
        // Built in full because the project id has to differ in the last case. The other values
        // come from the original, so the edit is a pure rename.
        const Node node = Node(original.id(), NodeName(QStringLiteral("Renamed")), original.userId(), c.projectId,
                               original.type(), original.number(), original.description(), original.createdAt(),
                               original.updatedAt(), original.relations());
        test::LogCapture capture;

        service->editNode(node);
        test::drainEventLoop();

        EXPECT_EQ(stack.repository->calls,
                  QStringList{QStringLiteral("edit ") + c.nodeId + QStringLiteral(" \"Renamed\"")})
            << c.label;
        EXPECT_EQ(templates->calls, c.templateCalls) << c.label;
        // Searched by the full text with the project id, so a warning about some other project
        // would not count.
        const QList<LogEntry> warnings =
            capture.withMessage(QStringLiteral("Template not found for projectId: ") + c.projectId);
        EXPECT_EQ(warnings.size(), c.warned ? 1 : 0) << c.label;
        if (c.warned) {
            EXPECT_EQ(warnings[0].level, LogLevel::warning);
        }
        // The type is logged in its text form, the one nodeTypeValue gives.
        EXPECT_EQ(capture.withMessage(QStringLiteral("Editing node"))[0].data,
                  std::optional<Json>(Json{{"nodeId", c.nodeId}, {"type", nodeTypeValue(original.type())}}))
            << c.label;
    }
}

// The copy goes under the node's parent (the last one in map order when peers gave it two) with a new
// id, then each kind of details is copied in order; photos are not copied.
TEST_F(GraphNodeOperationsServiceTest, ASingleNodeIsCopiedUnderItsParentThenItsDetails) {
    // The copy is a create and needs an owner, just as createNode does.
    test::loadOwner(*user);
    const Node item = *graph->state().nodes().value(QStringLiteral("item"));

    const FailureOr<Unit> result = test::await(service->duplicateSingleNode(item));

    EXPECT_TRUE(result.isRight());
    // The parent is sys2: both sys and sys2 lead to item, and the later one in map order is taken.
    // Name and type come from the original.
    EXPECT_EQ(stack.repository->calls,
              QStringList{QStringLiteral("create 01hcopy0000000000000000001 \"Pump\" item under sys2 by ") +
                          test::kGraphOwner});
    const QString copy = QStringLiteral("01hcopy0000000000000000001");
    // Four entries for five holders: media is passed over. The target is the id the create was
    // given, so the details can follow only once the node's id is fixed.
    EXPECT_EQ(*detailsLog, QStringList({QStringLiteral("general copy item -> ") + copy,
                                        QStringLiteral("remarks copy item -> ") + copy,
                                        QStringLiteral("maintenance copy item -> ") + copy,
                                        QStringLiteral("performance copy item -> ") + copy}));
}

// A kind that fails does not keep the later kinds from being copied; the first failure is handed back.
TEST_F(GraphNodeOperationsServiceTest, AFailedKindOfDetailsIsReportedAfterTheOthersWereCopied) {
    test::loadOwner(*user);
    // Remarks come second and performance fourth, so two failures compete and the earlier one must
    // be returned.
    remarks->failing = QStringLiteral("Remarks not copied");
    performance->failing = QStringLiteral("Parameters not copied");

    const FailureOr<Unit> result =
        test::await(service->duplicateSingleNode(*graph->state().nodes().value(QStringLiteral("item"))));

    ASSERT_TRUE(result.isLeft());
    EXPECT_EQ(result.left().errorMessage(), QStringLiteral("Remarks not copied"));
    // All four kinds were tried, because a failing holder logs before it fails. Stopping at the
    // first failure would leave two entries.
    EXPECT_EQ(detailsLog->size(), 4);
    EXPECT_TRUE(detailsLog->last().startsWith(QStringLiteral("performance copy")));
}

// A screen without node-details holders copies the node alone.
TEST_F(GraphNodeOperationsServiceTest, WithoutHoldersOnlyTheNodeIsCopied) {
    test::loadOwner(*user);
    // The holders are left null, so both copying and closing must skip them.
    GraphNodeOperationsService bare(graph, createNode, user, NodeDetailsHolders{}, stack.ids, templateList,
                                    templateChanges);

    const FailureOr<Unit> result =
        test::await(bare.duplicateSingleNode(*graph->state().nodes().value(QStringLiteral("item"))));

    EXPECT_TRUE(result.isRight());
    EXPECT_EQ(stack.repository->calls.size(), 1);
    // Checked before close, which closes this shared create holder too.
    EXPECT_TRUE(createNode->state().is<CreateNodeSuccess>());
    // Closing must also work without holders. The log stays empty since the fixture's own holders
    // were not given to this service.
    bare.close();
    EXPECT_TRUE(detailsLog->isEmpty());
}

TEST_F(GraphNodeOperationsServiceTest, NoDetailsAreCopiedWhenTheNodeCopyFails) {
    test::loadOwner(*user);
    stack.repository->failing = kUnexpectedErrorMessage;

    test::await(service->duplicateSingleNode(*graph->state().nodes().value(QStringLiteral("item"))));

    // The one call is the attempted create: it was sent and failed, and no second try follows.
    EXPECT_EQ(stack.repository->calls.size(), 1);
    EXPECT_TRUE(detailsLog->isEmpty());
    ASSERT_TRUE(createNode->state().is<CreateNodeError>());
    EXPECT_EQ(createNode->state().as<CreateNodeError>()->message, kUnexpectedErrorMessage);
}

// A delete started by a listener of the copy's own outcome runs to its end before the copy goes on, so
// the holder's state then shows the delete's outcome; the copy decides by its own and reports it: no
// details for a node that was never made, all of them for one that was.
TEST_F(GraphNodeOperationsServiceTest, ASingleNodeCopyGoesByItsOwnOutcomeWhileAnotherMutationOverlaps) {
    // copyFailing and otherFailing steer the two mutations, reported is the message the copy
    // should return, and copiedKinds is the number of detail entries.
    struct Case {
        const char* label;
        std::optional<QString> copyFailing;
        std::optional<QString> otherFailing;
        std::optional<QString> reported;
        qsizetype copiedKinds;
    };
    // The outcomes are opposite in each row, so reading the holder's last state would give the
    // wrong answer both times. In the first row that state is a success, which would copy four
    // kinds for a node that does not exist; in the second it is an error, which would copy none.
    const QList<Case> cases = {
        {"failing copy, succeeding delete", QStringLiteral("Node not created"), std::nullopt,
         QStringLiteral("Node not created"), 0},
        {"succeeding copy, failing delete", std::nullopt, QStringLiteral("Node not found"), std::nullopt, 4},
    };
    for (const Case& c : cases) {
        SetUp();
        test::loadOwner(*user);
        // Applies to the copy alone, as the listener replaces it before the delete runs.
        stack.repository->failing = c.copyFailing;
        // Connected after SetUp and the owner are done, so that the first outcome seen is the
        // copy's.
        const QMetaObject::Connection connection = deleteOnFirstOutcome(c.otherFailing, QStringLiteral("sys"));

        const FailureOr<Unit> result =
            test::await(service->duplicateSingleNode(*graph->state().nodes().value(QStringLiteral("item"))));
        // The create holder is kept across the cases, so a listener has to be removed before the
        // next one is added.
        QObject::disconnect(connection);
        test::drainEventLoop();

        // One create and one delete, which shows that the overlap really took place.
        EXPECT_EQ(stack.repository->calls.size(), 2) << c.label;
        // The holder's last state is the delete's, the opposite of the copy's outcome.
        EXPECT_EQ(createNode->state().is<CreateNodeError>(), c.otherFailing.has_value()) << c.label;
        EXPECT_EQ(result.isLeft(), c.reported.has_value()) << c.label;
        if (c.reported && result.isLeft()) {
            EXPECT_EQ(result.left().errorMessage(), *c.reported) << c.label;
        }
        EXPECT_EQ(detailsLog->size(), c.copiedKinds) << c.label;
        // SetUp leaves the log as it is, and the next case compares its full size.
        detailsLog->clear();
    }
}

// The main node has no parent; and even where a peer's relation leads to it, it is never copied.
TEST_F(GraphNodeOperationsServiceTest, DuplicatingTheMainNodeDoesNothing) {
    test::loadOwner(*user);
    QList<Node> looped = operationsTree();
    // Gives item a relation to main, so looking for a parent of main now finds one. The absence of
    // a parent alone would no longer stop the copy.
    looped[3] = graphNode(QStringLiteral("item"), NodeType::item, {QStringLiteral("main")}, QStringLiteral("Pump"));
    for (const QList<Node>& tree : {operationsTree(), looped}) {
        const std::shared_ptr<GraphCubit> fresh = stack.makeGraphCubit();
        stack.loadFully(*fresh, tree);
        // A service of its own, because the fixture's service reads a different graph. It is not
        // closed here: that would close the create holder, which the next tree still uses.
        GraphNodeOperationsService own(fresh, createNode, user, details, stack.ids, templateList, templateChanges);
        // Loading the new graph was recorded as a call and must not count.
        stack.repository->calls.clear();
        test::LogCapture capture;

        test::await(own.duplicateSingleNode(*fresh->state().nodes().value(QStringLiteral("main"))));

        EXPECT_TRUE(stack.repository->calls.isEmpty());
        EXPECT_TRUE(detailsLog->isEmpty());
        // The holder has not moved from its first state, so the request is turned away before any
        // mutation starts.
        EXPECT_TRUE(createNode->state().is<CreateNodeInitial>());
        // The request is still logged, although nothing comes of it.
        EXPECT_EQ(capture.withMessage(QStringLiteral("Duplicating single node")).size(), 1);
    }
}

TEST_F(GraphNodeOperationsServiceTest, APasteReportsItsOutcomeThroughTheCallbacks) {
    // outcome lists what the callbacks wrote, in order, so a callback run twice or both callbacks
    // run would show.
    struct Case {
        const char* label;
        bool ownerLoaded;
        std::optional<QString> failing;
        QStringList outcome;
        int calls;
    };
    const QList<Case> cases = {
        {"success", true, std::nullopt, {QStringLiteral("success")}, 1},
        {"failure", true, QStringLiteral("Source node not found"), {QStringLiteral("error Source node not found")}, 1},
        {"owner not loaded", false, std::nullopt, {}, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        // SetUp keeps the user, so an owner loaded in one case would reach the last one, which
        // needs it absent. The service has to be built again because it was given the old user.
        user = test::makeUserCubit();
        service = std::make_unique<GraphNodeOperationsService>(graph, createNode, user, details, stack.ids,
                                                               templateList, templateChanges);
        if (c.ownerLoaded) {
            test::loadOwner(*user);
        }
        // Set in each case, also to an absent value, since the failure of the case before would
        // otherwise remain.
        stack.repository->failing = c.failing;
        QStringList outcome;
        test::LogCapture capture;

        // The callback for errors comes before the one for success. Exactly one of them should run
        // when the paste is carried out, and neither when the owner is missing.
        test::await(service->moveNodeTree(
            true, true, [&outcome](const QString& message) { outcome << QStringLiteral("error ") + message; },
            [&outcome] { outcome << QStringLiteral("success"); }, QStringLiteral("Pump"), QStringLiteral("item"),
            QStringLiteral("sys")));

        EXPECT_EQ(outcome, c.outcome) << c.label;
        EXPECT_EQ(stack.repository->calls.size(), c.calls) << c.label;
        // Written before the owner matters: the case without an owner expects this line as well.
        const QList<LogEntry> moving = capture.withMessage(QStringLiteral("Moving node tree"));
        ASSERT_EQ(moving.size(), 1) << c.label;
        EXPECT_EQ(moving[0].data, std::optional<Json>(Json{
                                      {"sourceNodeId", "item"}, {"targetParentId", "sys"}, {"deleteOriginal", true}}));
    }
}

// A delete started by a listener of the paste's own outcome runs to its end before the paste hands its
// outcome back, so the holder's state then shows the other mutation; the paste still reports its own.
TEST_F(GraphNodeOperationsServiceTest, APasteReportsItsOwnOutcomeWhileAnotherMutationOverlaps) {
    struct Case {
        const char* label;
        std::optional<QString> pasteFailing;
        std::optional<QString> otherFailing;
        QStringList outcome;
    };
    // As in the copy test, the two outcomes are opposite. When the paste fails and the delete
    // succeeds, the holder ends in success, yet the error callback must run with the paste's own
    // message.
    const QList<Case> cases = {
        {"failing paste, succeeding delete",
         QStringLiteral("Target parent missing"),
         std::nullopt,
         {QStringLiteral("error Target parent missing")}},
        {"succeeding paste, failing delete",
         std::nullopt,
         QStringLiteral("Node not found"),
         {QStringLiteral("success")}},
    };
    for (const Case& c : cases) {
        SetUp();
        test::loadOwner(*user);
        // Holds for the paste until its outcome is shown; then the listener puts in the value for
        // the delete.
        stack.repository->failing = c.pasteFailing;
        const QMetaObject::Connection connection = deleteOnFirstOutcome(c.otherFailing, QStringLiteral("item"));
        QStringList outcome;

        test::await(service->moveNodeTree(
            true, true, [&outcome](const QString& message) { outcome << QStringLiteral("error ") + message; },
            [&outcome] { outcome << QStringLiteral("success"); }, std::nullopt, QStringLiteral("item"),
            QStringLiteral("sys2")));
        QObject::disconnect(connection);
        test::drainEventLoop();

        EXPECT_EQ(outcome, c.outcome) << c.label;
        // The paste and the delete. One call would mean that the overlap did not happen and the
        // check above proved nothing.
        EXPECT_EQ(stack.repository->calls.size(), 2) << c.label;
        // The holder's last state is the delete's, the opposite of the paste's outcome.
        EXPECT_EQ(createNode->state().is<CreateNodeError>(), c.otherFailing.has_value()) << c.label;
    }
}

TEST_F(GraphNodeOperationsServiceTest, AfterCloseEveryOperationIsInert) {
    test::loadOwner(*user);
    loadTemplates();
    // Removes the read made by loadTemplates, so that any later entry comes from a closed service.
    // The list is loaded so that an edit of main would cause a reread if it went through.
    templates->calls.clear();

    service->close();
    EXPECT_TRUE(service->isClosed());
    EXPECT_TRUE(createNode->isClosed());
    // Close reaches all five holders, media included, although media takes no part in copying.
    EXPECT_EQ(*detailsLog, QStringList({QStringLiteral("general close"), QStringLiteral("remarks close"),
                                        QStringLiteral("maintenance close"), QStringLiteral("media close"),
                                        QStringLiteral("performance close")}));
    // Emptied so that the second close below would show if it reached the holders again.
    detailsLog->clear();

    // Started after close: a closed service must not even log what it is asked, unlike an open one
    // that turns a request away.
    test::LogCapture capture;
    const Node main = *graph->state().nodes().value(QStringLiteral("main"));
    const Node item = *graph->state().nodes().value(QStringLiteral("item"));
    // Shared by both callbacks, since after close a paste may report neither success nor failure.
    bool called = false;
    service->createNode(main, QStringLiteral("Fan"), NodeType::system);
    service->editNode(main.copyWith(std::nullopt, NodeName(QStringLiteral("Renamed"))));
    service->deleteNodeCascade(QStringLiteral("item"));
    service->duplicateNodeTree(item);
    test::await(service->duplicateSingleNode(item));
    test::await(service->moveNodeTree(
        false, true, [&called](const QString&) { called = true; }, [&called] { called = true; }, std::nullopt,
        QStringLiteral("item"), QStringLiteral("sys")));
    // Closing twice is allowed, and the second time does nothing.
    service->close();
    // Gives work that was wrongly started a chance to show before the lists are checked.
    test::drainEventLoop();

    EXPECT_TRUE(stack.repository->calls.isEmpty());
    EXPECT_TRUE(templates->calls.isEmpty());
    EXPECT_TRUE(detailsLog->isEmpty());
    EXPECT_FALSE(called);
    EXPECT_TRUE(capture.entries().isEmpty());
}

// The screen may close while a copy runs and drop the service; the copy finishes without it.
TEST_F(GraphNodeOperationsServiceTest, ACopyOutlivesTheService) {
    test::loadOwner(*user);
    // Keeps the create waiting, so the copy is suspended halfway when the service goes away.
    stack.repository->holdMutations = true;
    // The task starts at once and stops at the held create. The details still lie ahead, so
    // whatever they need must stay reachable without the service.
    QCoro::Task<FailureOr<Unit>> copy =
        service->duplicateSingleNode(*graph->state().nodes().value(QStringLiteral("item")));
    // Must come before the release; otherwise the copy could finish while the service still
    // exists.
    service.reset();
    stack.repository->releaseMutations();
    test::await(std::move(copy));
    // Four copies and no close entry: the details were copied after the service was gone, and
    // destroying it did not close the holders.
    EXPECT_EQ(detailsLog->size(), 4);
}

} // namespace
} // namespace tovrin
