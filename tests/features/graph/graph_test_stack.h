/*
 * Builds the node tree's data layer and use cases over a migrated database, with fake clocks and
 * predictable ids, for tests to seed, run and inspect. Members are initialised in the order they
 * are declared, and each layer takes the ones above it: clocks and database, then changelog
 * recording, then datasource, repository and use cases. The constructor adds one user and one
 * project that the seeded rows refer to. addNode and addRelation write rows directly, past the
 * repository and its change records, while load and what builds on it read through the LoadNodes
 * use case.
 */
#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/changelog_repository_impl.h"
#include "core/shared/changelog/local_index_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "core/util/secure_random.h"
#include "features/graph/data/factories/default_graph_changelog_recorder_factory.h"
#include "features/graph/data/factories/default_graph_datasource_factory.h"
#include "features/graph/data/factories/default_graph_operations_factory.h"
#include "features/graph/data/repositories/graph_repository_impl.h"
#include "features/graph/domain/usecases/create_node.h"
#include "features/graph/domain/usecases/delete_node_cascade.h"
#include "features/graph/domain/usecases/duplicate_node_tree.h"
#include "features/graph/domain/usecases/edit_node.h"
#include "features/graph/domain/usecases/load_nodes.h"
#include "features/graph/domain/usecases/move_node_tree.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_wall_clock.h"
#include "support/migrated_database.h"
#include "support/sequential_id_generator.h"
#include "support/test_ids.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>

namespace tovrin::test {

// Never repeats: each draw ends in the next value of a counter, so a paste that writes hundreds of
// change records within one millisecond still gets distinct ids.
class CountingSecureRandom final : public SecureRandom {
public:
    // Writes the counter into the end of the buffer, highest byte first, with zeros before it. The
    // 300th draw into ten bytes gives eight zeros, then 1 and 44, as 300 = 1 × 256 + 44. Draws
    // stay distinct as long as the buffer is long enough to hold the count.
    void fill(std::span<std::uint8_t> bytes) override {
        ++m_count;
        quint64 value = m_count;
        for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte) {
            *byte = static_cast<std::uint8_t>(value & 0xFF);
            // After eight shifts the value is zero, so longer buffers are filled up with zeros at
            // the front.
            value >>= 8;
        }
    }

private:
    // Raised before it is used, so the first draw ends in 1.
    quint64 m_count = 0;
};

// The equipment tree module over an in-memory database, wired as the registry wires it. Change records
// are made for `owner` in the project `currentProject` (none makes every recording fail).
struct GraphStack {
    // Seeded rows count their seconds from this fixed moment, so their order does not depend on
    // when the test runs.
    static inline const DateTime kSeedTime = DateTime::local(2025, 6, 2, 10, 0, 0);

    // Shared by the id generator and the HLC clock of the changelog below, so moving it moves
    // both. It must stay above them, as their initialisers read it.
    std::shared_ptr<FakeWallClock> wall = std::make_shared<FakeWallClock>();
    std::shared_ptr<db::Database> database = std::make_shared<MigratedDatabase>();
    std::shared_ptr<ChangelogRepositoryImpl> changelogs = std::make_shared<ChangelogRepositoryImpl>(
        *database, std::make_shared<UlidGenerator>(wall, std::make_shared<CountingSecureRandom>()),
        std::make_shared<HlcClock>(wall), std::make_shared<LocalIndexProvider>(*database),
        std::make_shared<Sha256HashGenerator>());
    QString owner = ulid('o');
    QString project = paddedId(QStringLiteral("project"));
    // Read again at each recording through the lambda below, so a test may change or empty it
    // after the stack is built.
    std::optional<QString> currentProject = project;
    // Two of the lambdas capture this, so a GraphStack must stay where it was built: in a copy
    // they would still read the owner and project of the first one.
    std::shared_ptr<ProductionChangelogContextProvider> contextProvider =
        std::make_shared<ProductionChangelogContextProvider>(
            ProductionChangelogContextProvider::Sources{[this] { return std::optional<QString>(owner); },
                                                        [this] { return currentProject; }, [] { return ulid('d'); }});
    // Ids 01hgraph000…0001, 01hgraph000…0002, …: later ids sort after earlier ones.
    std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>(QStringLiteral("01hgraph"));
    // Answers `current`; tests move it by hand.
    std::shared_ptr<FakeHybridClock> clock = std::make_shared<FakeHybridClock>();
    std::shared_ptr<RecordInsertChangelog> recordInsert = std::make_shared<RecordInsertChangelog>(changelogs);
    std::shared_ptr<RecordUpdateChangelog> recordUpdate = std::make_shared<RecordUpdateChangelog>(changelogs);
    std::shared_ptr<RecordDeleteChangelog> recordDelete = std::make_shared<RecordDeleteChangelog>(changelogs);
    std::shared_ptr<GraphLocalDatasource> datasource =
        DefaultGraphDatasourceFactory(std::make_shared<DefaultGraphChangelogRecorderFactory>(),
                                      std::make_shared<DefaultGraphOperationsFactory>())
            .create(clock, contextProvider, database, ids, recordDelete, recordInsert, recordUpdate);
    // The use cases below share this one repository, so what one of them writes is what another
    // then loads.
    std::shared_ptr<GraphRepository> repository = createGraphRepository(datasource);
    std::shared_ptr<LoadNodes> loadNodes = std::make_shared<LoadNodes>(repository);
    std::shared_ptr<CreateNode> createNode = std::make_shared<CreateNode>(repository, ids, clock);
    std::shared_ptr<EditNode> editNode = std::make_shared<EditNode>(repository, clock);
    std::shared_ptr<DeleteNodeCascade> deleteNode = std::make_shared<DeleteNodeCascade>(repository);
    std::shared_ptr<DuplicateNodeTree> duplicateNode = std::make_shared<DuplicateNodeTree>(repository);
    std::shared_ptr<MoveNodeTree> moveNode = std::make_shared<MoveNodeTree>(repository);

