#pragma once

#include "core/presentation/state/base_cubit_impl.h"
#include "core/presentation/state/node_details_holder.h"
#include "features/node_info/presentation/state/performance_data_state.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class CreatePerformanceParameter;
class CreatePerformanceValue;
class DeletePerformanceParameter;
class LoadLatestPerformanceValues;
class LoadPerformanceParameters;
class TaggedLogger;
class UpdatePerformanceParameter;

// One node's performance parameters with their newest values: loads them, selects one (with its three
// newest values), creates, renames and deletes parameters and adds values, and copies a node's
// parameters to a duplicated node. The changes answer their failure (also logged) so that the tab can
// tell the user; a change that could not start (no node loaded) answers success, having done nothing.
class PerformanceDataCubit final : public BaseCubitImpl<PerformanceDataState>, public NodeDetailsHolder {
    Q_OBJECT
public:
    PerformanceDataCubit(std::shared_ptr<LoadPerformanceParameters> loadPerformanceParameters,
                         std::shared_ptr<CreatePerformanceParameter> createPerformanceParameter,
                         std::shared_ptr<UpdatePerformanceParameter> updatePerformanceParameter,
                         std::shared_ptr<DeletePerformanceParameter> deletePerformanceParameter,
                         std::shared_ptr<LoadLatestPerformanceValues> loadLatestPerformanceValues,
                         std::shared_ptr<CreatePerformanceValue> createPerformanceValue, QObject* parent = nullptr);

    // The node whose data was last loaded; none before the first load.
    const std::optional<QString>& nodeId() const { return m_nodeId; }

    // Remembers the node, shows its parameters (the first one selected), then loads the selected one's
    // three newest values and every parameter's newest value side by side.
    QCoro::Task<void> loadData(QString nodeId);
    // Selects the parameter at index (ignored outside the loaded list) and loads its three newest values.
    QCoro::Task<void> selectParameter(int index);
    // Creates a parameter on the loaded node, reloads, then selects the last parameter.
    QCoro::Task<FailureOr<Unit>> addParameter(QString name, qint64 sortOrder, QString userId);
    // Renames a parameter of the loaded list; completes once stored, with the reload started.
    QCoro::Task<FailureOr<Unit>> updateParameter(QString newName, QString parameterId);
    // Deletes a parameter with its values; completes once deleted, with the reload started.
    QCoro::Task<FailureOr<Unit>> deleteParameter(QString parameterId);
    // Adds a value and refreshes the newest values (the list itself is not reloaded).
    QCoro::Task<FailureOr<Unit>> addValue(QString parameterId, QString userId, QString value);

    // Creates, one after another, a parameter on the target node for every parameter of the source
    // node, with the source's user, name and sort order; values are never copied. A parameter that
    // fails to copy does not stop the others: every failure is logged and the first one (or that of
    // the load) is handed back. Neither reads nor changes the state.
    QCoro::Task<FailureOr<Unit>> duplicateAllData(QString fromNodeId, QString toNodeId) override;

    void close() override { CubitBase::close(); }

private:
    // The selected parameter's three newest values and every parameter's newest, side by side.
    QCoro::Task<void> loadNewestValues();
    QCoro::Task<void> loadSelectedLatest();
    QCoro::Task<void> loadAllLatest();

    std::shared_ptr<LoadPerformanceParameters> m_loadPerformanceParameters;
    std::shared_ptr<CreatePerformanceParameter> m_createPerformanceParameter;
    std::shared_ptr<UpdatePerformanceParameter> m_updatePerformanceParameter;
    std::shared_ptr<DeletePerformanceParameter> m_deletePerformanceParameter;
    std::shared_ptr<LoadLatestPerformanceValues> m_loadLatestPerformanceValues;
    std::shared_ptr<CreatePerformanceValue> m_createPerformanceValue;
    std::shared_ptr<TaggedLogger> m_log;
    std::optional<QString> m_nodeId;
};

} // namespace tovrin
