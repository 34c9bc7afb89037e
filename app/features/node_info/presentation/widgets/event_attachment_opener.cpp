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
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/event_file_open_guard.h"

#include <QDialog>
#include <QPointer>

namespace tovrin {

QCoro::Task<bool> EventAttachmentOpener::confirm(QWidget* context, QString name, QString title, QString text,
                                                 QString confirmLabel, bool destructive, QString cancelLabel) {
    InkButton* confirmButton = nullptr;
    if (destructive) {
        confirmButton = new DeleteButton({});
    } else {
        confirmButton = new InkButton(confirmLabel, {});
    }
    confirmButton->setObjectName(name + QStringLiteral("Confirm"));
    confirmButton->setAccessibleName(confirmButton->text());
    confirmButton->setOnTap([confirmButton] { RouteCloser::closeCurrentRoute(confirmButton, QDialog::Accepted); });
    auto* cancel = new CancelButton();
    cancel->setObjectName(name + QStringLiteral("Cancel"));
    if (!cancelLabel.isEmpty()) {
        cancel->setLabel(cancelLabel);
        cancel->setAccessibleName(cancelLabel);
    }
    QDialog* dialog =
        DialogOpener::openDialog(context, confirmButton, cancel, new ConfirmationDialogContent(name, title, text));
    auto answering = DialogOpener::result(dialog);
    const int answer = co_await std::move(answering);
    co_return answer == QDialog::Accepted;
}

QCoro::Task<void> EventAttachmentOpener::openFile(QWidget* context, std::shared_ptr<ImageStorageService> storage,
                                                  std::shared_ptr<DesktopServices> desktop, QString storedPath,
                                                  QString name, std::shared_ptr<TaggedLogger> log) {
    const QPointer<QWidget> guard(context);
    const QString path = storage ? storage->resolveStoredPath(storedPath) : QString();
    if (!storage || !isAttachmentFileInsideStorage(*storage, path)) {
        log->w(QStringLiteral("File outside the storage folder not opened"), Json{{"storedPath", storedPath}});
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
    if (desktop && !desktop->openWithDefaultApplication(path)) {
        log->w(QStringLiteral("The desktop did not open the file"), Json{{"storedPath", storedPath}});
    }
}

} // namespace tovrin
