#pragma once

#include "features/node_info/domain/entities/general_data.h"
#include "features/node_info/presentation/state/expandable_entity_cubit.h"
#include "features/node_info/presentation/state/general_data_state.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CreateGeneralData;
class DeleteGeneralData;
class DuplicateGeneralData;
class LoadGeneralData;
class UpdateGeneralData;

// One node's nameplate parameters: loads them with the creator of the earliest one, creates, edits,
// deletes and reorders them, and copies them to a duplicated node.
class GeneralDataCubit final : public ExpandableEntityCubit<GeneralData, GeneralDataState> {
    Q_OBJECT
public:
    // Gives the display name of a user id, or none (the creator-name resolver's call).
    using CreatorNameFunction = std::function<QCoro::Task<std::optional<QString>>(const QString& userId)>;

    GeneralDataCubit(std::shared_ptr<LoadGeneralData> loadGeneralData,
                     std::shared_ptr<CreateGeneralData> createGeneralData,
                     std::shared_ptr<UpdateGeneralData> updateGeneralData,
                     std::shared_ptr<DeleteGeneralData> deleteGeneralData,
                     std::shared_ptr<DuplicateGeneralData> duplicateGeneralData, CreatorNameFunction creatorName,
                     QObject* parent = nullptr);

    // A new row (sort order 0), then a reload.
    QCoro::Task<void> createData(QString key, QString nodeId, QString userId, QString value);
    // Stores the row as given (the update time stamped), then a reload.
    QCoro::Task<void> updateData(GeneralData generalData, QString nodeId);
    QCoro::Task<void> deleteData(QString id, QString nodeId);
    // Moves the row shown at oldIndex to newIndex: shows the moved list at once, stores the new sort
    // order of every row whose stored one differs from its new position, then reloads. An index outside
    // the shown list changes nothing.
    QCoro::Task<void> reorderData(int oldIndex, int newIndex, QString nodeId);

    QCoro::Task<FailureOr<Unit>> duplicateAllData(QString fromNodeId, QString toNodeId) override;

protected:
    GeneralDataState buildLoadingState() const override;
    GeneralDataState buildErrorState(const QString& message) const override;
    QCoro::Task<GeneralDataState> buildLoadedState(QList<GeneralData> dataList) override;

private:
    std::shared_ptr<CreateGeneralData> m_createGeneralData;
    std::shared_ptr<UpdateGeneralData> m_updateGeneralData;
    std::shared_ptr<DeleteGeneralData> m_deleteGeneralData;
    CreatorNameFunction m_creatorName;
};

} // namespace tovrin
