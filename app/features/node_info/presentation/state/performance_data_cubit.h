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

// One node's performance parameters with their newest values, and the copy of a node's parameters to a
// duplicated node.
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

    // Creates, one after another, a parameter on the target node for every parameter of the source
    // node, with the source's user, name and sort order; values are never copied. A parameter that
    // fails to copy does not stop the others: every failure is logged and the first one (or that of
    // the load) is handed back. Neither reads nor changes the state.
    QCoro::Task<FailureOr<Unit>> duplicateAllData(QString fromNodeId, QString toNodeId) override;

    void close() override { CubitBase::close(); }

private:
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
