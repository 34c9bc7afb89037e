#pragma once

#include "core/usecase/usecase.h"
#include "features/image_picker/domain/repositories/image_picker_repository.h"

#include <memory>

namespace tovrin {

struct PickImagesParams {
    PictureSource source = PictureSource::gallery;
};

// Lets the user pick photos from the gallery or the camera: the picked files, validated; empty when cancelled.
class PickImages final : public Usecase<QStringList, PickImagesParams> {
public:
    explicit PickImages(std::shared_ptr<ImagePickerRepository> repository);

    QCoro::Task<FailureOr<QStringList>> call(PickImagesParams params) override;

private:
    std::shared_ptr<ImagePickerRepository> m_repository;
};

} // namespace tovrin
