/*
 * Moves the file list into the repository's save call and returns that task directly, failures
 * included.
 */
#include "features/image_picker/domain/usecases/save_images.h"

namespace tovrin {

SaveImages::SaveImages(std::shared_ptr<ImagePickerRepository> repository) : m_repository(std::move(repository)) {}

QCoro::Task<FailureOr<QStringList>> SaveImages::call(SaveImagesParams params) {
    return m_repository->saveImages(std::move(params.files));
}

} // namespace tovrin
