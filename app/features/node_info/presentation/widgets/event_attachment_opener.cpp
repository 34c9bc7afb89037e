/*
 * Opens a stored attachment with the desktop's default application and falls back to saving a
 * copy. The stored path is first resolved and must lie inside the storage folder and name an
 * existing file; an executable file also needs the user's consent. If the desktop does not open
 * the file, the user is offered a copy, which goes through a save dialog and an atomic write. The
 * steps are coroutines that wait for dialogs, so the widget they started from may be gone after
 * each wait and is tracked by a guarded pointer.
 */
#include "features/node_info/presentation/widgets/event_attachment_opener.h"

#include "core/infrastructure/desktop/desktop_services.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/delete_button.h"
#include "core/presentation/widgets/dialogs/confirmation_dialog_content.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/atomic_file.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/event_file_open_guard.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <optional>

namespace tovrin {

namespace {

// The dialog answers a local path; a "file:" URL is taken as its local path. Any other place cannot be
// written here.
std::optional<QString> localSaveDestination(const QString& chosen) {
    if (chosen.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        const QString local = QUrl(chosen).toLocalFile();
        // A URL that yields no local path is treated like a place that is not local.
        return local.isEmpty() ? std::nullopt : std::optional<QString>(local);
    }
    if (chosen.contains(QStringLiteral("://"))) {
        return std::nullopt;
    }
    return chosen;
}

// Copies a file piece by piece into a temporary file beside the destination, renamed over it only once
// complete: the destination is the old file or the whole copy, never a torn one. `reason` says what
// failed (a full disk, a folder that cannot be written).
bool copyFileAtomically(const QString& source, const QString& destination, QString* reason) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *reason = in.errorString();
        return false;
    }
    // Opened only after the source, so an unreadable source never touches the destination folder.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly)) {
        *reason = out.errorString();
        return false;
    }
    // Pieces of 1 MiB keep memory use independent of the file size: a file of 2.5 MiB is copied as
    // 1, 1 and 0.5.
    constexpr qint64 kChunk = 1 << 20;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kChunk);
        // An empty piece alone is no failure; it counts as one only when the file also reports an
        // error.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            *reason = in.errorString();
            // Discards the temporary file, so the destination keeps its old content.
            out.cancelWriting();
            return false;
        }
        // A short write, as on a full disk, is a failure too.
        if (out.write(chunk) != chunk.size()) {
            *reason = out.errorString();
            out.cancelWriting();
            return false;
        }
    }
    // The destination is replaced only by this commit, which can still fail and then fills in the
    // reason.
    return commitSaveFile(out, reason);
}

} // namespace

// Asks a yes-or-no question and finishes with true only if the confirm button was chosen. The
// texts are taken by value because the coroutine still owns its parameters after a suspension,
// while references could dangle.
QCoro::Task<bool> EventAttachmentOpener::confirm(QWidget* context, QString name, QString title, QString text,
                                                 QString confirmLabel, bool destructive, QString cancelLabel) {
    InkButton* confirmButton = nullptr;
    // A destructive question uses the delete button, and confirmLabel is then not read.
    if (destructive) {
        confirmButton = new DeleteButton({});
    } else {
        confirmButton = new InkButton(confirmLabel, {});
    }
    confirmButton->setObjectName(name + QStringLiteral("Confirm"));
    confirmButton->setAccessibleName(confirmButton->label());
    // The action is set after construction because it needs the button's own pointer to find the
    // route to close.
    confirmButton->setOnTap([confirmButton] { RouteCloser::closeCurrentRoute(confirmButton, QDialog::Accepted); });
    auto* cancel = new CancelButton();
    cancel->setObjectName(name + QStringLiteral("Cancel"));
    // An empty cancelLabel leaves the cancel button's default wording.
    if (!cancelLabel.isEmpty()) {
        cancel->setLabel(cancelLabel);
        cancel->setAccessibleName(cancelLabel);
    }
    QDialog* dialog =
        DialogOpener::openDialog(context, confirmButton, cancel, new ConfirmationDialogContent(name, title, text));
    if (dialog != nullptr) {
        // The keyboard starts on the answer that loses nothing, with its focus ring showing.
        cancel->setFocus(Qt::TabFocusReason);
    }
    auto answering = DialogOpener::result(dialog);
    const int answer = co_await std::move(answering);
    // Any result other than Accepted, such as closing the dialog with Escape, counts as no.
    co_return answer == QDialog::Accepted;
}

