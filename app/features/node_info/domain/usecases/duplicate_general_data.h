#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/general_data.h"
#include "features/node_info/domain/repositories/general_data_repository.h"

#include <QString>

#include <memory>

namespace tovrin {

struct DuplicateGeneralDataParams {
    GeneralData source;
    QString toNodeId;
};

// A copy of a nameplate parameter on another node, with a new id and new times; the creator, key,
// value and sort order stay the source's. Stored as a new row. Answers the copy.
class DuplicateGeneralData final : public Usecase<GeneralData, DuplicateGeneralDataParams> {
public:
    DuplicateGeneralData(std::shared_ptr<GeneralDataRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                         std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<GeneralData>> call(DuplicateGeneralDataParams params) override;

private:
    std::shared_ptr<GeneralDataRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
