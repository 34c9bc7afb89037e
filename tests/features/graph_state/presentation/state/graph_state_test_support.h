/*
 * Supplies the tree builders, fake repositories and ready-wired cubits that tests of the graph
 * state share. A test sets data and failures on a fake, drives a cubit made by GraphStack, then
 * reads the cubit's state and the fake's `calls`. Held calls let a test look at the state between
 * the start and the end of an operation: set the hold flag, start the call, check, then release.
 * The fakes record mutations but do not apply them, so a test that wants a changed tree sets it
 * itself. A separate set of stubs brings a UserCubit to a known owner.
 */
#pragma once

#include "core/domain/entities/node.h"
#include "core/domain/services/device/device_identity_service.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/domain/services/user/owner_user_id_storage.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/completer.h"
#include "features/graph/domain/repositories/graph_repository.h"
#include "features/graph/domain/usecases/create_node.h"
#include "features/graph/domain/usecases/delete_node_cascade.h"
#include "features/graph/domain/usecases/duplicate_node_tree.h"
#include "features/graph/domain/usecases/edit_node.h"
#include "features/graph/domain/usecases/load_nodes.h"
#include "features/graph/domain/usecases/move_node_tree.h"
#include "features/graph/domain/usecases/search_in_project.h"
#include "features/graph/presentation/state/create_node_cubit.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/state/graph_list_navigator_state.h"
#include "features/graph/presentation/state/search_cubit.h"
#include "features/user/domain/repositories/user_repository.h"
#include "features/user/domain/usecases/get_or_create_user.h"
#include "features/user/presentation/state/user_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_wall_clock.h"
#include "support/sequential_id_generator.h"

#include <QList>
#include <QSizeF>
#include <QStringList>

#include <deque>
#include <memory>
#include <optional>
#include <ostream>

namespace tovrin::test {

// Layout inputs that carry only the tree's shape (ids and edges, one size for all): the state reads no
// more of them than whether there are any.
inline QList<NodeInput> shapeOnlyNodeInputs(const NodeMap& nodes) {
    // Child ids are copied without checking that the child is loaded, so a relation to a missing
    // node still gives an edge.
    QList<NodeInput> inputs;
    for (const Node& node : nodes) {
        NodeInput input{node.id().value(), QSizeF(100, 117), {}};
        for (const Relation& relation : node.relations()) {
            input.childIds.append(relation.childId());
        }
        inputs.append(input);
    }
    return inputs;
}

} // namespace tovrin::test

namespace tovrin {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads have to sit in the
// namespace of the types they print and not in `test`.
inline void PrintTo(const CreateNodeState& state, std::ostream* os) {
    *os << state.toString().toStdString();
}
inline void PrintTo(const GraphViewState& state, std::ostream* os) {
    *os << state.toString().toStdString();
}
inline void PrintTo(const GraphListNavigatorState& state, std::ostream* os) {
    *os << state.toString().toStdString();
}
// Prints id and name alone: two nodes that differ in another field look the same in a failure
// message.
inline void PrintTo(const Node& node, std::ostream* os) {
    *os << "Node(" << node.id().value().toStdString() << ", " << node.name().value().toStdString() << ")";
}

namespace test {

// loadFully() asks for this project and graphNode() puts its nodes in it, so the two agree.
inline const QString kGraphProject = QStringLiteral("01hproject0000000000000000");
// Owner of the nodes and relations built here, and also the id StoredOwnerId returns, so a loaded
// user matches the nodes' owner.
inline const QString kGraphOwner = QStringLiteral("01howner000000000000000000");

// One fixed moment for nodes, relations, users and the hybrid clock's start, so that values built
// separately compare equal.
inline DateTime graphTime() {
    return DateTime::utc(2026, 3, 5, 9, 41, 7);
}

// A node of the test project whose children are the given ids (one relation each, in order).
inline Node graphNode(const QString& id, NodeType type, const QStringList& children = {},
                      const QString& name = QString()) {
    QList<Relation> relations;
    for (const QString& child : children) {
        // The relation id is made from both ends: parent `sys` with child `sub` gives
        // `rel-sys-sub`. The child needs no node of its own, which is how a test gets an edge to a
        // node that is not loaded.
        relations.append(Relation(QStringLiteral("rel-") + id + QLatin1Char('-') + child, id, child, kGraphOwner,
                                  kGraphProject, std::nullopt, graphTime(), graphTime()));
    }
    // Without a name, id `sys` becomes "Name sys". An empty name counts as no name, so this helper
    // cannot build a node with an empty one.
    return Node(NodeId(id), NodeName(name.isEmpty() ? QStringLiteral("Name ") + id : name), kGraphOwner, kGraphProject,
                type, NodeNumber(QStringLiteral("1")), std::nullopt, graphTime(), graphTime(), relations);
}

// Keeps the order of the list, so comparing the result also checks order.
inline QStringList nodeIds(const QList<Node>& nodes) {
    QStringList ids;
    for (const Node& node : nodes) {
        ids.append(node.id().value());
    }
    return ids;
}

// The project's tree in memory. Every call is written to `calls`; `failing` makes every mutation fail
// with that message and `loadFailing` the load. While `holdLoads` / `holdMutations` is set, each call
// waits on a gate of its own that the test opens with releaseLoads() / releaseMutations().
class FakeGraphRepository final : public GraphRepository {
public:
    // What a load returns. Mutations leave it alone, so a reload after one gives the same tree
    // unless the test assigns a new one.
    QList<Node> nodes;
    QStringList calls;
    std::optional<QString> failing;
    std::optional<QString> loadFailing;
    // Read when a call starts: setting it does not stop calls already running, and clearing it
    // does not open gates that are already waiting.
    bool holdLoads = false;
    bool holdMutations = false;

