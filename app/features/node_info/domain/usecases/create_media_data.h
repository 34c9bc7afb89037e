#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/media_data.h"
#include "features/node_info/domain/repositories/media_data_repository.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tovrin {

struct CreateMediaDataParams {
    QString name;
    QString nodeId;
    QString userId;
    // Paths of image files already stored, in the order the images take.
    QStringList imagePaths;
};

// A new photo group with one image per path, all stamped with one reading of the clock. The image ids
// are drawn in path order, then the group's. Answers the stored group.
class CreateMediaData final : public Usecase<MediaData, CreateMediaDataParams> {
public:
    CreateMediaData(std::shared_ptr<MediaDataRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                    std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<MediaData>> call(CreateMediaDataParams params) override;

private:
    std::shared_ptr<MediaDataRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
