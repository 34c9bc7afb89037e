#pragma once

#include "core/error/handling/failures.h"
#include "core/presentation/state/base_cubit_impl.h"
#include "features/image_picker/presentation/state/image_picker_state.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class DeleteImages;
class OpenAppSettings;
class PickImages;
class RequestPermission;
class SaveImages;
class TaggedLogger;

// Picking photos from the gallery after asking for the photo library, copying the picked files into the
// images folder and deleting stored ones. One per node-details screen, shared with the event screens
// opened from it; nothing is emitted once it is closed.
class ImagePickerCubit final : public BaseCubitImpl<ImagePickerState> {
    Q_OBJECT
public:
    ImagePickerCubit(std::shared_ptr<DeleteImages> deleteImages, std::shared_ptr<PickImages> pickImages,
                     std::shared_ptr<SaveImages> saveImages, std::shared_ptr<OpenAppSettings> openAppSettings,
                     std::shared_ptr<RequestPermission> requestPermission, QObject* parent = nullptr);
    ~ImagePickerCubit() override;

    bool isPicking() const;
    void reset();
    // Opens the gallery once the photo library may be read; a call while the picker is open does nothing.
    QCoro::Task<void> pickImage(bool isFirstTime);
    // Copies the files of a picked state into the images folder and answers the copies, or the failure
    // (also emitted as the error state); in any other state it copies nothing and answers no files.
    QCoro::Task<FailureOr<QStringList>> saveTempFilesToPermanentStorage();
    QCoro::Task<void> deletePermanentFiles(QStringList files);
    QCoro::Task<void> navigateToAppSettings();

private:
    std::shared_ptr<DeleteImages> m_deleteImages;
    std::shared_ptr<PickImages> m_pickImages;
    std::shared_ptr<SaveImages> m_saveImages;
    std::shared_ptr<OpenAppSettings> m_openAppSettings;
    std::shared_ptr<RequestPermission> m_requestPermission;
    std::shared_ptr<TaggedLogger> m_log;
    bool m_permissionPending = false;
};

} // namespace tovrin