    // The id is taken by value because a coroutine can outlive the caller's argument while it
    // waits on a gate.
    QCoro::Task<FailureOr<QList<Node>>> getNodesByProjectId(QString projectId) override {
        calls << QStringLiteral("load ") + projectId;
        // The answer is what the tree holds when the call is made.
        const QList<Node> answer = nodes;
        // Taken together with the answer before the wait, so changing `loadFailing` or `nodes`
        // while a load is held affects later loads only.
        const std::optional<QString> failure = loadFailing;
        if (holdLoads) {
            auto wait = gate(m_loadGates);
            co_await std::move(wait);
        }
        // Checked after the gate, so a held load that is set to fail reports its failure on
        // release and not at once.
        if (failure) {
            co_return Left(Failure(*failure));
        }
        co_return Right(answer);
    }

    QCoro::Task<FailureOr<Unit>> createNode(Node node, Relation relation) override {
        // The parent comes from the relation and the user from the node, so the entry shows that
        // the two were built to match.
        calls << QStringLiteral("create ") + node.id().value() + QStringLiteral(" \"") + node.name().value() +
                     QStringLiteral("\" ") + nodeTypeValue(node.type()) + QStringLiteral(" under ") +
                     relation.parentId() + QStringLiteral(" by ") + node.userId();
        // QCoro tasks start when they are called, so mutation() has already read `failing` and
        // queued its gate, if any, before it is awaited here.
        auto outcome = mutation();
        co_return co_await std::move(outcome);
    }

    QCoro::Task<FailureOr<Unit>> editNode(Node node) override {
        // Records id and name only, for example `edit sys "Core"`; a change to another field does
        // not show in `calls`.
        calls << QStringLiteral("edit ") + node.id().value() + QStringLiteral(" \"") + node.name().value() +
                     QLatin1Char('"');
        auto outcome = mutation();
        co_return co_await std::move(outcome);
    }

    QCoro::Task<FailureOr<Unit>> deleteNodeCascade(QString nodeId) override {
        // Only the root of the deleted tree is recorded; the fake does not walk its children.
        calls << QStringLiteral("delete ") + nodeId;
        auto outcome = mutation();
        co_return co_await std::move(outcome);
    }

    QCoro::Task<FailureOr<Unit>> duplicateNodeTree(Node node) override {
        calls << QStringLiteral("duplicateTree ") + node.id().value();
        auto outcome = mutation();
        co_return co_await std::move(outcome);
    }

