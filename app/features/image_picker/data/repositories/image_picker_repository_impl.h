#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "core/util/isolate_runner_interface.h"
#include "features/image_picker/data/datasources/image_picker_datasource.h"
#include "features/image_picker/data/validators/image_validator.h"
#include "features/image_picker/domain/repositories/image_picker_repository.h"

#include <memory>

namespace tovrin {

// Runs each operation through RepositoryRequestHandler with an ImagePickerFailure as the fallback:
// "failedToPickImage" translated when picking, "Failed to pick image" when saving or deleting. A cause
// the user can act on (a full disk, a read-only folder, a file that is gone) is named instead.
class ImagePickerRepositoryImpl final : public ImagePickerRepository {
public:
    static constexpr const char* kSaveOrDeleteFailedMessage = "Failed to pick image";

    // Picked files are checked on the runner (they are read); without one, at once.
    ImagePickerRepositoryImpl(std::shared_ptr<ImagePickerDatasource> datasource,
                              std::shared_ptr<ImageValidator> validator,
                              std::shared_ptr<IsolateRunnerInterface> runner = nullptr);

    QCoro::Task<FailureOr<QStringList>> pickImages(PictureSource source) override;
    QCoro::Task<FailureOr<QStringList>> saveImages(QStringList files) override;
    QCoro::Task<FailureOr<Unit>> deleteImages(QStringList files) override;

private:
    std::shared_ptr<ImagePickerDatasource> m_datasource;
    std::shared_ptr<ImageValidator> m_validator;
    std::shared_ptr<IsolateRunnerInterface> m_runner;
    std::shared_ptr<TaggedLogger> m_log;
};

std::shared_ptr<ImagePickerRepository>
createImagePickerRepository(std::shared_ptr<ImagePickerDatasource> datasource,
                            std::shared_ptr<ImageValidator> validator,
                            std::shared_ptr<IsolateRunnerInterface> runner = nullptr);

} // namespace tovrin
