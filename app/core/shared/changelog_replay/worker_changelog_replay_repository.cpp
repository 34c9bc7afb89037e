/*
 * Hands each non-empty changelog batch to the database worker as a job that owns what it needs:
 * the entries, the project id, the repository's key and the values from takeTimes(). On the
 * worker, replayStack() fetches or builds the engine kept in the session under that key and writes
 * the batch's times and owner into it, and then the engine runs the batch. The two batch methods
 * differ in the engine call and the `persist` callback. markAsApplied() goes around the worker and
 * inserts through m_database at once.
 */
#include "core/shared/changelog_replay/worker_changelog_replay_repository.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/database/database_worker.h"
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/shared/changelog_replay/handlers/table_handler_registry.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

// Plain values that travel inside the job's closure, so the job touches neither the services nor
// the repository object.
struct WorkerChangelogReplayRepository::Times {
    DateTime clock;
    DateTime wall;
    std::optional<QString> owner;
};

namespace {

// On the worker: the times and the owner taken on the event loop when the batch was handed over.
class WorkerReplayClock final : public Clock {
public:
    // Gives the same instant for the whole batch, however long it runs, until replayStack() writes
    // the next one.
    DateTime now() override { return m_now; }
    DateTime m_now;
};

class WorkerReplayWallClock final : public WallClock {
public:
    DateTime now() const override { return m_now; }
    DateTime m_now;
};

class WorkerReplayOwner final : public OwnerUserIdStorage {
public:
    std::optional<QString> getOwnerUserId() const override { return m_owner; }
    QCoro::Task<void> setOwnerUserId(QString userId) override {
        Q_UNUSED(userId);
        throw StateError(QStringLiteral("The replay on the database worker does not set the owner"));
        // Not reached, but its presence makes this function a coroutine: the exception is stored
        // in the returned task and rethrown to whoever awaits it, not thrown at the call.
        co_return;
    }
    std::optional<QString> m_owner;
};

// The replay engine over the worker's connection, built at its first batch and kept for the next ones. It
// keeps nothing from one batch to the next that a write of the event loop's connection in between could
// make stale: each batch reads what it needs inside its own transaction.
struct WorkerReplayStack {
    // The handler lookup captures `this`, so a stack must not be copied or moved once it is built.
    explicit WorkerReplayStack(db::Database& database)
        : clock(std::make_shared<WorkerReplayClock>()), wall(std::make_shared<WorkerReplayWallClock>()),
          owner(std::make_shared<WorkerReplayOwner>()), registry(database, owner, wall),
          engine(
              database, [this](const QString& objectType) { return registry.getHandler(objectType); }, nullptr, clock) {
    }

    // The order of these members matters: they are initialised as declared, and the registry and
    // the engine are built from the three pointers above them. On destruction the engine goes
    // first, while the registry its lookup reads still exists.
    std::shared_ptr<WorkerReplayClock> clock;
    std::shared_ptr<WorkerReplayWallClock> wall;
    std::shared_ptr<WorkerReplayOwner> owner;
    TableHandlerRegistry registry;
    ChangelogReplayRepositoryImpl engine;
};

WorkerReplayStack& replayStack(db::DatabaseWorker::Session& session, quint64 key, const DateTime& clock,
                               const DateTime& wall, const std::optional<QString>& owner) {
    WorkerReplayStack& stack =
        session.keep<WorkerReplayStack>(key, [&] { return std::make_unique<WorkerReplayStack>(session.database()); });
    // Written on every call, not only for a new stack, because a kept one still holds the previous
    // batch's values. An owner that is now absent overwrites the earlier one too.
    stack.clock->m_now = clock;
    stack.wall->m_now = wall;
    stack.owner->m_owner = owner;
    return stack;
}

} // namespace

WorkerChangelogReplayRepository::WorkerChangelogReplayRepository(std::shared_ptr<db::Database> database,
                                                                 std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                                                                 std::shared_ptr<const WallClock> wallClock,
                                                                 std::shared_ptr<Clock> clock)
    : m_database(std::move(database)), m_ownerUserIdStorage(std::move(ownerUserIdStorage)),
      m_wallClock(std::move(wallClock)), m_clock(std::move(clock)), m_key(db::DatabaseWorker::newKey()) {}

WorkerChangelogReplayRepository::Times WorkerChangelogReplayRepository::takeTimes() const {
    Times times;
    times.clock = m_clock->now();
    times.wall = m_wallClock->now();
    // The owner storage may be null, which counts as having no owner; both clocks must be set.
    times.owner = m_ownerUserIdStorage ? m_ownerUserIdStorage->getOwnerUserId() : std::nullopt;
    return times;
}

QCoro::Task<BatchReplayResult> WorkerChangelogReplayRepository::applyBatchAndPersist(QList<ChangelogEntry> entries,
                                                                                     QString projectId,
                                                                                     Persist persist) {
    // Ends before the worker is asked for, so no stack is built and `persist` is not called.
    if (entries.isEmpty()) {
        co_return BatchReplayResult();
    }
    db::DatabaseWorker& worker = m_database->worker();
    // takeTimes() runs here, while the closure is being made on the caller's thread, not when the
    // worker gets to the job. Moving the call into the body would read the services from the
    // worker's thread.
    auto job = [key = m_key, times = takeTimes(), entries = std::move(entries), projectId = std::move(projectId),
                persist = std::move(persist)](db::DatabaseWorker::Session& session) {
        WorkerReplayStack& stack = replayStack(session, key, times.clock, times.wall, times.owner);
        return stack.engine.applyBatchAndPersistNow(entries, projectId, persist);
    };
    // Bound to a local: GCC 12 mishandles a capturing lambda inside a co_await expression.
    QCoro::Task<BatchReplayResult> applied = worker.run(std::move(job));
    co_return co_await std::move(applied);
}

QCoro::Task<BatchReplayResult> WorkerChangelogReplayRepository::applyBatch(QList<ChangelogEntry> entries,
                                                                           QString projectId) {
    if (entries.isEmpty()) {
        co_return BatchReplayResult();
    }
    db::DatabaseWorker& worker = m_database->worker();
    // The captures own their data and leave out `this`, as in applyBatchAndPersist(). Both methods
    // use the same m_key and so share one kept engine.
    auto job = [key = m_key, times = takeTimes(), entries = std::move(entries),
                projectId = std::move(projectId)](db::DatabaseWorker::Session& session) {
        WorkerReplayStack& stack = replayStack(session, key, times.clock, times.wall, times.owner);
        return stack.engine.applyBatchNow(entries, projectId);
    };
    QCoro::Task<BatchReplayResult> applied = worker.run(std::move(job));
    co_return co_await std::move(applied);
}

void WorkerChangelogReplayRepository::markAsApplied(const QString& changelogId) {
    AppLogger::tag(QStringLiteral("ChangelogReplayRepository"))->v(QStringLiteral("Marking changelog as applied"), [&] {
        return Json{{"changelogId", changelogId}};
    });
    // If the id already has a row under a unique key, insertOrIgnore leaves that row and its first
    // time as they are, so marking twice does no harm.
    m_database->insert(db::AppliedChangelogsCompanion::insert(changelogId, m_clock->now()),
                       db::InsertMode::insertOrIgnore);
}

} // namespace tovrin
