/*
 * Takes photos from the gallery button to a stored media item. A tap starts openGallery(), but
 * picked files come back through the picker's stateChanged signal: onPickerState() checks their
 * size and storePicked() copies them and runs the caller's action. openGallery() itself follows up
 * on permission refusals alone. The picker is shared through the service, so it is reset before a
 * new sheet listens to it. Work that crosses a co_await holds its own copies and checks its
 * widgets again afterwards.
 */
#include "features/node_info/presentation/widgets/media_image_picker_interactor.h"

#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/image_picker/presentation/state/image_picker_cubit.h"
#include "features/node_info/presentation/state/info_actions_service.h"
#include "features/node_info/presentation/state/media_data_cubit.h"
#include "features/node_info/presentation/widgets/photo_source_bottom_sheet_component.h"
#include "features/permission/presentation/widgets/go_to_settings_button_widget.h"
#include "features/permission/presentation/widgets/permission_denied_dialog_content.h"
#include "features/permission/presentation/widgets/permission_settings_dialog_content.h"

#include <QDialog>
#include <QFileInfo>

namespace tovrin {

namespace {

// A sheet that is gone, or on its way out, no longer follows the picker.
bool isSheetOpen(const QPointer<BottomSheet>& sheet) {
    // A closing sheet still exists while it goes away, so the null check alone would let it react
    // to the picker.
    return !sheet.isNull() && !sheet->isClosing();
}

} // namespace

MediaImagePickerInteractor::MediaImagePickerInteractor(std::shared_ptr<InfoActionsService> service)
    : m_service(std::move(service)) {}

BottomSheet* MediaImagePickerInteractor::showPhotoSourceSheet(QWidget* context, SavedAction onSaved) const {
    const std::shared_ptr<ImagePickerCubit> picker = m_service->imagePickerCubit();
    // Done before the listener is connected, so the new sheet does not react to this reset or to
    // files picked for an earlier one.
    picker->reset();
    // The sheet is made after the gallery action: the action finds its context through this.
    auto contentHolder = std::make_shared<QPointer<QWidget>>();
    const MediaImagePickerInteractor self = *this;
    auto* content = new PhotoSourceBottomSheetComponent(
        [self, contentHolder] { detach(self.openGallery(*contentHolder), QStringLiteral("openGallery")); }, picker);
    *contentHolder = content;
    BottomSheet* sheet = BottomSheetService::openCustomBottomSheet(context, content);
    if (sheet == nullptr) {
        return nullptr;
    }
    const QPointer<BottomSheet> guard(sheet);
    // The listener goes with the sheet.
    QObject::connect(picker.get(), &CubitBase::stateChanged, sheet,
                     [self, guard, onSaved = std::move(onSaved)] { self.onPickerState(guard, onSaved); });
    return sheet;
}

void MediaImagePickerInteractor::onPickerState(const QPointer<BottomSheet>& sheet, const SavedAction& onSaved) const {
    if (!isSheetOpen(sheet)) {
        return;
    }
    const std::shared_ptr<ImagePickerCubit> picker = m_service->imagePickerCubit();
    const ImagePickerState& state = picker->state();
    if (state.is<ImagePickerPicked>() || state.is<ImagePickerPickedAgain>()) {
        // Added up over the whole selection, because the limit applies to the total: three files
        // of 10 MB are checked as 30 MB. QFileInfo gives 0 for a file that does not exist.
        qint64 pickedBytes = 0;
        for (const QString& file : state.pickedFiles()) {
            pickedBytes += QFileInfo(file).size();
        }
        if (m_service->mediaDataCubit()->wouldExceedSizeLimit(pickedBytes)) {
            // Shown before dismissing, as the sheet serves as the toast's context.
            showTotalSizeLimitToast(sheet);
            sheet->dismiss();
            return;
        }
        detach(storePicked(picker, sheet, onSaved), QStringLiteral("saveTempFilesToPermanentStorage"));
    }
}

QCoro::Task<void> MediaImagePickerInteractor::storePicked(std::shared_ptr<ImagePickerCubit> picker,
                                                          QPointer<BottomSheet> sheet, SavedAction onSaved) {
    // Static, with parameters taken by value: they live in the coroutine's frame, so the picker
    // and the action last through the waits even if the sheet and its listener go.
    auto saving = picker->saveTempFilesToPermanentStorage();
    const FailureOr<QStringList> saved = co_await std::move(saving);
    // A failure shows in the sheet, which stays open.
    if (saved.isLeft() || saved.right().isEmpty()) {
        co_return;
    }
    // Checked after the wait, since the user can close the sheet while the files are being copied.
    if (!isSheetOpen(sheet) || !onSaved) {
        // Closed while copying: no media item will name the copies, so they go now.
        auto releasing = picker->deletePermanentFiles(saved.right());
        co_await std::move(releasing);
        co_return;
    }
    // From here the copies belong to the action. The sheet goes first, so it does not stay up
    // while the item is added.
    sheet->dismiss();
    auto adding = onSaved(saved.right());
    co_await std::move(adding);
}

QCoro::Task<void> MediaImagePickerInteractor::openGallery(QPointer<QWidget> context) const {
    const std::shared_ptr<ImagePickerCubit> picker = m_service->imagePickerCubit();
    // Copied before the first wait: the tap handler that owns this object can be destroyed with
    // the sheet while the gallery is open.
    const MediaImagePickerInteractor self = *this;
    auto picking = picker->pickImage(true);
    co_await std::move(picking);
    if (!context.isNull()) {
        self.handlePermissionState(context);
    }
}

void MediaImagePickerInteractor::handlePermissionState(QWidget* context) const {
    const ImagePickerState& state = m_service->imagePickerCubit()->state();
    // Both refusals lead to the same buttons and differ in the content shown. Other states, a
    // successful pick among them, open no dialog here.
    if (const auto* denied = state.as<ImagePickerPermissionDenied>()) {
        showPermissionDialog(context, new PermissionDeniedDialogContent(denied->permissionType));
    } else if (const auto* refused = state.as<ImagePickerPermissionPermanentlyDenied>()) {
        showPermissionDialog(context, new PermissionSettingsDialogContent(refused->permissionType));
    }
}

void MediaImagePickerInteractor::showPermissionDialog(QWidget* context, QWidget* content) const {
    const std::shared_ptr<ImagePickerCubit> picker = m_service->imagePickerCubit();
    auto* settings = new GoToSettingsButtonWidget({});
    // Set after construction because the handler needs the button itself to find the dialog it
    // closes.
    settings->setOnTap([settings, picker] {
        detach(picker->navigateToAppSettings(), QStringLiteral("navigateToAppSettings"));
        RouteCloser::closeCurrentRoute(settings, QDialog::Accepted);
    });
    DialogOpener::openDialog(context, settings, new CancelButton(), content);
}

void MediaImagePickerInteractor::showTotalSizeLimitToast(QWidget* context) {
    // The 200 is fixed text for the message. The check is made by the media data cubit, so a
    // changed limit has to be changed here as well.
    AppToast::show(
        context, tovrin::tr(QStringLiteral("maxTotalSizePerEvent"), {{QStringLiteral("size"), QStringLiteral("200")}}),
        tovrin::tr(QStringLiteral("totalSizeLimitExceeded")), ToastType::error);
}

} // namespace tovrin
