#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The platform's image picker: the paths of the picked images, or nothing when the user cancels.
class ImagePicker {
public:
    virtual ~ImagePicker() = default;

    // One photo taken with the camera, scaled down to fit the maximum size and stored at the quality
    // (0 to 100).
    virtual QCoro::Task<std::optional<QString>> pickImageFromCamera(int maxWidth, int maxHeight, int quality) = 0;
    // Any number of images from the user's files, in the order the picker gives them.
    virtual QCoro::Task<QStringList> pickMultiImage() = 0;
};

} // namespace tovrin
