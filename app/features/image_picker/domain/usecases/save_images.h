#pragma once

#include "core/usecase/usecase.h"
#include "features/image_picker/domain/repositories/image_picker_repository.h"

#include <memory>

namespace tovrin {

struct SaveImagesParams {
    QStringList files;
};

// Copies picked photos into the images folder: the copies' paths, in order.
class SaveImages final : public Usecase<QStringList, SaveImagesParams> {
public:
    explicit SaveImages(std::shared_ptr<ImagePickerRepository> repository);

    QCoro::Task<FailureOr<QStringList>> call(SaveImagesParams params) override;

private:
    std::shared_ptr<ImagePickerRepository> m_repository;
};

} // namespace tovrin
