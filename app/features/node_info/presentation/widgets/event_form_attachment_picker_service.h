#pragma once

#include "core/presentation/bottom_sheet/bottom_sheet.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QWidget;

namespace tovrin {

class DesktopServices;
class EventFormCubit;
class IdGenerator;
class ImagePickerCubit;
class ImageStorageService;
class PendingAttachment;
class TaggedLogger;
class WallClock;

// Picks the photos and files of the event form and copies them into the storage folder at once: each
// pick shows loading entries in the form until its copies are stored. Limits are checked when a pick's
// result arrives: a pick over the free slots keeps the first ones; one that would pass the total size
// adds nothing.
class EventFormAttachmentPickerService : public std::enable_shared_from_this<EventFormAttachmentPickerService> {
public:
    // Copies a file into the attachments folder under the id, answering the copy's path; throws on failure.
    using CopyToStorage = std::function<QCoro::Task<QString>(QString sourcePath, QString id)>;
    // A file's length in bytes; -1 when it cannot be read.
    using FileSize = std::function<qint64(const QString& path)>;
    // Deletes the stored copies (stored paths) that no row names.
    using ReleaseStoredFiles = std::function<void(const QStringList& storedPaths)>;

    struct Dependencies {
        std::shared_ptr<ImageStorageService> storage;
        std::shared_ptr<IdGenerator> ids;
        // Its file-open dialog picks the files.
        std::shared_ptr<DesktopServices> desktop;
        std::shared_ptr<const WallClock> wallClock;
        // Empty: the storage's copyFileToPermanentStorage.
        CopyToStorage copy;
        // Empty: the file system's length.
        FileSize fileSize;
        // Frees the copies a pick made that no entry of the form holds (the form was left or the entry
        // removed while they were made, or more were saved than slots were free). Empty: they stay for
        // the start-up sweep.
        ReleaseStoredFiles releaseFiles;
    };

    // Made shared: the picks' continuations keep it alive.
    explicit EventFormAttachmentPickerService(Dependencies dependencies);

    // The photo source sheet over the context's window, following the picker while it is open; the photos
    // it picks become pending photos of the form. Completes once the sheet is shown (or refused).
    QCoro::Task<void> pickPhoto(QWidget* context, std::shared_ptr<EventFormCubit> formCubit,
                                std::shared_ptr<ImagePickerCubit> imagePickerCubit);
    // The file-open dialog for any number of files of any type; the chosen ones become pending files of
    // the form, each copied in turn. Completes once every copy ended.
    QCoro::Task<void> pickFile(QWidget* context, std::shared_ptr<EventFormCubit> formCubit);

    // The sheet of the running photo pick, or null.
    BottomSheet* photoSheet() const { return m_photoSheet; }

private:
    void onPickerState(QPointer<BottomSheet> sheet, QPointer<QWidget> context,
                       std::shared_ptr<EventFormCubit> formCubit, std::shared_ptr<ImagePickerCubit> imagePickerCubit);
    QCoro::Task<void> storePickedPhotos(QPointer<QWidget> context, std::shared_ptr<EventFormCubit> formCubit,
                                        std::shared_ptr<ImagePickerCubit> imagePickerCubit,
                                        QList<PendingAttachment> loading, int remaining);
    QList<qint64> resolveSizes(const QStringList& files) const;
    QCoro::Task<bool> savePickedFile(std::shared_ptr<EventFormCubit> formCubit, QString file, qint64 size);
    static void removePendingFile(EventFormCubit& formCubit, const PendingAttachment& entry);
    static void showAttachmentLimitToast(QWidget* context);
    static void showTotalSizeLimitToast(QWidget* context);

    Dependencies m_dependencies;
    std::shared_ptr<TaggedLogger> m_log;
    QPointer<BottomSheet> m_photoSheet;
    // Set while a picked batch is being handled, so that the picker's later states start nothing again.
    bool m_handlingPick = false;
};

} // namespace tovrin
