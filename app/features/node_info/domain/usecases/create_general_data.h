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

struct CreateGeneralDataParams {
    QString key;
    QString value;
    QString nodeId;
    QString userId;
    // Every caller passes 0; a new parameter is always stored with sort order 0.
    qint64 sortOrder = 0;
};

// A new nameplate parameter, key and value as given, at sort order 0, created and updated at one
// reading of the clock. Answers the stored parameter.
class CreateGeneralData final : public Usecase<GeneralData, CreateGeneralDataParams> {
public:
    CreateGeneralData(std::shared_ptr<GeneralDataRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                      std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<GeneralData>> call(CreateGeneralDataParams params) override;

private:
    std::shared_ptr<GeneralDataRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
