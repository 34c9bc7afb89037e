/*
 * Declares the read side of a node's nameplate parameters, one request type and one use case.
 */
#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/general_data.h"
#include "features/node_info/domain/repositories/general_data_repository.h"

#include <QList>
#include <QString>

#include <memory>

namespace tovrin {

struct LoadGeneralDataParams {
    // Not checked for being empty; it goes to the repository as given.
    QString nodeId;
};

// A node's nameplate parameters, by sort order, then creation time.
class LoadGeneralData final : public Usecase<QList<GeneralData>, LoadGeneralDataParams> {
public:
    explicit LoadGeneralData(std::shared_ptr<GeneralDataRepository> repository);

    // By value, so moving the id onward works on call's own object.
    QCoro::Task<FailureOr<QList<GeneralData>>> call(LoadGeneralDataParams params) override;

private:
    std::shared_ptr<GeneralDataRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