    QCoro::Task<FailureOr<Unit>> moveNodeTree(QString nodeId, QString targetParentId, QString userId,
                                              bool deleteOriginal, bool includeChildren,
                                              std::optional<QString> newRootName) override {
        // The flags print as 1 or 0 and a missing name as a dash, for example `move item to sys by
        // u1 delete=1 children=0 name=-`. Passing all values to one arg() call fills them in a
        // single pass, so a value that itself contains a percent marker is not replaced again.
        calls << QStringLiteral("move %1 to %2 by %3 delete=%4 children=%5 name=%6")
                     .arg(nodeId, targetParentId, userId, QString::number(deleteOriginal),
                          QString::number(includeChildren), newRootName.value_or(QStringLiteral("-")));
        auto outcome = mutation();
        co_return co_await std::move(outcome);
    }

    // Opens the gates queued so far but leaves `holdLoads` as it is, so a later load waits again
    // while the flag is set.
    void releaseLoads() { release(m_loadGates); }
    void releaseMutations() { release(m_mutationGates); }

private:
    // Queues a copy of the completer and waits on the local one's future, which relies on copies
    // sharing one future. `gates` is a reference and is used only before the wait.
    static QCoro::Task<void> gate(std::deque<Completer<void>>& gates) {
        Completer<void> completer;
        gates.push_back(completer);
        auto wait = completer.future();
        co_await std::move(wait);
    }

    static void release(std::deque<Completer<void>>& gates) {
        while (!gates.empty()) {
            // Taken out of the queue before it is completed, because completing may resume a
            // waiting call that queues a new gate in the same deque. Such a gate is opened by this
            // loop too, since it runs until the queue is empty.
            Completer<void> completer = gates.front();
            gates.pop_front();
            completer.complete();
        }
    }

    // Shared ending of the five mutations. It reads `failing` first, then waits if held, then
    // answers, so the outcome is settled when the call is made and not when it is released.
    QCoro::Task<FailureOr<Unit>> mutation() {
        const std::optional<QString> failure = failing;
        if (holdMutations) {
            auto wait = gate(m_mutationGates);
            co_await std::move(wait);
        }
        if (failure) {
            co_return Left(Failure(*failure));
        }
        co_return Right(Unit{});
    }

    // Loads and mutations have separate queues, so a test can finish one kind while the other is
    // still waiting.
    std::deque<Completer<void>> m_loadGates;
    std::deque<Completer<void>> m_mutationGates;
};

// Searches answered from a list the test sets; every call is written to `calls` as "<project> <query>".
// `failing` makes every search fail with that message. While `holdSearches` is set, each search waits
// until the test calls releaseSearches().
class FakeSearchRepository final : public SearchRepository {
public:
    // Returned as it stands for any project and query; the fake does no matching, so the test sets
    // what a query should find.
    QList<SearchItem> results;
    QStringList calls;
    std::optional<QString> failing;
    bool holdSearches = false;

    QCoro::Task<FailureOr<QList<SearchItem>>> search(QString projectId, QString query) override {
        calls << projectId + QLatin1Char(' ') + query;
        // Copied before the wait, so two held searches can carry different answers: set `results`,
        // start the first, change `results`, start the second, then release.
        const QList<SearchItem> answer = results;
        const std::optional<QString> failure = failing;
        if (holdSearches) {
            Completer<void> completer;
            m_gates.push_back(completer);
            auto wait = completer.future();
            co_await std::move(wait);
        }
        if (failure) {
            co_return Left(Failure(*failure));
        }
        co_return Right(answer);
    }

    // Opens the waiting searches in the order they were made.
    void releaseSearches() {
        while (!m_gates.empty()) {
            Completer<void> completer = m_gates.front();
            m_gates.pop_front();
            completer.complete();
        }
    }

private:
    std::deque<Completer<void>> m_gates;
};

// The use cases and holders of one project screen over the fake repository.
struct GraphStack {
    // Each cubit made from one stack uses this same repository, so `calls` holds their calls in
    // one sequence.
    std::shared_ptr<FakeGraphRepository> repository = std::make_shared<FakeGraphRepository>();
    // Ids 01hcopy00000000000000000001, …
    std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>(QStringLiteral("01hcopy"));
    // Stamps created and edited nodes; `wall` is a separate clock that goes to the graph cubit and
    // the placeholder.
    std::shared_ptr<FakeHybridClock> clock = std::make_shared<FakeHybridClock>(graphTime());
    std::shared_ptr<FakeWallClock> wall = std::make_shared<FakeWallClock>();
    std::shared_ptr<FakeSearchRepository> search = std::make_shared<FakeSearchRepository>();

