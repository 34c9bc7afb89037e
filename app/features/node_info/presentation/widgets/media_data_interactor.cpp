/*
 * Links the photo picker to the service that stores media items, and opens the image viewer.
 * Adding hands the picker a callback that runs once the photos have been copied, and the callback
 * returns the service's task so that the picker can await it.
 */
#include "features/node_info/presentation/widgets/media_data_interactor.h"

#include "core/util/translations.h"
#include "features/node_info/presentation/state/info_actions_service.h"
#include "features/node_info/presentation/widgets/media_image_picker_interactor.h"

namespace tovrin {

MediaDataInteractor::MediaDataInteractor(std::shared_ptr<InfoActionsService> service,
                                         std::shared_ptr<MediaImagePickerInteractor> pickerInteractor)
    : m_service(std::move(service)), m_pickerInteractor(std::move(pickerInteractor)) {}

void MediaDataInteractor::onAddMediaData(QWidget* context) const {
    // The callback captures this pointer and not the interactor, so it still works if the
    // interactor is gone by the time the copies are ready.
    const std::shared_ptr<InfoActionsService> service = m_service;
    m_pickerInteractor->showPhotoSourceSheet(context, [service](QStringList savedFiles) -> QCoro::Task<void> {
        // The media item keeps the name in the language of the one who added it.
        return service->addMediaData(tovrin::tr(QStringLiteral("photos")), std::move(savedFiles));
    });
}

ImageViewer* MediaDataInteractor::showImageViewer(QWidget* context, QStringList photoPaths, int startIndex,
                                                  ImageViewer::DeleteCallback onDelete,
                                                  ImageViewer::ShareCallback onDownload) const {
    return ImageViewer::open(context, std::move(photoPaths), startIndex, std::move(onDelete), std::move(onDownload));
}

} // namespace tovrin
