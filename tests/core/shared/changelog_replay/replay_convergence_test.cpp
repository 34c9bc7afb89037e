/*
 * Checks that devices holding the same change records end with the same rows, whatever order the
 * records came in. For the small case, a seeded generator makes the adds of a few nodes and a
 * change set for each of two devices; two replicas, each with its own database and engine, receive
 * the sets in opposite order and their node rows are compared as text. The larger cases hand a
 * seed to a simulation of several devices and judge its outcome, once across many seeds and once
 * comparing replay on the event loop with replay on the database worker.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/shared/changelog_replay/handlers/table_handler_registry.h"
#include "replay_handler_fixture.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/inline_isolate_runner.h"
#include "support/migrated_database.h"
#include "support/replay_simulation.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <random>

namespace tovrin {
namespace {

using test::ulid;

const QString kConvergenceProject = ulid('p');
const QString kConvergenceUser = ulid('u');
const QString kDeviceA = ulid('a');
const QString kDeviceB = ulid('b');
const DateTime kConvergenceStart = DateTime::utc(2026, 3, 5, 10, 0, 0);

QString convergenceId(const QString& stem) {
    return test::paddedId(stem, 'z');
}

// One peer's database with the real handlers; received batches are stored as the application stores them,
// so later batches see them as held changes.
struct Replica {
    test::MigratedDatabase database;
    // Nothing here moves this clock, so the generated changes, dated 60 to 63 seconds after the
    // start, lie slightly in its future. That is far below the nine minutes which the batch tests
    // show to count as usual.
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>(kConvergenceStart);
    std::shared_ptr<test::FakeOwnerUserIdStorage> owner = std::make_shared<test::FakeOwnerUserIdStorage>();
    TableHandlerRegistry registry{database, owner, clock};
    // The lambda keeps a pointer to this replica, so a Replica has to stay where it was built; a
    // copied or moved one would look up handlers in the old object. The registry is declared first
    // because the engine uses it.
    ChangelogReplayRepositoryImpl engine{
        database, [this](const QString& type) { return registry.getHandler(type); },
        std::make_shared<IsolateChangelogBatchPreprocessor>(std::make_shared<test::InlineIsolateRunner>()),
        std::make_shared<HlcClock>(clock)};

    Replica() {
        database.insert(db::UsersCompanion::insert(kConvergenceUser, QStringLiteral("Ada"), QStringLiteral("ada"),
                                                   QStringLiteral("ada@example.org"), kConvergenceStart,
                                                   kConvergenceStart));
        database.insert(db::ProjectsCompanion::insert(kConvergenceProject, QStringLiteral("Plant"), kConvergenceUser,
                                                      kConvergenceStart, kConvergenceStart));
    }

    // The batch result is dropped on purpose: the same record may be applied in one replica and
    // superseded in the other, and only the final rows have to agree.
    void receive(const QList<ChangelogEntry>& batch) {
        test::await(engine.applyBatchAndPersist(batch, kConvergenceProject,
                                                [](db::Database& target, const QList<ChangelogEntry>& stored) {
                                                    return test::storeReceived(target, stored);
                                                }));
    }

    // Sorted by id, so that lists from two databases can be compared directly. Nulls are written
    // as a word to keep them apart from empty text.
    QStringList nodes() {
        QStringList rows;
        for (const db::SqlRow& row :
             database.customSelect(QStringLiteral("SELECT id, name, type, description FROM nodes ORDER BY id"))) {
            QStringList columns;
            for (const auto& [column, value] : row.entries()) {
                columns << (value.isNull() ? QStringLiteral("<null>") : value.toText());
            }
            rows << columns.join(QLatin1Char('|'));
        }
        return rows;
    }
};

// Concurrent change sets of two devices over the same nodes, after both devices hold the nodes' adds.
class ChangeGenerator {
public:
    // The same seed repeats the same history as long as the calls come in the same order, since
    // they all draw from one random stream. The standard leaves the distributions' algorithm open,
    // so another standard library may give another history for that seed.
    explicit ChangeGenerator(unsigned seed) : m_random(seed) {}

    // Has to run before side(), which picks its targets from the nodes created here. One to three
    // nodes with three fields each give 3 to 9 records, all from device A and dated at the start.
    QList<ChangelogEntry> adds() {
        const int nodeCount = std::uniform_int_distribution<int>(1, 3)(m_random);
        QList<ChangelogEntry> batch;
        for (int n = 0; n < nodeCount; ++n) {
            m_nodes << convergenceId(QStringLiteral("n%1").arg(n));
            for (const QString& field :
                 {QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("description")}) {
                batch << make(kDeviceA, ++m_indexA, ChangelogActionType::add, m_nodes.last(), field, pick(),
                              kConvergenceStart);
            }
        }
        return batch;
    }

    // One to six updates, and in one of four cases a deletion among them. Each device continues
    // its own index: with two nodes the adds used 1 to 6, so side A starts at 7 while side B
    // starts at 1.
    QList<ChangelogEntry> side(const QString& device) {
        qint64& index = device == kDeviceA ? m_indexA : m_indexB;
        const int updates = std::uniform_int_distribution<int>(1, 6)(m_random);
        const bool withDelete = std::uniform_int_distribution<int>(0, 3)(m_random) == 0;
        std::vector<int> seconds;
        for (int i = 0; i < updates + (withDelete ? 1 : 0); ++i) {
            // Only four different seconds, so the two devices often change the same field at the
            // same time and the engine's rule for ties is exercised as well.
            seconds.push_back(std::uniform_int_distribution<int>(60, 63)(m_random));
        }
        // A device's clock never runs backwards along its own local index.
        std::sort(seconds.begin(), seconds.end());
        // With a delete there are updates + 1 records, so 0 to updates covers each position, the
        // last included. -1 matches no i. For example, 3 updates, sorted seconds 60, 60, 62, 63
        // and deleteAt 1 give an update at 60, the delete at 60, then updates at 62 and 63, which
        // may hit the deleted node.
        const int deleteAt = withDelete ? std::uniform_int_distribution<int>(0, updates)(m_random) : -1;
        static const QStringList kFields{QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("description")};
        QList<ChangelogEntry> batch;
        for (int i = 0; i < static_cast<int>(seconds.size()); ++i) {
            const QString& node = m_nodes.at(std::uniform_int_distribution<int>(0, int(m_nodes.size()) - 1)(m_random));
            const DateTime at = kConvergenceStart.add(std::chrono::seconds(seconds.at(static_cast<std::size_t>(i))));
            if (i == deleteAt) {
                batch << make(device, ++index, ChangelogActionType::deletion, node, QStringLiteral("id"), std::nullopt,
                              at);
            } else {
                const QString& field = kFields.at(std::uniform_int_distribution<int>(0, 2)(m_random));
                batch << make(device, ++index, ChangelogActionType::update, node, field, pick(), at);
            }
        }
        return batch;
    }

    bool coin() { return std::uniform_int_distribution<int>(0, 1)(m_random) == 1; }

private:
    // Just three values, so a device often writes what the field already holds or what the other
    // device writes.
    QString pick() {
        static const QStringList kValues{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")};
        return kValues.at(std::uniform_int_distribution<int>(0, 2)(m_random));
    }

    ChangelogEntry make(const QString& device, qint64 index, ChangelogActionType action, const QString& node,
                        const QString& field, std::optional<QString> value, const DateTime& at) {
        return test::ChangeRecordBuilder()
            .id(convergenceId(device.left(1) + QString::number(index) + QLatin1Char('x') + QString::number(++m_serial)))
            .project(kConvergenceProject)
            .user(kConvergenceUser)
            .device(device, index)
            .action(action)
            .object(QStringLiteral("nodes"), node)
            .field(field, std::move(value))
            .at(at)
            .entry();
    }

    std::mt19937 m_random;
    QStringList m_nodes;
    qint64 m_indexA = 0;
    qint64 m_indexB = 0;
    int m_serial = 0;
};

TEST(ReplayConvergenceTest, ConcurrentChangeSetsConvergeWhicheverArrivesFirst) {
    for (unsigned seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        ChangeGenerator generate(seed);
        const QList<ChangelogEntry> adds = generate.adds();
        const QList<ChangelogEntry> sideA = generate.side(kDeviceA);
        const QList<ChangelogEntry> sideB = generate.side(kDeviceB);
        // Drawn once and used for both replicas, so that both receive the same records, including
        // the same repeated set.
        const bool repeatA = generate.coin();

        Replica first;
        first.receive(adds);
        first.receive(sideA);
        first.receive(sideB);
        // One set arrives a second time. Here a repeated A comes after B, in the other replica
        // directly after itself; in neither place may it undo newer changes or bring back a
        // deleted node.
        first.receive(repeatA ? sideA : sideB);

        Replica second;
        second.receive(adds);
        second.receive(sideB);
        second.receive(sideA);
        second.receive(repeatA ? sideA : sideB);

        // Asks for agreement, not for a particular winner; which change has to win is pinned down
        // by the batch tests.
        EXPECT_EQ(first.nodes(), second.nodes());
    }
}

// Two to four devices edit one project at random: nodes with subtrees, relations, details, events with
// attachments, photos; their records reach every other device cut into random batches, out of order, with
// duplicates, between further edits. Every history ends with the same rows on every device.
TEST(ReplayConvergenceTest, RandomHistoriesEndWithTheSameRowsOnEveryDevice) {
    for (unsigned seed = 1; seed <= 30; ++seed) {
        // seed % 3 spreads the seeds evenly over the group sizes: seed 1 gives 3 devices, seed 2
        // gives 4 and seed 3 gives 2.
        const test::SimulationOptions options{.seed = seed, .devices = 2 + static_cast<int>(seed % 3), .steps = 80};
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << options.devices << " devices");
        const test::SimulationOutcome outcome = test::simulate(options);
        EXPECT_TRUE(outcome.converged) << outcome.difference.toStdString();
        // Keeps a history without records from passing, since devices that received nothing would
        // agree too.
        EXPECT_GT(outcome.records, 0);
    }
}

// The same histories with every device's database a file and its batches replayed on the database worker,
// as the application replays into its file: every batch has the same outcome, entry by entry, and the
// devices end with the same rows as when the replay runs on the event loop's connection.
TEST(ReplayConvergenceTest, ReplayOnTheDatabaseWorkerGivesTheSameOutcomesAsOnTheEventLoop) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        // Not const, because the folder is set between the two runs; seed, devices and steps stay
        // the same. The direct run's convergence is not checked again, as seeds 1 to 6 with these
        // options are among those of the test above.
        test::SimulationOptions options{.seed = seed, .devices = 2 + static_cast<int>(seed % 3), .steps = 80};
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << options.devices << " devices");
        const test::SimulationOutcome direct = test::simulate(options);
        // A folder per seed, so that no run opens database files left by the previous one.
        options.workerFolder = test::makeTestSubdir(QStringLiteral("seed%1").arg(seed));
        const test::SimulationOutcome onWorker = test::simulate(options);
        EXPECT_TRUE(onWorker.converged) << onWorker.difference.toStdString();
        EXPECT_GT(onWorker.batches, 0);
        EXPECT_EQ(onWorker.results, direct.results);
        // Comparing the first device is enough for the final rows: the worker run has converged,
        // so its other devices hold the same rows as its first.
        EXPECT_EQ(onWorker.firstDevice, direct.firstDevice);
    }
}

} // namespace
} // namespace tovrin