    GraphStack() {
        // The user goes in before the project, whose row names it as owner; nodes and relations
        // name both.
        database->insert(db::UsersCompanion::insert(owner, QStringLiteral("Someone"), QStringLiteral("nick"),
                                                    QStringLiteral("someone@example.org"), kSeedTime, kSeedTime));
        database->insert(db::ProjectsCompanion::insert(project, QStringLiteral("Plant"), owner, kSeedTime, kSeedTime));
    }

    // A node named `name` with the id "n<name>000…" and the given creation second after the seed time.
    QString addNode(const QString& name, qint64 second = 0, const QString& type = QStringLiteral("item")) {
        const QString id = nodeId(name);
        // Creation and update get the same time. With second = 90 both are 10:01:30 on the seed
        // day.
        const DateTime at = kSeedTime.add(std::chrono::seconds(second));
        // The description is set to an empty text, not left null.
        database->insert(db::NodesCompanion::insert(id, owner, project, name, type, at, at,
                                                    {.description = std::optional<QString>(QString())}));
        return id;
    }
    // A relation from parent to child named by their node names, with the id "r<label>000…".
    QString addRelation(const QString& label, const QString& parent, const QString& child, qint64 second = 0) {
        // The leading "r" keeps relation ids apart from node ids, which start with "n", even when
        // label and name are the same.
        const QString id = paddedId(QStringLiteral("r") + label);
        const DateTime at = kSeedTime.add(std::chrono::seconds(second));
        // The ends are worked out from the names without a lookup, so the nodes have to be added
        // under exactly these names.
        database->insert(db::RelationsCompanion::insert(id, owner, project, nodeId(parent), nodeId(child), at, at, {}));
        return id;
    }
    static QString nodeId(const QString& name) { return paddedId(QStringLiteral("n") + name); }

    // The project's nodes as the screen loads them; fails the test on a failure.
    QList<Node> load() {
        const FailureOr<QList<Node>> loaded = await(loadNodes->call(LoadNodesParams{project}));
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // noted and the caller goes on with an empty list.
        EXPECT_TRUE(loaded.isRight());
        return loaded.isRight() ? loaded.right() : QList<Node>();
    }
    // Loads the whole project again on every call, so the node shows what is stored at that
    // moment.
    Node loaded(const QString& id) {
        for (const Node& node : load()) {
            if (node.id().value() == id) {
                return node;
            }
        }
        ADD_FAILURE() << "node not loaded: " << id.toStdString();
        // The failure above does not end the test, and something has to be returned: an empty node
        // stands in.
        return Node::empty(*wall);
    }
    // Node name → display number.
    std::map<QString, QString> numbers() {
        std::map<QString, QString> found;
        for (const Node& node : load()) {
            // Keyed by name, so of two nodes with the same name the one loaded later wins.
            found[node.name().value()] = node.number().value();
        }
        return found;
    }

    // The stored change records, read back through the shared readers.
    std::vector<db::Changelog> changeRecords() { return test::changeRecords(*database); }
    QStringList recordedObjects() { return test::recordedObjects(*database); }
    QStringList fieldsOf(const QString& objectId) { return recordedFields(*database, objectId); }
    std::optional<QString> recordedValue(const QString& objectId, const QString& field) {
        return test::recordedValue(*database, objectId, field);
    }

    qint64 count(const QString& table) {
        // A table name cannot be bound as a parameter, so it is joined into the text. COUNT
        // without grouping yields exactly one row even for an empty table, so front() has
        // something to return.
        return database->customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table)
            .front()
            .value(QStringLiteral("n"))
            .toInteger();
    }
    // Comparing two of these maps, taken before and after a step, shows where rows came or went; a
    // row changed in place does not show.
    std::map<QString, qint64> tableCounts() {
        std::map<QString, qint64> counts;
        for (const db::TableInfo* table : db::allTables()) {
            counts[QString::fromLatin1(table->name)] = count(QString::fromLatin1(table->name));
        }
        return counts;
    }
    // The child is the target end of a relation. Relations of other projects would be found too,
    // as only the target is matched.
    std::vector<db::Relation> relationsTo(const QString& childId) {
        return database->select(database->relations(), db::Where::eq("target_id", childId));
    }
};

} // namespace tovrin::test
