#pragma once

#include "core/presentation/state/base_cubit_impl.h"
#include "core/presentation/state/node_details_holder.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tovrin {

// The common behaviour of the holders of one node's rows of one kind (nameplate parameters, remarks,
// maintenance data, photos): load the rows of a node, run a change and reload, copy every row of one
// node to another. The holder may be closed, or dropped, while an operation waits: nothing is emitted
// after the close, and nothing of a dropped holder is touched.
template <typename Entity, typename State>
class ExpandableEntityCubit : public BaseCubitImpl<State>, public NodeDetailsHolder {
public:
    using LoadFunction = std::function<QCoro::Task<FailureOr<QList<Entity>>>(const QString& nodeId)>;
    using DuplicateFunction =
        std::function<QCoro::Task<FailureOr<Entity>>(const Entity& entity, const QString& toNodeId)>;

    // Loads the node's rows and emits the loading state, then the error state or the loaded state. The
    // error state is emitted before this completes; the loaded state may come later, when building it
    // waits for something (the nameplate's creator name).
    QCoro::Task<void> loadData(QString nodeId) {
        m_log->d(QStringLiteral("loadData: nodeId=") + nodeId);
        const QPointer<CubitBase> guard(this);
        this->safeEmit(buildLoadingState());
        const LoadFunction load = m_load;
        auto task = load(nodeId);
        const FailureOr<QList<Entity>> result = co_await std::move(task);
        if (guard.isNull()) {
            co_return;
        }
        if (result.isLeft()) {
            this->safeEmit(buildErrorState(result.left().errorMessage()));
            co_return;
        }
        detach(emitLoaded(result.right()), QStringLiteral("loadData"));
    }

    // Runs a change (a callable giving a task of a failure or a value); a failure is logged and shown as
    // the error state (no reload), a success starts a reload of the node without waiting for its rows.
    // The change's own value is not used.
    template <typename Mutation>
    QCoro::Task<void> executeMutationAndReload(QString operationName, Mutation mutation, QString nodeId) {
        auto task = mutateAndReload(std::move(operationName), std::move(mutation), std::move(nodeId));
        co_await std::move(task);
    }

    // The same, handing the change's outcome back to the caller.
    template <typename Mutation, typename T = UseCaseValue<Mutation>>
    QCoro::Task<FailureOr<T>> mutateAndReload(QString operationName, Mutation mutation, QString nodeId) {
        const QPointer<CubitBase> guard(this);
        const std::shared_ptr<TaggedLogger> log = m_log;
        auto task = mutation();
        FailureOr<T> result = co_await std::move(task);
        if (result.isLeft()) {
            const QString message = result.left().errorMessage();
            log->e(operationName + QStringLiteral(" failed: ") + message);
            if (!guard.isNull()) {
                this->safeEmit(buildErrorState(message));
            }
            co_return result;
        }
        if (!guard.isNull()) {
            detach(loadData(nodeId), QStringLiteral("reload"));
        }
        co_return result;
    }

    // Copies every row of one node to another, one after another, without emitting anything unless
    // loading the source fails (then the error state). A row that fails to copy does not stop the
    // others; every failure is logged and the first one is handed back.
    QCoro::Task<FailureOr<Unit>> duplicateAllData(QString fromNodeId, QString toNodeId) override {
        m_log->d(QStringLiteral("duplicateAllData: from=") + fromNodeId + QStringLiteral(", to=") + toNodeId);
        const QPointer<CubitBase> guard(this);
        const LoadFunction load = m_load;
        const DuplicateFunction duplicate = m_duplicate;
        const std::shared_ptr<TaggedLogger> log = m_log;
        auto loading = load(fromNodeId);
        const FailureOr<QList<Entity>> source = co_await std::move(loading);
        if (source.isLeft()) {
            const Failure failure = source.left();
            log->e(QStringLiteral("duplicateAllData failed to load: ") + failure.errorMessage());
            if (!guard.isNull()) {
                this->safeEmit(buildErrorState(failure.errorMessage()));
            }
            co_return Left(failure);
        }
        std::optional<Failure> firstFailure;
        for (const Entity& entity : source.right()) {
            auto copying = duplicate(entity, toNodeId);
            const FailureOr<Entity> copied = co_await std::move(copying);
            if (copied.isLeft()) {
                log->e(QStringLiteral("duplicateAllData failed to copy ") + entity.id() + QStringLiteral(": ") +
                       copied.left().errorMessage());
                if (!firstFailure) {
                    firstFailure = copied.left();
                }
            }
        }
        if (firstFailure) {
            co_return Left(*firstFailure);
        }
        co_return Right(Unit{});
    }

    void close() override { CubitBase::close(); }

protected:
    ExpandableEntityCubit(LoadFunction load, DuplicateFunction duplicate, const QString& tag, State initialState,
                          QObject* parent = nullptr)
        : BaseCubitImpl<State>(std::move(initialState), parent), m_load(std::move(load)),
          m_duplicate(std::move(duplicate)), m_log(AppLogger::tag(tag)) {}

    virtual State buildLoadingState() const = 0;
    virtual State buildErrorState(const QString& message) const = 0;
    // May complete later; must not touch the holder after its own waits (the holder may be gone).
    virtual QCoro::Task<State> buildLoadedState(QList<Entity> dataList) = 0;

    const std::shared_ptr<TaggedLogger>& log() const { return m_log; }

private:
    QCoro::Task<void> emitLoaded(QList<Entity> dataList) {
        const QPointer<CubitBase> guard(this);
        auto building = buildLoadedState(std::move(dataList));
        State loaded = co_await std::move(building);
        if (!guard.isNull()) {
            this->safeEmit(std::move(loaded));
        }
    }

    LoadFunction m_load;
    DuplicateFunction m_duplicate;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