    // Builds a new cubit on each call over the shared fakes. It can be const because constness of
    // a shared_ptr member does not extend to the object it points to.
    std::shared_ptr<SearchCubit> makeSearchCubit() const {
        return std::make_shared<SearchCubit>(std::make_shared<SearchInProject>(search));
    }

    std::shared_ptr<CreateNodeCubit> makeCreateNodeCubit() const {
        return std::make_shared<CreateNodeCubit>(
            std::make_shared<CreateNode>(repository, ids, clock), std::make_shared<EditNode>(repository, clock),
            std::make_shared<DeleteNodeCascade>(repository), std::make_shared<DuplicateNodeTree>(repository),
            std::make_shared<MoveNodeTree>(repository));
    }

    std::shared_ptr<GraphCubit> makeGraphCubit() const {
        return std::make_shared<GraphCubit>(std::make_shared<LoadNodes>(repository), wall,
                                            AppLogger::tag(QStringLiteral("GraphCubit")));
    }

    // The placeholder node as the cubit makes it at the wall clock's time.
    Node placeholder() const { return Node::empty(*wall); }

    // Loads `tree` through both steps, so the cubit ends fully loaded.
    void loadFully(GraphCubit& cubit, const QList<Node>& tree) const {
        // Has to come before the load, as the repository copies its nodes when the call starts.
        repository->nodes = tree;
        // Needs `holdLoads` to be off: nothing in this method would open the gate.
        await(cubit.loadNodes(kGraphProject));
        // The inputs are built from the cubit's own state, which holds the tree only once the load
        // above has finished.
        cubit.loadGraph(test::shapeOnlyNodeInputs(cubit.state().nodes()));
    }
};

// An owner user the UserCubit finds by its stored id.
class OwnerOnlyUserRepository final : public UserRepository {
public:
    // There is no first user and, below, no owner candidate, which leaves the stored id as the way
    // to an existing user.
    QCoro::Task<FailureOr<std::optional<User>>> getFirstUser() override { co_return Right(std::optional<User>()); }
    // Answers any id with a user bearing that same id, so a lookup here does not come back empty.
    QCoro::Task<FailureOr<std::optional<User>>> getUserById(QString userId) override {
        co_return Right(std::optional<User>(User(userId, QStringLiteral("Owner"), QStringLiteral("owner"),
                                                 QStringLiteral("owner@device.local"), graphTime(), graphTime())));
    }
    QCoro::Task<FailureOr<std::optional<QString>>> getOwnerCandidateUserId() override {
        co_return Right(std::optional<QString>());
    }
    // Writes report success and are dropped; a later read does not show them.
    QCoro::Task<FailureOr<Unit>> createUser(User) override { co_return Right(Unit{}); }
    QCoro::Task<FailureOr<Unit>> updateUserName(QString, QString) override { co_return Right(Unit{}); }
};

class StoredOwnerId final : public OwnerUserIdStorage {
public:
    // Returns the same id on every call, whatever setOwnerUserId() was given.
    std::optional<QString> getOwnerUserId() const override { return kGraphOwner; }
    QCoro::Task<void> setOwnerUserId(QString) override { co_return; }
};

class NamedDevice final : public DeviceIdentityService {
public:
    // Fixed id and name, so nothing depends on the machine that runs the tests.
    DeviceId getDeviceId() override { return DeviceId(QStringLiteral("01hdevice00000000000000000")); }
    QString getDeviceName() override { return QStringLiteral("Bench"); }
};

// A UserCubit that has not loaded yet; loadOwner() brings it to UserLoaded with kGraphOwner.
inline std::shared_ptr<UserCubit> makeUserCubit() {
    return std::make_shared<UserCubit>(std::make_shared<GetOrCreateUser>(
        std::make_shared<OwnerOnlyUserRepository>(), std::make_shared<SequentialIdGenerator>(QStringLiteral("01hcopy")),
        std::make_shared<FakeHybridClock>(graphTime()), std::make_shared<StoredOwnerId>(),
        std::make_shared<NamedDevice>()));
}

inline void loadOwner(UserCubit& cubit) {
    // Waits for the task to finish, so the caller can read the user as soon as this returns. The
    // stored id is kGraphOwner, and the repository answers it with a user of that id.
    await(cubit.getOrCreateUser());
}

} // namespace test
} // namespace tovrin
