/*
 * Connects the general-data use cases to the shared load, change and duplicate flow of the base
 * class. Creating, updating and deleting each record a user action, then hand the base a callable
 * that it runs before reloading the node. Reordering has its own path: it shows the new order
 * first, stores the changed positions one by one, then reloads. A loaded state also carries the
 * creator's name and creation time taken from the earliest row.
 */
#include "features/node_info/presentation/state/general_data_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/node_info/domain/usecases/create_general_data.h"
#include "features/node_info/domain/usecases/delete_general_data.h"
#include "features/node_info/domain/usecases/duplicate_general_data.h"
#include "features/node_info/domain/usecases/load_general_data.h"
#include "features/node_info/domain/usecases/update_general_data.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace tovrin {

namespace {

const QString kGeneralDataTag = QStringLiteral("GeneralDataCubit");

// Callers write this entry before the operation starts, so it records what was requested and not
// that it succeeded.
void logGeneralDataAction(const QString& message, const Json& data) {
    AppLogger::userAction()->i(message, data, kGeneralDataTag);
}

} // namespace

// Loading and duplicating go to the base as callables, while the other use cases stay here for the
// change methods. Each callable owns its use case through the captured pointer, so a copy held by
// a waiting operation keeps it alive after the holder is gone.
GeneralDataCubit::GeneralDataCubit(std::shared_ptr<LoadGeneralData> loadGeneralData,
                                   std::shared_ptr<CreateGeneralData> createGeneralData,
                                   std::shared_ptr<UpdateGeneralData> updateGeneralData,
                                   std::shared_ptr<DeleteGeneralData> deleteGeneralData,
                                   std::shared_ptr<DuplicateGeneralData> duplicateGeneralData,
                                   CreatorNameFunction creatorName, QObject* parent)
    : ExpandableEntityCubit(
          [useCase = std::move(loadGeneralData)](const QString& nodeId) {
              return useCase->call(LoadGeneralDataParams{nodeId});
          },
          [useCase = std::move(duplicateGeneralData)](const GeneralData& source, const QString& toNodeId) {
              return useCase->call(DuplicateGeneralDataParams{source, toNodeId});
          },
          kGeneralDataTag, GeneralDataInitial{}, parent),
      m_createGeneralData(std::move(createGeneralData)), m_updateGeneralData(std::move(updateGeneralData)),
      m_deleteGeneralData(std::move(deleteGeneralData)), m_creatorName(std::move(creatorName)) {}

GeneralDataState GeneralDataCubit::buildLoadingState() const {
    return GeneralDataLoading{};
}

GeneralDataState GeneralDataCubit::buildErrorState(const QString& message) const {
    return GeneralDataError{message};
}

