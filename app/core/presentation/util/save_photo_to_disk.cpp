/*
 * Copies a photo file to a place the user picks. The coroutine first reads the whole source into
 * memory, then awaits the save dialog, turns the answer into a local path and writes the bytes
 * through a temporary file. Steps that fail after the pick throw into one catch block, which logs
 * the error and shows a toast. The shorter overload looks up the desktop service and awaits the
 * longer one.
 */
#include "core/presentation/util/save_photo_to_disk.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/toast/app_toast.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/atomic_file.h"
#include "core/util/json.h"
#include "core/util/translations.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace tovrin {

namespace {

std::shared_ptr<TaggedLogger> log() {
    return AppLogger::tag(QStringLiteral("PhotoSaveToDisk"));
}

// The dialog answers a local path; a "file:" URL is taken as its local path. Any other location
// cannot be written here.
std::optional<QString> localDestination(const QString& chosen) {
    if (chosen.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        const QString local = QUrl(chosen).toLocalFile();
        return local.isEmpty() ? std::nullopt : std::optional<QString>(local);
    }
    // Turns down URLs of other schemes. A drive path such as "C:/a.jpg" holds only ":/" and passes
    // through unchanged.
    if (chosen.contains(QStringLiteral("://"))) {
        return std::nullopt;
    }
    return chosen;
}

// Temporary file next to the destination, then a rename: the destination is either the old file
// or the complete copy, never a torn one.
void writeAtomically(const QString& destination, const QByteArray& bytes) {
    QSaveFile file(destination);
    if (!file.open(QIODevice::WriteOnly)) {
        throw TovrinException(QStringLiteral("cannot open %1 for writing: %2").arg(destination, file.errorString()));
    }
    // A failed write answers -1 and a short one fewer bytes, so one comparison catches both. The
    // error text is taken before the file is cancelled.
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw TovrinException(QStringLiteral("cannot write %1: %2").arg(destination, reason));
    }
    QString reason;
    if (!commitSaveFile(file, &reason)) {
        throw TovrinException(QStringLiteral("cannot save %1: %2").arg(destination, reason));
    }
}

} // namespace

QCoro::Task<void> savePhotoToDisk(QString path, QWidget* context, DesktopServices& desktop, QString suggestedName) {
    // The widget may be destroyed while the dialog is awaited, so after that point it is reached
    // only through this guarded pointer.
    const QPointer<QWidget> view(context);
    if (!QFileInfo(path).isFile()) {
        log()->w(QStringLiteral("Source file does not exist"), Json{{"path", path}});
        co_return;
    }
    // Read before the dialog opens, so the copy does not depend on the source still being there
    // when the user answers. If it cannot be opened, bytes stays empty and the error is raised
    // only after a place is picked; a zero-length photo still counts as read.
    QFile source(path);
    std::optional<QByteArray> bytes;
    if (source.open(QIODevice::ReadOnly)) {
        bytes = source.readAll();
        source.close();
    }

    const QString title = tr(QStringLiteral("imageViewer.saveDialogTitle"));
    if (suggestedName.isEmpty()) {
        suggestedName = QFileInfo(path).fileName();
    }
    auto picking = desktop.pickSaveLocation(title, suggestedName, {});
    const std::optional<QString> chosen = co_await std::move(picking);
    // Without a chosen location the task ends quietly, with no log entry and no toast.
    if (!chosen) {
        co_return;
    }

    const std::optional<QString> destination = localDestination(*chosen);
    try {
        if (!bytes) {
            throw TovrinException(QStringLiteral("cannot read %1").arg(path));
        }
        if (!destination) {
            throw TovrinException(QStringLiteral("cannot write to %1").arg(*chosen));
        }
        writeAtomically(*destination, *bytes);
    } catch (const std::exception& error) {
        log()->e(QStringLiteral("Failed to copy photo to picked path"),
                 Json{{"destPath", destination.value_or(*chosen)}}, LogError(error));
        if (view) {
            AppToast::show(view, QString::fromStdString(error.what()),
                           tr(QStringLiteral("imageViewer.saveFailedTitle")), ToastType::error);
        }
        co_return;
    }

    // Only reached after a completed write, so destination holds a value here.
    if (view) {
        AppToast::show(view,
                       tr(QStringLiteral("imageViewer.saveToastSubtitle"), {{QStringLiteral("path"), *destination}}),
                       tr(QStringLiteral("imageViewer.saveToastTitle")), ToastType::success);
    }
}

QCoro::Task<void> savePhotoToDisk(QString path, QWidget* context, QString suggestedName) {
    // The shared pointer lives in this coroutine's frame until the inner task ends, which keeps
    // the service alive behind the reference passed on.
    const std::shared_ptr<DesktopServices> desktop = sl().get<DesktopServices>();
    auto saving = savePhotoToDisk(std::move(path), context, *desktop, std::move(suggestedName));
    co_await std::move(saving);
}

} // namespace tovrin
