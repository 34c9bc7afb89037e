#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/usecase/usecase.h"
#include "features/node_info/domain/entities/image.h"
#include "features/node_info/domain/repositories/media_data_repository.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace tovrin {

struct RemoveImagesFromMediaDataParams {
    QString mediaDataId;
    QList<Image> images;
};

// Takes the images out of a photo group: the ids of the images no group holds any more, whose rows went.
class RemoveImagesFromMediaData final : public Usecase<QStringList, RemoveImagesFromMediaDataParams> {
public:
    explicit RemoveImagesFromMediaData(std::shared_ptr<MediaDataRepository> repository);

    QCoro::Task<FailureOr<QStringList>> call(RemoveImagesFromMediaDataParams params) override;

private:
    std::shared_ptr<MediaDataRepository> m_repository;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
