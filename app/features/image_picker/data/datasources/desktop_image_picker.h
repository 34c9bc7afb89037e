#pragma once

#include "core/infrastructure/desktop/desktop_services.h"
#include "features/image_picker/data/datasources/image_picker.h"

#include <memory>

namespace tovrin {

// The image picker of a desktop: the gallery is an open dialog over the user's files, offering the
// formats ImageValidator accepts. A desktop has no camera to take a photo with, so a camera pick
// answers as cancelled.
class DesktopImagePicker final : public ImagePicker {
public:
    explicit DesktopImagePicker(std::shared_ptr<DesktopServices> desktop);

    QCoro::Task<std::optional<QString>> pickImageFromCamera(int maxWidth, int maxHeight, int quality) override;
    QCoro::Task<QStringList> pickMultiImage() override;

    // The dialog's one type entry: the extensions ImageValidator accepts.
    static FileTypeFilter galleryFilter();

private:
    std::shared_ptr<DesktopServices> m_desktop;
};

} // namespace tovrin
