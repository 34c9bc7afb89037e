#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/media_data.h"
#include "features/node_info/domain/repositories/media_data_repository.h"

#include <QString>

#include <memory>

namespace tovrin {

struct DuplicateMediaDataParams {
    MediaData source;
    QString toNodeId;
};

// A copy of a photo group on another node, with a new id and new times; the creator, the name and the
// images (the same images, ids included) stay the source's. Answers the copy.
class DuplicateMediaData final : public Usecase<MediaData, DuplicateMediaDataParams> {
public:
    DuplicateMediaData(std::shared_ptr<MediaDataRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                       std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<MediaData>> call(DuplicateMediaDataParams params) override;

private:
    std::shared_ptr<MediaDataRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
