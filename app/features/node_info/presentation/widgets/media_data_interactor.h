#pragma once

#include "core/presentation/image_viewer/image_viewer.h"

#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace tovrin {

class InfoActionsService;
class MediaImagePickerInteractor;

// The photo flows of the nameplate tab: adding photos (saved as one media item named with the
// translation of "photos") and showing them in the full-window viewer.
class MediaDataInteractor {
public:
    MediaDataInteractor(std::shared_ptr<InfoActionsService> service,
                        std::shared_ptr<MediaImagePickerInteractor> pickerInteractor);

    void onAddMediaData(QWidget* context) const;
    // The viewer over the context's window; without a delete callback it offers no delete. Answers the
    // viewer (null without a window).
    ImageViewer* showImageViewer(QWidget* context, QStringList photoPaths, int startIndex,
                                 ImageViewer::DeleteCallback onDelete, ImageViewer::ShareCallback onDownload) const;

    const std::shared_ptr<InfoActionsService>& service() const { return m_service; }
    const std::shared_ptr<MediaImagePickerInteractor>& pickerInteractor() const { return m_pickerInteractor; }

private:
    std::shared_ptr<InfoActionsService> m_service;
    std::shared_ptr<MediaImagePickerInteractor> m_pickerInteractor;
};

} // namespace tovrin