// The creator shown is that of the earliest row; among rows of the same earliest time the last one in
// list order. Nothing of the holder is touched after the wait for the name.
QCoro::Task<GeneralDataState> GeneralDataCubit::buildLoadedState(QList<GeneralData> dataList) {
    // With no rows there is no earliest one to index below, so the name and the time are both
    // absent.
    if (dataList.isEmpty()) {
        co_return GeneralDataLoaded{dataList, std::nullopt, std::nullopt};
    }
    qsizetype earliest = 0;
    for (qsizetype i = 1; i < dataList.size(); ++i) {
        // The negated "less than" also moves on for equal times: with times 5, 3, 3 the index goes
        // from 0 to 1 and then to 2.
        if (!(dataList[earliest].createdAt().microsecondsSinceEpoch() <
              dataList[i].createdAt().microsecondsSinceEpoch())) {
            earliest = i;
        }
    }
    const GeneralData& first = dataList[earliest];
    // What is needed from the holder is copied before the wait. The row reference stays valid
    // because it points into this coroutine's own list.
    const DateTime createdAt = first.createdAt();
    const CreatorNameFunction creatorName = m_creatorName;
    const std::shared_ptr<TaggedLogger> log = this->log();
    std::optional<QString> name;
    // The nameplate still shows its rows when the creator cannot be looked up: the name is then none.
    try {
        auto resolving = creatorName(first.userId());
        name = co_await std::move(resolving);
    } catch (const std::exception& error) {
        log->e(QStringLiteral("creator name lookup failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        log->e(QStringLiteral("creator name lookup failed"));
    }
    co_return GeneralDataLoaded{dataList, name, createdAt};
}

// Not a coroutine itself: it logs at once and returns the base's task. That task completes when
// the create has finished and, on success, the reload has been started, not when the new rows are
// shown.
QCoro::Task<void> GeneralDataCubit::createData(QString key, QString nodeId, QString userId, QString value) {
    logGeneralDataAction(
        QStringLiteral("General data created"),
        Json{{"action", "create"}, {"entity", "generalData"}, {"details", Json{{"key", key}, {"nodeId", nodeId}}}});
    log()->d(QStringLiteral("createData: key=") + key + QStringLiteral(", nodeId=") + nodeId);
    return executeMutationAndReload(
        QStringLiteral("createData"),
        [useCase = m_createGeneralData, key, value, nodeId, userId] {
            return useCase->call(CreateGeneralDataParams{key, value, nodeId, userId, 0});
        },
        nodeId);
}

QCoro::Task<void> GeneralDataCubit::updateData(GeneralData generalData, QString nodeId) {
    logGeneralDataAction(QStringLiteral("General data updated"), Json{{"action", "edit"},
                                                                      {"entity", "generalData"},
                                                                      {"entityId", generalData.id()},
                                                                      {"details", Json{{"nodeId", nodeId}}}});
    log()->d(QStringLiteral("updateData: id=") + generalData.id() + QStringLiteral(", nodeId=") + nodeId);
    // The callable holds its own copies of the use case and the row, so it depends on neither the
    // holder nor this method's parameters while the update waits.
    return executeMutationAndReload(
        QStringLiteral("updateData"),
        [useCase = m_updateGeneralData, generalData] { return useCase->call(UpdateGeneralDataParams{generalData}); },
        nodeId);
}

QCoro::Task<void> GeneralDataCubit::deleteData(QString id, QString nodeId) {
    logGeneralDataAction(
        QStringLiteral("General data deleted"),
        Json{{"action", "delete"}, {"entity", "generalData"}, {"entityId", id}, {"details", Json{{"nodeId", nodeId}}}});
    log()->d(QStringLiteral("deleteData: id=") + id + QStringLiteral(", nodeId=") + nodeId);
    return executeMutationAndReload(
        QStringLiteral("deleteData"),
        [useCase = m_deleteGeneralData, id] { return useCase->call(DeleteGeneralDataParams{id}); }, nodeId);
}

// Moves one row of the shown list and stores the resulting positions as sort orders. The new index
// is the row's place after the move, not a gap in the old list.
QCoro::Task<void> GeneralDataCubit::reorderData(int oldIndex, int newIndex, QString nodeId) {
    logGeneralDataAction(QStringLiteral("General data reordered"),
                         Json{{"action", "edit"},
                              {"entity", "generalData"},
                              {"details", Json{{"oldIndex", oldIndex}, {"newIndex", newIndex}, {"nodeId", nodeId}}}});
    log()->d(QStringLiteral("reorderData: oldIndex=") + QString::number(oldIndex) + QStringLiteral(", newIndex=") +
             QString::number(newIndex));
    QList<GeneralData> rows = state().dataList();
    // This also rejects every index when the list is empty, so the clamp below never gets an upper
    // bound under its lower one.
    if (oldIndex < 0 || oldIndex >= rows.size()) {
        co_return;
    }
    // The list control hands a target within the list; one outside it is taken as the nearest end.
    const qsizetype target = std::clamp<qsizetype>(newIndex, 0, rows.size() - 1);
    // Taking the row out first makes the target its final index: moving 0 to 2 in A, B, C leaves
    // B, C and then gives B, C, A. The last target equals the shortened size, which appends.
    const GeneralData moved = rows.takeAt(oldIndex);
    rows.insert(target, moved);
    const GeneralDataLoaded* current = state().as<GeneralDataLoaded>();
    // The new order is shown before anything is stored. The name and time are carried over instead
    // of being looked up again; the reload at the end works them out anew.
    safeEmit(GeneralDataLoaded{rows, current != nullptr ? current->creatorName : std::nullopt,
                               current != nullptr ? current->createdAt : std::nullopt});

    // The guard and the use case are taken before the first wait. The loop then uses only locals,
    // so the remaining rows are still stored if the holder goes away meanwhile.
    const QPointer<CubitBase> guard(this);
    const std::shared_ptr<UpdateGeneralData> update = m_updateGeneralData;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Only rows whose stored order differs from their index are written. With orders 0, 1, 2,
        // moving row 0 to 1 writes two rows and leaves the third alone.
        if (rows[i].sortOrder() == i) {
            continue;
        }
        GeneralData::Changes changes;
        changes.sortOrder = i;
        auto storing = update->call(UpdateGeneralDataParams{rows[i].copyWith(changes)});
        co_await std::move(storing);
    }
    if (guard.isNull()) {
        co_return;
    }
    // Unlike the other changes, this one waits for the load itself, and it starts it only after
    // the last write so that the rows are read with their new orders.
    auto reload = loadData(nodeId);
    co_await std::move(reload);
}

// Adds the user-action entry to the base's copying. The entry is built before the ids are moved
// away, and the call must name the base class, or it would come back to this override without end.
QCoro::Task<FailureOr<Unit>> GeneralDataCubit::duplicateAllData(QString fromNodeId, QString toNodeId) {
    logGeneralDataAction(QStringLiteral("All general data duplicated between nodes"),
                         Json{{"action", "duplicate"},
                              {"entity", "generalData"},
                              {"details", Json{{"fromNodeId", fromNodeId}, {"toNodeId", toNodeId}}}});
    return ExpandableEntityCubit::duplicateAllData(std::move(fromNodeId), std::move(toNodeId));
}

} // namespace tovrin
