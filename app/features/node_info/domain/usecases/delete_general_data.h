/*
 * Declares the use case that removes a nameplate parameter by its id, together with its input.
 */
#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/repositories/general_data_repository.h"

#include <QString>

#include <memory>

namespace tovrin {

struct DeleteGeneralDataParams {
    QString id;
};

// Deletes one nameplate parameter. Answers the number of rows deleted.
class DeleteGeneralData final : public Usecase<int, DeleteGeneralDataParams> {
public:
    explicit DeleteGeneralData(std::shared_ptr<GeneralDataRepository> repository);

    // The count or the failure is the repository's own, handed on unchanged; no lookup is made
    // beforehand.
    QCoro::Task<FailureOr<int>> call(DeleteGeneralDataParams params) override;

private:
    std::shared_ptr<GeneralDataRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
