/*
 * Lets the user pick images through the desktop's open dialog, limited to the validator's
 * extensions. A camera request completes at once with no value.
 */
#include "features/image_picker/data/datasources/desktop_image_picker.h"

#include "core/util/translations.h"
#include "features/image_picker/data/validators/image_validator.h"

namespace tovrin {

DesktopImagePicker::DesktopImagePicker(std::shared_ptr<DesktopServices> desktop) : m_desktop(std::move(desktop)) {}

FileTypeFilter DesktopImagePicker::galleryFilter() {
    QStringList extensions;
    for (const QString& extension : ImageValidator::acceptedExtensions()) {
        // Drops the leading dot, so ".jpg" is listed as "jpg".
        extensions << extension.mid(1);
    }
    return FileTypeFilter{tr(QStringLiteral("photos")), extensions};
}

QCoro::Task<std::optional<QString>> DesktopImagePicker::pickImageFromCamera(int maxWidth, int maxHeight, int quality) {
    Q_UNUSED(maxWidth);
    Q_UNUSED(maxHeight);
    Q_UNUSED(quality);
    co_return std::nullopt;
}

QCoro::Task<QStringList> DesktopImagePicker::pickMultiImage() {
    // The local copy keeps the services alive while the dialog is open, even if this picker is
    // destroyed meanwhile.
    std::shared_ptr<DesktopServices> desktop = m_desktop;
    auto picking = desktop->pickImages(tr(QStringLiteral("addFromGallery")), {galleryFilter()});
    co_return co_await std::move(picking);
}

} // namespace tovrin
