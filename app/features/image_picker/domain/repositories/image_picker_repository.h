#pragma once

#include "core/error/handling/failures.h"
#include "features/image_picker/domain/entities/picture_source.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Picking photos and keeping copies of them. Never throws: errors come back as failures.
class ImagePickerRepository {
public:
    virtual ~ImagePickerRepository() = default;

    // The picked files, all valid; empty when the user cancelled. A file that fails validation ends
    // the pick with an ImageValidationFailure carrying the validator's message.
    virtual QCoro::Task<FailureOr<QStringList>> pickImages(PictureSource source) = 0;
    // The copies in the images folder, in the order of the files.
    virtual QCoro::Task<FailureOr<QStringList>> saveImages(QStringList files) = 0;
    virtual QCoro::Task<FailureOr<Unit>> deleteImages(QStringList files) = 0;
};

} // namespace tovrin
