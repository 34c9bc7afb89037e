#pragma once

#include <QPointer>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QWidget;

namespace tovrin {

class BottomSheet;
class ImagePickerCubit;
class InfoActionsService;

// Runs the adding of photos: the sheet with the gallery button, the permission dialogs, the size check
// against the node's limit, the copy into the images folder and, once copied, the given action. Copies
// that no action takes (the sheet was closed while they were made) are deleted at once.
class MediaImagePickerInteractor {
public:
    // Given the copies just made in the images folder (absolute paths).
    using SavedAction = std::function<QCoro::Task<void>(QStringList savedFiles)>;

    explicit MediaImagePickerInteractor(std::shared_ptr<InfoActionsService> service);

    // Resets the picker and opens the sheet over the context's window; the sheet follows the picker while
    // it is open. Answers the sheet (null without a window).
    BottomSheet* showPhotoSourceSheet(QWidget* context, SavedAction onSaved) const;

    const std::shared_ptr<InfoActionsService>& service() const { return m_service; }

private:
    void onPickerState(const QPointer<BottomSheet>& sheet, const SavedAction& onSaved) const;
    static QCoro::Task<void> storePicked(std::shared_ptr<ImagePickerCubit> picker, QPointer<BottomSheet> sheet,
                                         SavedAction onSaved);
    QCoro::Task<void> openGallery(QPointer<QWidget> context) const;
    void handlePermissionState(QWidget* context) const;
    void showPermissionDialog(QWidget* context, QWidget* content) const;
    static void showTotalSizeLimitToast(QWidget* context);

    std::shared_ptr<InfoActionsService> m_service;
};

} // namespace tovrin
