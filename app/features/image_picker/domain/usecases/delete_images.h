#pragma once

#include "core/usecase/usecase.h"
#include "features/image_picker/domain/repositories/image_picker_repository.h"

#include <memory>

namespace tovrin {

struct DeleteImagesParams {
    QStringList files;
};

// Deletes stored photos; photos already gone are no error.
class DeleteImages final : public Usecase<Unit, DeleteImagesParams> {
public:
    explicit DeleteImages(std::shared_ptr<ImagePickerRepository> repository);

    QCoro::Task<FailureOr<Unit>> call(DeleteImagesParams params) override;

private:
    std::shared_ptr<ImagePickerRepository> m_repository;
};

} // namespace tovrin
