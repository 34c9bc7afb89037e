/*
 * Passes the file list on to the repository and returns the repository's own task, adding no step
 * of its own.
 */
#include "features/image_picker/domain/usecases/delete_images.h"

namespace tovrin {

DeleteImages::DeleteImages(std::shared_ptr<ImagePickerRepository> repository) : m_repository(std::move(repository)) {}

QCoro::Task<FailureOr<Unit>> DeleteImages::call(DeleteImagesParams params) {
    return m_repository->deleteImages(std::move(params.files));
}

} // namespace tovrin
