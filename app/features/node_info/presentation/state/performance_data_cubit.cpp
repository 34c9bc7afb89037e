/*
 * Loads a node's performance parameters, then fills in their values in a second step, so the list
 * can appear before the values do. A load ends in the error or the loaded state; later steps copy
 * the loaded state with some fields changed. Adding, renaming and deleting store first and then
 * run loadData again for the remembered node, while a new value only refreshes the values. The
 * object may be destroyed during a wait, so coroutines keep what they need in locals and test a
 * guard before touching members again.
 */
#include "features/node_info/presentation/state/performance_data_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/node_info/domain/usecases/create_performance_parameter.h"
#include "features/node_info/domain/usecases/create_performance_value.h"
#include "features/node_info/domain/usecases/delete_performance_parameter.h"
#include "features/node_info/domain/usecases/load_latest_performance_values.h"
#include "features/node_info/domain/usecases/load_performance_parameters.h"
#include "features/node_info/domain/usecases/update_performance_parameter.h"

#include <QPointer>

#include <algorithm>
#include <vector>

namespace tovrin {

namespace {

const QString kPerformanceDataTag = QStringLiteral("PerformanceDataCubit");
// How many values are asked for the selected parameter; loadAllLatest asks for one per parameter.
constexpr int kSelectedLatestLimit = 3;

void logPerformanceAction(const QString& message, const Json& data) {
    AppLogger::userAction()->i(message, data, kPerformanceDataTag);
}

} // namespace

PerformanceDataCubit::PerformanceDataCubit(std::shared_ptr<LoadPerformanceParameters> loadPerformanceParameters,
                                           std::shared_ptr<CreatePerformanceParameter> createPerformanceParameter,
                                           std::shared_ptr<UpdatePerformanceParameter> updatePerformanceParameter,
                                           std::shared_ptr<DeletePerformanceParameter> deletePerformanceParameter,
                                           std::shared_ptr<LoadLatestPerformanceValues> loadLatestPerformanceValues,
                                           std::shared_ptr<CreatePerformanceValue> createPerformanceValue,
                                           QObject* parent)
    : BaseCubitImpl<PerformanceDataState>(PerformanceDataInitial{}, parent),
      m_loadPerformanceParameters(std::move(loadPerformanceParameters)),
      m_createPerformanceParameter(std::move(createPerformanceParameter)),
      m_updatePerformanceParameter(std::move(updatePerformanceParameter)),
      m_deletePerformanceParameter(std::move(deletePerformanceParameter)),
      m_loadLatestPerformanceValues(std::move(loadLatestPerformanceValues)),
      m_createPerformanceValue(std::move(createPerformanceValue)), m_log(AppLogger::tag(kPerformanceDataTag)) {}

// Emits loading, then the error or the loaded list, and completes only after the values have been
// asked for as well. A failed load keeps the node id, so the operations that need it still work.
QCoro::Task<void> PerformanceDataCubit::loadData(QString nodeId) {
    m_nodeId = nodeId;
    m_log->d(QStringLiteral("loadData: nodeId=") + nodeId);
    // Becomes null when the object is destroyed. One that is merely closed passes the test, and
    // safeEmit then emits nothing.
    const QPointer<CubitBase> guard(this);
    safeEmit(PerformanceDataLoading{});
    // The local copy keeps the use case alive through the wait even if the cubit, and its member
    // with it, is gone.
    const std::shared_ptr<LoadPerformanceParameters> load = m_loadPerformanceParameters;
    auto loading = load->call(LoadPerformanceParametersParams{nodeId});
    const FailureOr<QList<PerformanceParameter>> result = co_await std::move(loading);
    if (guard.isNull()) {
        co_return;
    }
    if (result.isLeft()) {
        safeEmit(PerformanceDataError{result.left().errorMessage()});
        co_return;
    }
    // Each load selects the first parameter again and starts with no values, whatever was selected
    // before.
    safeEmit(PerformanceDataLoaded{result.right(), 0, {}, {}});
    auto newest = loadNewestValues();
    co_await std::move(newest);
}

// Refreshes both sets of values on top of the loaded state without going through loading, so the
// parameter list and the selection stay.
QCoro::Task<void> PerformanceDataCubit::loadNewestValues() {
    const auto* loaded = state().as<PerformanceDataLoaded>();
    if (isClosed() || loaded == nullptr || loaded->parameters.isEmpty()) {
        co_return;
    }
    // Both are started before either is awaited, so they run side by side.
    auto selected = loadSelectedLatest();
    auto all = loadAllLatest();
    // No member is used from here on, so the object may disappear during either wait.
    co_await std::move(selected);
    co_await std::move(all);
}

// The answer is applied to the state current when it arrives, and only while the parameter it was
// asked for is still the selected one: a selection changed meanwhile loads its own values.
QCoro::Task<void> PerformanceDataCubit::loadSelectedLatest() {
    const auto* loaded = state().as<PerformanceDataLoaded>();
    // An empty list fails here even with index 0, which keeps at() within range.
    if (loaded == nullptr || loaded->selectedIndex < 0 || loaded->selectedIndex >= loaded->parameters.size()) {
        co_return;
    }
    // Copied out, because loaded points into a state that may be replaced during the wait.
    const QString parameterId = loaded->parameters.at(loaded->selectedIndex).id();
    const QPointer<CubitBase> guard(this);
    const std::shared_ptr<TaggedLogger> log = m_log;
    const std::shared_ptr<LoadLatestPerformanceValues> latest = m_loadLatestPerformanceValues;
    auto loading = latest->call(LoadLatestPerformanceValuesParams{parameterId, kSelectedLatestLimit});
    const FailureOr<QList<PerformanceValue>> result = co_await std::move(loading);
    // A failure is only logged and the shown state stays as it is. It is handled before the guard
    // test because log is a local.
    if (result.isLeft()) {
        log->e(QStringLiteral("Failed to load latest: ") + result.left().errorMessage());
        co_return;
    }
    if (guard.isNull()) {
        co_return;
    }
    const auto* current = state().as<PerformanceDataLoaded>();
    // Say A at index 0 was asked for and the user picks B at index 1 before the answer comes: the
    // ids differ, and A's values are dropped. Comparing ids rather than indexes also covers a list
    // reloaded in another order.
    if (current == nullptr || current->selectedIndex < 0 || current->selectedIndex >= current->parameters.size() ||
        current->parameters.at(current->selectedIndex).id() != parameterId) {
        co_return;
    }
    PerformanceDataLoaded::Changes changes;
    changes.latestValues = result.right();
    // Built on the state current now, not the one read before the wait, so newest values emitted
    // by loadAllLatest in between are not undone.
    safeEmit(current->copyWith(changes));
}

// Asks for the newest value of one parameter after another and emits once at the end: four
// parameters mean four waits and a single emission.
QCoro::Task<void> PerformanceDataCubit::loadAllLatest() {
    const auto* loaded = state().as<PerformanceDataLoaded>();
    if (loaded == nullptr) {
        co_return;
    }
    // The loop needs its own list, since the state it came from may be replaced during any of the
    // waits.
    const QList<PerformanceParameter> parameters = loaded->parameters;
    const QPointer<CubitBase> guard(this);
    const std::shared_ptr<TaggedLogger> log = m_log;
    const std::shared_ptr<LoadLatestPerformanceValues> latest = m_loadLatestPerformanceValues;
    QMap<QString, QString> newest;
    for (const PerformanceParameter& parameter : parameters) {
        auto loading = latest->call(LoadLatestPerformanceValuesParams{parameter.id(), 1});
        const FailureOr<QList<PerformanceValue>> result = co_await std::move(loading);
        if (result.isLeft()) {
            log->e(QStringLiteral("Failed to load latest for ") + parameter.id() + QStringLiteral(": ") +
                   result.left().errorMessage());
            // One failed parameter does not stop the others; it just has no entry in the map.
            continue;
        }
        // first() needs a non-empty list. A parameter without values gets no entry, which differs
        // from an entry with an empty text.
        if (!result.right().isEmpty()) {
            newest.insert(parameter.id(), result.right().first().value());
        }
    }
    // Tested once after the loop, as the loop itself uses locals only.
    if (guard.isNull()) {
        co_return;
    }
    // The map is keyed by parameter id, so a changed selection does not matter here, unlike in
    // loadSelectedLatest.
    if (const auto* current = state().as<PerformanceDataLoaded>()) {
        PerformanceDataLoaded::Changes changes;
        changes.allLatestValues = newest;
        safeEmit(current->copyWith(changes));
    }
}

// An index outside the list, or a call before the list is loaded, changes nothing. Selecting the
// current index again is not filtered out and reloads its values.
QCoro::Task<void> PerformanceDataCubit::selectParameter(int index) {
    const auto* loaded = state().as<PerformanceDataLoaded>();
    if (isClosed() || loaded == nullptr || index < 0 || index >= loaded->parameters.size()) {
        co_return;
    }
    m_log->d(QStringLiteral("selectParameter: index=") + QString::number(index));
    PerformanceDataLoaded::Changes changes;
    changes.selectedIndex = index;
    // Cleared in the same emission as the new index, so the previous parameter's values never
    // appear under the new one.
    changes.latestValues = QList<PerformanceValue>();
    // The last use of loaded, since this emission replaces the state it points into.
    safeEmit(loaded->copyWith(changes));
    auto latest = loadSelectedLatest();
    co_await std::move(latest);
}

// Stores the parameter, reloads the list and selects its last entry. Only a failed create is
// answered as a failure: a failed reload shows as the error state, and the answer is still
// success. Before the first loadData there is no node, and the call answers success without
// storing.
QCoro::Task<FailureOr<Unit>> PerformanceDataCubit::addParameter(QString name, qint64 sortOrder, QString userId) {
    if (!m_nodeId) {
        co_return Right(Unit{});
    }
    const QString nodeId = *m_nodeId;
    // Logged before the call, so the entry records the user's action and not its outcome.
    logPerformanceAction(QStringLiteral("Performance parameter created"),
                         Json{{"action", "create"},
                              {"entity", "performanceParameter"},
                              {"details", Json{{"nodeId", nodeId}, {"name", name}}}});
    m_log->d(QStringLiteral("addParameter: name=") + name + QStringLiteral(", nodeId=") + nodeId);
    const QPointer<CubitBase> guard(this);
    const std::shared_ptr<TaggedLogger> log = m_log;
    const std::shared_ptr<CreatePerformanceParameter> create = m_createPerformanceParameter;
    auto creating = create->call(CreatePerformanceParameterParams{userId, nodeId, name, sortOrder});
    const FailureOr<PerformanceParameter> created = co_await std::move(creating);
    if (created.isLeft()) {
        log->e(QStringLiteral("Failed to create parameter: ") + created.left().errorMessage());
        co_return Left(created.left());
    }
    // The parameter is already stored by now, so a vanished cubit still answers success.
    if (guard.isNull()) {
        co_return Right(Unit{});
    }
    // Awaited, unlike in updateParameter and deleteParameter, because the selection below needs
    // the reloaded list.
    auto reload = loadData(nodeId);
    co_await std::move(reload);
    if (guard.isNull()) {
        co_return Right(Unit{});
    }
    if (const auto* loaded = state().as<PerformanceDataLoaded>(); loaded != nullptr && !loaded->parameters.isEmpty()) {
        // With three parameters after the reload this selects index 2. It is the new one as long
        // as the storage lists it last.
        auto selecting = selectParameter(static_cast<int>(loaded->parameters.size()) - 1);
        co_await std::move(selecting);
    }
    co_return Right(Unit{});
}

// Renames by storing a changed copy of the loaded parameter, so it needs the loaded state as well
// as a node. Without either it answers success and stores nothing.
QCoro::Task<FailureOr<Unit>> PerformanceDataCubit::updateParameter(QString newName, QString parameterId) {
    const auto* loaded = state().as<PerformanceDataLoaded>();
    if (!m_nodeId || loaded == nullptr) {
        co_return Right(Unit{});
    }
    const QString nodeId = *m_nodeId;
    logPerformanceAction(QStringLiteral("Performance parameter updated"),
                         Json{{"action", "edit"},
                              {"entity", "performanceParameter"},
                              {"entityId", parameterId},
                              {"details", Json{{"newName", newName}}}});
    m_log->d(QStringLiteral("updateParameter: parameterId=") + parameterId + QStringLiteral(", newName=") + newName);
    const auto found =
        std::find_if(loaded->parameters.cbegin(), loaded->parameters.cend(),
                     [&](const PerformanceParameter& parameter) { return parameter.id() == parameterId; });
    // A parameter no longer in the list (removed by a sync meanwhile) has nothing left to rename.
    if (found == loaded->parameters.cend()) {
        co_return Right(Unit{});
    }
    PerformanceParameter::Changes changes;
    changes.name = newName;
    // A full copy taken before the first wait, because found points into the current state's list.
    const PerformanceParameter renamed = found->copyWith(changes);
    const QPointer<CubitBase> guard(this);
    const std::shared_ptr<TaggedLogger> log = m_log;
    const std::shared_ptr<UpdatePerformanceParameter> update = m_updatePerformanceParameter;
    auto updating = update->call(UpdatePerformanceParameterParams{renamed});
    const FailureOr<PerformanceParameter> updated = co_await std::move(updating);
    if (updated.isLeft()) {
        log->e(QStringLiteral("Failed to update parameter: ") + updated.left().errorMessage());
        co_return Left(updated.left());
    }
    if (!guard.isNull()) {
        // The answer does not wait for the reload, whose failure shows only as the error state.
        // The reload also moves the selection back to the first parameter.
        detach(loadData(nodeId), QStringLiteral("PerformanceDataCubit.loadData"));
    }
    co_return Right(Unit{});
}

QCoro::Task<FailureOr<Unit>> PerformanceDataCubit::deleteParameter(QString parameterId) {
    if (!m_nodeId) {
        co_return Right(Unit{});
    }
    const QString nodeId = *m_nodeId;
    logPerformanceAction(QStringLiteral("Performance parameter deleted"),
                         Json{{"action", "delete"}, {"entity", "performanceParameter"}, {"entityId", parameterId}});
    m_log->d(QStringLiteral("deleteParameter: parameterId=") + parameterId);
    const QPointer<CubitBase> guard(this);
    const std::shared_ptr<TaggedLogger> log = m_log;
    const std::shared_ptr<DeletePerformanceParameter> remove = m_deletePerformanceParameter;
    auto deleting = remove->call(DeletePerformanceParameterParams{parameterId});
    const FailureOr<int> deleted = co_await std::move(deleting);
    // Only a failure is looked at; the number in a successful answer is not read.
    if (deleted.isLeft()) {
        log->e(QStringLiteral("Failed to delete parameter: ") + deleted.left().errorMessage());
        co_return Left(deleted.left());
    }
    if (!guard.isNull()) {
        // The list is not edited in place: the deleted parameter leaves the screen when this
        // detached reload brings the new list.
        detach(loadData(nodeId), QStringLiteral("PerformanceDataCubit.loadData"));
    }
    co_return Right(Unit{});
}

QCoro::Task<FailureOr<Unit>> PerformanceDataCubit::addValue(QString parameterId, QString userId, QString value) {
    if (!m_nodeId) {
        co_return Right(Unit{});
    }
    const QString nodeId = *m_nodeId;
    logPerformanceAction(QStringLiteral("Performance value created"),
                         Json{{"action", "create"},
                              {"entity", "performanceValue"},
                              {"details", Json{{"parameterId", parameterId}, {"value", value}}}});
    m_log->d(QStringLiteral("addValue: parameterId=") + parameterId + QStringLiteral(", value=") + value);
    const QPointer<CubitBase> guard(this);
    const std::shared_ptr<TaggedLogger> log = m_log;
    const std::shared_ptr<CreatePerformanceValue> create = m_createPerformanceValue;
    auto creating = create->call(CreatePerformanceValueParams{parameterId, userId, nodeId, value});
    const FailureOr<PerformanceValue> created = co_await std::move(creating);
    if (created.isLeft()) {
        log->e(QStringLiteral("Failed to create value: ") + created.left().errorMessage());
        co_return Left(created.left());
    }
    // The value is stored by now. If the state is no longer loaded there is nothing to refresh,
    // and the answer is still success.
    if (guard.isNull() || !state().is<PerformanceDataLoaded>()) {
        co_return Right(Unit{});
    }
    // The parameters did not change, so only the values are read again; with index 2 selected,
    // index 2 stays selected.
    auto refreshing = loadNewestValues();
    co_await std::move(refreshing);
    co_return Right(Unit{});
}

// Everything used after the first wait is held in locals: the holder may be closed and dropped while
// the copy runs.
QCoro::Task<FailureOr<Unit>> PerformanceDataCubit::duplicateAllData(QString fromNodeId, QString toNodeId) {
    const std::shared_ptr<TaggedLogger> log = m_log;
    const std::shared_ptr<LoadPerformanceParameters> load = m_loadPerformanceParameters;
    const std::shared_ptr<CreatePerformanceParameter> create = m_createPerformanceParameter;
    log->d(QStringLiteral("duplicateAllData: from=") + fromNodeId + QStringLiteral(", to=") + toNodeId);
    auto loading = load->call(LoadPerformanceParametersParams{fromNodeId});
    const FailureOr<QList<PerformanceParameter>> source = co_await std::move(loading);
    if (source.isLeft()) {
        log->e(QStringLiteral("duplicateAllData failed to load: ") + source.left().errorMessage());
        co_return Left(source.left());
    }
    // The first failure is kept while copying goes on, and nothing is rolled back. If the second
    // and fourth of five fail, three copies are stored and the second's failure is the answer.
    std::optional<Failure> firstFailure;
    for (const PerformanceParameter& parameter : source.right()) {
        auto creating = create->call(
            CreatePerformanceParameterParams{parameter.userId(), toNodeId, parameter.name(), parameter.sortOrder()});
        const FailureOr<PerformanceParameter> created = co_await std::move(creating);
        if (created.isLeft()) {
            log->e(QStringLiteral("duplicateAllData failed to copy ") + parameter.id() + QStringLiteral(": ") +
                   created.left().errorMessage());
            if (!firstFailure) {
                firstFailure = created.left();
            }
        }
    }
    log->i(QStringLiteral("Duplicated ") + QString::number(source.right().size()) + QStringLiteral(" parameters to ") +
           toNodeId);
    if (firstFailure) {
        co_return Left(*firstFailure);
    }
    co_return Right(Unit{});
}

} // namespace tovrin