QCoro::Task<void> EventAttachmentOpener::openFile(QWidget* context, std::shared_ptr<ImageStorageService> storage,
                                                  std::shared_ptr<DesktopServices> desktop, QString storedPath,
                                                  QString name, std::shared_ptr<TaggedLogger> log) {
    // Becomes null when the widget is destroyed, so it is tested after a wait before the widget is
    // used again. The two early toasts can use context directly, as nothing has been awaited by
    // then.
    const QPointer<QWidget> guard(context);
    // Without storage the path stays empty, and the next test stops on the missing storage before
    // dereferencing it.
    const QString path = storage ? storage->resolveStoredPath(storedPath) : QString();
    if (!storage || !isAttachmentFileInsideStorage(*storage, path)) {
        log->w(QStringLiteral("File outside the storage folder not opened"), Json{{"storedPath", storedPath}});
        AppToast::show(context, tovrin::tr(QStringLiteral("fileNotAvailableText")),
                       tovrin::tr(QStringLiteral("fileNotAvailable")), ToastType::error);
        co_return;
    }
    // A folder at this path fails the test as well as a missing file.
    if (!QFileInfo(path).isFile()) {
        log->w(QStringLiteral("Attachment file missing"), Json{{"storedPath", storedPath}});
        AppToast::show(context, tovrin::tr(QStringLiteral("fileNotAvailableText")),
                       tovrin::tr(QStringLiteral("fileNotAvailable")), ToastType::error);
        co_return;
    }
    if (isExecutableAttachmentFile(path)) {
        // Opening a program or a script runs it: the user says so first.
        auto asking =
            confirm(context, QStringLiteral("openExecutableFile"), tovrin::tr(QStringLiteral("openExecutableFile")),
                    tovrin::tr(QStringLiteral("openExecutableFileText"), {{QStringLiteral("name"), name}}),
                    tovrin::tr(QStringLiteral("openAnyway")), false);
        const bool confirmed = co_await std::move(asking);
        if (!confirmed || guard.isNull()) {
            co_return;
        }
    }
    if (!desktop) {
        co_return;
    }
    if (desktop->openWithDefaultApplication(path)) {
        co_return;
    }
    // Logged before the widget is tested, so the failure is recorded even if the view has closed.
    log->w(QStringLiteral("The desktop did not open the file"), Json{{"storedPath", storedPath}});
    if (guard.isNull()) {
        co_return;
    }
    // No program for it here: say so, and offer the file where the user can take it elsewhere.
    auto asking = confirm(guard.data(), QStringLiteral("noApplicationForFile"),
                          tovrin::tr(QStringLiteral("noApplicationForFile")),
                          tovrin::tr(QStringLiteral("noApplicationForFileText"), {{QStringLiteral("name"), name}}),
                          tovrin::tr(QStringLiteral("saveACopy")), false, tovrin::tr(QStringLiteral("close")));
    const bool saveCopy = co_await std::move(asking);
    // Declining ends the flow without a further message.
    if (!saveCopy || guard.isNull()) {
        co_return;
    }
    auto saving = saveCopyOf(guard.data(), desktop, path, name, log);
    co_await std::move(saving);
}

QCoro::Task<void> EventAttachmentOpener::saveCopyOf(QWidget* context, std::shared_ptr<DesktopServices> desktop,
                                                    QString path, QString name, std::shared_ptr<TaggedLogger> log) {
    // Needs its own guard, since the save dialog is another wait during which the widget can go
    // away.
    const QPointer<QWidget> guard(context);
    auto picking = desktop->pickSaveLocation(tovrin::tr(QStringLiteral("saveACopyTitle")), name, {});
    const std::optional<QString> chosen = co_await std::move(picking);
    // No choice means the user backed out, which is neither logged nor reported as an error.
    if (!chosen) {
        co_return;
    }
    const std::optional<QString> destination = localSaveDestination(*chosen);
    QString reason;
    // The copy is made before the widget is tested: a user who has picked a place gets the file
    // even if the view has closed, and only the toast is dropped. The && keeps an absent
    // destination from being dereferenced.
    const bool copied = destination.has_value() && copyFileAtomically(path, *destination, &reason);
    if (!destination) {
        reason = tovrin::tr(QStringLiteral("saveACopyNotLocal"));
    }
    if (!copied) {
        // With no local destination, the log holds the place as it was chosen.
        log->e(QStringLiteral("Saving a copy of the attachment failed"),
               Json{{"destination", destination.value_or(*chosen)}, {"reason", reason}});
    }
    if (guard.isNull()) {
        co_return;
    }
    if (copied) {
        AppToast::show(guard, tovrin::tr(QStringLiteral("copySavedText"), {{QStringLiteral("path"), *destination}}),
                       tovrin::tr(QStringLiteral("copySaved")), ToastType::success);
    } else {
        AppToast::show(guard, reason, tovrin::tr(QStringLiteral("copyNotSaved")), ToastType::error);
    }
}

} // namespace tovrin
