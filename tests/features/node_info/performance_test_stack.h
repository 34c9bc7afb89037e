/*
 * Lets tests drive the performance state holder against real storage while choosing which
 * repository calls fail or wait. The use cases of a cubit share one scripted repository, which
 * answers with a scripted failure or passes the call on to the storage. The store and read helpers
 * go to `storage.performance` directly, so they are neither noted in `calls` nor touched by
 * scripted failures. A set failure lasts until it is reset, and a held load stays suspended until
 * the test releases it.
 */
#pragma once

#include "core/util/completer.h"
#include "features/node_info/domain/usecases/create_performance_parameter.h"
#include "features/node_info/domain/usecases/create_performance_value.h"
#include "features/node_info/domain/usecases/delete_performance_parameter.h"
#include "features/node_info/domain/usecases/load_latest_performance_values.h"
#include "features/node_info/domain/usecases/load_performance_parameters.h"
#include "features/node_info/domain/usecases/update_performance_parameter.h"
#include "features/node_info/node_info_repository_stack.h"
#include "features/node_info/presentation/state/performance_data_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/sequential_id_generator.h"

#include <QStringList>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace tovrin::test {

// The real performance storage, with failures the test asks for. Every call is noted in `calls`
// ("parameters", "latest <id> <limit>", "create <name>@<sort order>", "update <name>", "delete <id>",
// "value <text>").
class ScriptedPerformanceRepository final : public PerformanceDataRepository {
public:
    explicit ScriptedPerformanceRepository(std::shared_ptr<PerformanceDataRepository> inner)
        : m_inner(std::move(inner)) {}

    // The text becomes the message of the Failure. It is returned before the storage is reached,
    // so a scripted failure leaves the stored rows as they were.
    std::optional<QString> loadFailing;
    std::optional<QString> createFailing;
    std::optional<QString> updateFailing;
    std::optional<QString> deleteFailing;
    std::optional<QString> valueFailing;
    // Loading the newest values of this parameter fails.
    std::optional<QString> latestFailingFor;
    // While set, a load of newest values waits until releaseLatest().
    bool holdLatest = false;
    // Entries are added as the first step of a noted call, so calls that fail or are held are
    // listed too, in the order they began.
    QStringList calls;

