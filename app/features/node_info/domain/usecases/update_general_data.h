#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/general_data.h"
#include "features/node_info/domain/repositories/general_data_repository.h"

#include <memory>

namespace tovrin {

struct UpdateGeneralDataParams {
    // The row as it should be stored.
    GeneralData generalData;
};

// Stores the parameter as given, stamped with a new update time. Answers the stored parameter.
class UpdateGeneralData final : public Usecase<GeneralData, UpdateGeneralDataParams> {
public:
    UpdateGeneralData(std::shared_ptr<GeneralDataRepository> repository, std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<GeneralData>> call(UpdateGeneralDataParams params) override;

private:
    std::shared_ptr<GeneralDataRepository> m_repository;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
