/*
 * Forwards the chosen picture source to the repository and returns its task unchanged, failures
 * included.
 */
#include "features/image_picker/domain/usecases/pick_images.h"

namespace tovrin {

PickImages::PickImages(std::shared_ptr<ImagePickerRepository> repository) : m_repository(std::move(repository)) {}

QCoro::Task<FailureOr<QStringList>> PickImages::call(PickImagesParams params) {
    return m_repository->pickImages(params.source);
}

} // namespace tovrin