    // QCoro tasks start running at once, so the call is noted when it is made, not when it is
    // awaited. Arguments are taken by value because the coroutine may outlive the caller's own
    // objects while it is suspended.
    QCoro::Task<FailureOr<QList<PerformanceParameter>>> getParametersByNodeId(QString nodeId) override {
        calls << QStringLiteral("parameters");
        if (loadFailing) {
            co_return Left(Failure(*loadFailing));
        }
        auto inner = m_inner->getParametersByNodeId(nodeId);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<qint64>> createParameter(PerformanceParameter parameter) override {
        // A parameter named Flow with sort order 2 is noted as "create Flow@2", which lets a test
        // check the position chosen for a new parameter.
        calls << QStringLiteral("create ") + parameter.name() + QLatin1Char('@') +
                     QString::number(parameter.sortOrder());
        if (createFailing) {
            co_return Left(Failure(*createFailing));
        }
        auto inner = m_inner->createParameter(parameter);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<int>> updateParameter(PerformanceParameter parameter) override {
        calls << QStringLiteral("update ") + parameter.name();
        if (updateFailing) {
            co_return Left(Failure(*updateFailing));
        }
        auto inner = m_inner->updateParameter(parameter);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<int>> deleteParameter(QString parameterId) override {
        calls << QStringLiteral("delete ") + parameterId;
        if (deleteFailing) {
            co_return Left(Failure(*deleteFailing));
        }
        auto inner = m_inner->deleteParameter(parameterId);
        co_return co_await std::move(inner);
    }
    // Passes straight through: it adds nothing to `calls` and has no scripted failure.
    QCoro::Task<FailureOr<QList<PerformanceValue>>> getValuesByParameterId(QString parameterId) override {
        auto inner = m_inner->getValuesByParameterId(parameterId);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<QList<PerformanceValue>>> getLatestValues(QString parameterId, int limit) override {
        calls << QStringLiteral("latest ") + parameterId + QLatin1Char(' ') + QString::number(limit);
        // Checked once per call. Clearing `holdLatest` later lets new loads through but does not
        // wake those already waiting.
        if (holdLatest) {
            Completer<void> gate;
            // The deque gets a copy while this coroutine waits on the future of the local one, so
            // this relies on copies of a Completer sharing one state.
            m_latestGates.push_back(gate);
            auto wait = gate.future();
            co_await std::move(wait);
        }
        // Compared after the wait, so a test can still choose the outcome while the load is held.
        // An unset optional equals no id, so by default nothing fails here.
        if (latestFailingFor == parameterId) {
            co_return Left(Failure(QStringLiteral("values unreadable")));
        }
        auto inner = m_inner->getLatestValues(parameterId, limit);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<qint64>> createValue(PerformanceValue value) override {
        calls << QStringLiteral("value ") + value.value();
        if (valueFailing) {
            co_return Left(Failure(*valueFailing));
        }
        auto inner = m_inner->createValue(value);
        co_return co_await std::move(inner);
    }
    // Unscripted like getValuesByParameterId(): not noted, and it cannot be made to fail.
    QCoro::Task<FailureOr<int>> deleteValue(QString valueId) override {
        auto inner = m_inner->deleteValue(valueId);
        co_return co_await std::move(inner);
    }

    // Lets the oldest waiting load of newest values go on.
    void releaseOldestLatest() {
        // Does nothing when no load waits. With loads A and B held in that order, the first call
        // lets A go on and the second B.
        if (!m_latestGates.empty()) {
            Completer<void> gate = m_latestGates.front();
            // The gate leaves the queue before it is completed, so code that runs on completion
            // and holds or releases another load finds the queue up to date.
            m_latestGates.pop_front();
            gate.complete();
        }
    }

private:
    std::shared_ptr<PerformanceDataRepository> m_inner;
    // One gate for each load still held, oldest at the front.
    std::deque<Completer<void>> m_latestGates;
};

// The performance holder of the repository stack's node over the scripted storage, with helpers that
// store parameters and values directly.
struct PerformanceTestStack {
    // Declared first because `repository` wraps its `performance` member.
    NodeInfoRepositoryStack storage;
    std::shared_ptr<ScriptedPerformanceRepository> repository =
        std::make_shared<ScriptedPerformanceRepository>(storage.performance);
    // Moves one second at every reading, so values made one after another sort newest first.
    std::shared_ptr<FakeHybridClock> clock = FakeHybridClock::stepping();
    // Ids 01hperf000…0001, 01hperf000…0002, …
    std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>(QStringLiteral("01hperf"));

    // Each call gives a new cubit, but all of them share the repository, ids and clock. Calls of
    // two cubits therefore mix in one `calls` list, and new parameters and values draw from one id
    // sequence.
    std::shared_ptr<PerformanceDataCubit> makeCubit() const {
        return std::make_shared<PerformanceDataCubit>(
            std::make_shared<LoadPerformanceParameters>(repository),
            std::make_shared<CreatePerformanceParameter>(repository, ids, clock),
            std::make_shared<UpdatePerformanceParameter>(repository, clock),
            std::make_shared<DeletePerformanceParameter>(repository),
            std::make_shared<LoadLatestPerformanceValues>(repository),
            std::make_shared<CreatePerformanceValue>(repository, ids, clock));
    }

    const QString& node() const { return storage.node; }
    const QString& owner() const { return storage.owner; }

    // A stored parameter of the node, id padded from the stem.
    PerformanceParameter storeParameter(const QString& stem, const QString& name, qint64 sortOrder) {
        const PerformanceParameter parameter(paddedId(stem), storage.owner, storage.node, name, sortOrder,
                                             NodeInfoStack::kSeedTime, NodeInfoStack::kSeedTime);
        // EXPECT is used because GoogleTest's ASSERT macros need a function that returns void.
        // After a failed store the parameter is still returned and the test runs on.
        EXPECT_TRUE(test::await(storage.performance->createParameter(parameter)).isRight());
        return parameter;
    }
    // A stored value of a parameter, made `minute` minutes after the seed time.
    PerformanceValue storeValue(const QString& stem, const PerformanceParameter& parameter, const QString& text,
                                int minute) {
        // The seed time is 10:00:00, so `minute` 5 gives 10:05:00, and a larger number makes a
        // newer value. The parameter should come from storeParameter(), as its id is used here.
        const PerformanceValue value(paddedId(stem), parameter.id(), storage.owner, storage.node, text, std::nullopt,
                                     NodeInfoStack::kSeedTime.add(std::chrono::minutes(minute)));
        EXPECT_TRUE(test::await(storage.performance->createValue(value)).isRight());
        return value;
    }
    // Resets only the failures. `holdLatest`, loads already held and the noted `calls` stay as
    // they are.
    static void clearFailures(ScriptedPerformanceRepository& repository) {
        repository.loadFailing.reset();
        repository.createFailing.reset();
        repository.updateFailing.reset();
        repository.deleteFailing.reset();
        repository.valueFailing.reset();
        repository.latestFailingFor.reset();
    }
    QStringList storedNames() {
        QStringList names;
        // Reads past the script, so it works while `loadFailing` is set. The result is kept in a
        // local so that it lives through the loop below. A parameter Flow with sort order 0 reads
        // "Flow@0".
        const FailureOr<QList<PerformanceParameter>> stored =
            test::await(storage.performance->getParametersByNodeId(storage.node));
        for (const PerformanceParameter& parameter : stored.right()) {
            names << parameter.name() + QLatin1Char('@') + QString::number(parameter.sortOrder());
        }
        return names;
    }
};

} // namespace tovrin::test
