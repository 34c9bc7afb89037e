#pragma once

#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Picked images and the copies kept of them, as file paths. Errors are thrown; the repository turns
// them into failures.
class ImagePickerDatasource {
public:
    virtual ~ImagePickerDatasource() = default;

    // The photo taken, or an empty list when the user cancelled.
    virtual QCoro::Task<QStringList> pickTempImageFromCamera() = 0;
    // The picked images in the picker's order; an empty list when the user cancelled.
    virtual QCoro::Task<QStringList> pickTempImagesFromGallery() = 0;
    // Copies each file into the images folder under a new id and answers the copies' absolute paths,
    // in the same order. The sources stay where they are.
    virtual QCoro::Task<QStringList> saveFilesToPermanentStorage(QStringList files) = 0;
    // Deletes the stored files that exist; files already gone are skipped.
    virtual QCoro::Task<void> deleteFilesFromPermanentStorage(QStringList files) = 0;
};

} // namespace tovrin
