/*
 * Takes images out of a photo group through one repository call.
 */
#include "features/node_info/domain/usecases/remove_images_from_media_data.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

RemoveImagesFromMediaData::RemoveImagesFromMediaData(std::shared_ptr<MediaDataRepository> repository)
    : m_repository(std::move(repository)), m_log(AppLogger::tag(QStringLiteral("RemoveImagesFromMediaData"))) {}

QCoro::Task<FailureOr<QStringList>> RemoveImagesFromMediaData::call(RemoveImagesFromMediaDataParams params) {
    m_log->d(QStringLiteral("call: mediaDataId=") + params.mediaDataId + QStringLiteral(", images=") +
             QString::number(params.images.size()));
    // Images go first and the group id second, the reverse of the member order in the params. Both
    // are moved from, so the log reads them beforehand.
    return m_repository->removeImagesFromMediaData(std::move(params.images), std::move(params.mediaDataId));
}

} // namespace tovrin
