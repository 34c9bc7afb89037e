/*
 * Drives the photo flow as a state machine: pickImage asks for the permission, opens the gallery
 * and ends in one outcome state, and saveTempFilesToPermanentStorage later reads the picked paths
 * back out of that state. The cubit may be destroyed while a coroutine is suspended, so the
 * methods that emit copy the shared pointers they need into locals and watch the cubit through a
 * QPointer. After a wait they touch members or emit only while that guard holds.
 */
#include "features/image_picker/presentation/state/image_picker_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/image_picker/domain/usecases/delete_images.h"
#include "features/image_picker/domain/usecases/pick_images.h"
#include "features/image_picker/domain/usecases/save_images.h"
#include "features/permission/domain/entities/app_permission_status.h"
#include "features/permission/domain/entities/request_permission_params.h"
#include "features/permission/domain/usecases/open_app_settings.h"
#include "features/permission/domain/usecases/request_permission.h"

#include <QPointer>

namespace tovrin {

ImagePickerCubit::ImagePickerCubit(std::shared_ptr<DeleteImages> deleteImages, std::shared_ptr<PickImages> pickImages,
                                   std::shared_ptr<SaveImages> saveImages,
                                   std::shared_ptr<OpenAppSettings> openAppSettings,
                                   std::shared_ptr<RequestPermission> requestPermission, QObject* parent)
    : BaseCubitImpl(ImagePickerInitial{}, parent), m_deleteImages(std::move(deleteImages)),
      m_pickImages(std::move(pickImages)), m_saveImages(std::move(saveImages)),
      m_openAppSettings(std::move(openAppSettings)), m_requestPermission(std::move(requestPermission)),
      m_log(AppLogger::tag(QStringLiteral("ImagePickerCubit"))) {}

ImagePickerCubit::~ImagePickerCubit() = default;

bool ImagePickerCubit::isPicking() const {
    return state().is<ImagePickerPicking>();
}

void ImagePickerCubit::reset() {
    m_log->d(QStringLiteral("reset"));
    safeEmit(ImagePickerInitial{});
}

QCoro::Task<void> ImagePickerCubit::pickImage(bool isFirstTime) {
    // Asking for the permission may wait too: a second tap meanwhile must not open a second picker.
    if (isPicking() || m_permissionPending) {
        co_return;
    }
    m_log->d(QStringLiteral("pickImage"), Json{{"isFirstTime", isFirstTime}});
    const QPointer<CubitBase> guard(this);
    const std::shared_ptr<RequestPermission> requestPermission = m_requestPermission;
    const std::shared_ptr<PickImages> pickImages = m_pickImages;
    const std::shared_ptr<TaggedLogger> log = m_log;

    const AppPermissionType type = AppPermissionType::photoLibrary;
    // The state still shows the previous outcome while the permission is being asked for, so
    // isPicking() can't cover this stretch and the flag does.
    m_permissionPending = true;
    auto asking = requestPermission->call(RequestPermissionParams{type});
    const AppPermissionStatus status = co_await std::move(asking);
    // Tested before the flag is cleared, because writing a member of a destroyed cubit is
    // undefined behaviour.
    if (guard.isNull()) {
        co_return;
    }
    // Cleared for a grant and a refusal alike, so a later tap can ask again. No wait lies between
    // here and the picking state, which takes over the blocking of second calls.
    m_permissionPending = false;
    if (status != AppPermissionStatus::granted) {
        const Json data{{"permissionType", appPermissionTypeName(type)}};
        if (isPermanentRefusal(status)) {
            log->d(QStringLiteral("permissionPermanentlyDenied"), data);
            safeEmit(ImagePickerPermissionPermanentlyDenied{type});
        } else {
            log->d(QStringLiteral("permissionDenied"), data);
            safeEmit(ImagePickerPermissionDenied{type});
        }
        co_return;
    }

    safeEmit(ImagePickerPicking{});
    auto picking = pickImages->call(PickImagesParams{PictureSource::gallery});
    const FailureOr<QStringList> result = co_await std::move(picking);
    if (guard.isNull()) {
        co_return;
    }
    if (result.isLeft()) {
        safeEmit(ImagePickerError{result.left().errorMessage()});
    } else if (result.right().isEmpty()) {
        // An empty success means the user cancelled, so the picked states emitted below hold at
        // least one file.
        safeEmit(ImagePickerCanceled{});
    } else if (isFirstTime) {
        safeEmit(ImagePickerPicked{result.right()});
    } else {
        safeEmit(ImagePickerPickedAgain{result.right()});
    }
}

QCoro::Task<FailureOr<QStringList>> ImagePickerCubit::saveTempFilesToPermanentStorage() {
    // The paths live only in the state. Once a save has emitted its saved or error state they are
    // gone from it, so another call then answers an empty success, and a failed save needs a new
    // pick.
    const QStringList picked = state().pickedFiles();
    if (picked.isEmpty()) {
        co_return Right(QStringList());
    }
    m_log->d(QStringLiteral("saveTempFilesToPermanentStorage"), Json{{"fileCount", picked.size()}});
    const QPointer<CubitBase> guard(this);
    const std::shared_ptr<SaveImages> saveImages = m_saveImages;
    const std::shared_ptr<TaggedLogger> log = m_log;
    auto saving = saveImages->call(SaveImagesParams{picked});
    const FailureOr<QStringList> result = co_await std::move(saving);
    if (result.isLeft()) {
        const QString message = result.left().errorMessage();
        log->e(QStringLiteral("saveTempFilesToPermanentStorage failed: ") + message);
        // The failure is logged and returned even when the cubit is gone; only the state change is
        // skipped.
        if (!guard.isNull()) {
            safeEmit(ImagePickerError{message});
        }
        co_return result;
    }
    if (!guard.isNull()) {
        safeEmit(ImagePickerSaved{result.right()});
    }
    co_return result;
}

QCoro::Task<void> ImagePickerCubit::deletePermanentFiles(QStringList files) {
    // Nothing to delete leaves the state as it is, without a deleted state.
    if (files.isEmpty()) {
        co_return;
    }
    m_log->d(QStringLiteral("deletePermanentFiles"), Json{{"fileCount", files.size()}});
    const QPointer<CubitBase> guard(this);
    const std::shared_ptr<DeleteImages> deleteImages = m_deleteImages;
    const std::shared_ptr<TaggedLogger> log = m_log;
    // The list is moved away here, which is why its size is logged earlier.
    auto deleting = deleteImages->call(DeleteImagesParams{std::move(files)});
    const FailureOr<Unit> result = co_await std::move(deleting);
    if (result.isLeft()) {
        const QString message = result.left().errorMessage();
        log->e(QStringLiteral("deletePermanentFiles failed: ") + message);
        if (!guard.isNull()) {
            safeEmit(ImagePickerError{message});
        }
        co_return;
    }
    if (!guard.isNull()) {
        // This replaces a picked state as well, so picked files must be saved before stored ones
        // are deleted.
        safeEmit(ImagePickerDeleted{});
    }
}

QCoro::Task<void> ImagePickerCubit::navigateToAppSettings() {
    // No guard is needed: after the wait no member is touched and nothing is emitted.
    const std::shared_ptr<OpenAppSettings> openAppSettings = m_openAppSettings;
    auto opening = openAppSettings->call();
    co_await std::move(opening);
}

} // namespace tovrin
