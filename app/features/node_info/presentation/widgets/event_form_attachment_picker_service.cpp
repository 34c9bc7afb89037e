/*
 * Adds picked photos and files to an event form and copies them into permanent storage. Both paths
 * first put loading entries into the form, then wait for the copy and swap each entry for one that
 * points at the stored file, or take it out if the copy failed. Photos arrive through a bottom
 * sheet and the picker's state changes, files straight from the desktop's dialog. The user can
 * leave the form or remove an entry during a wait, so the form is looked at again afterwards, and
 * copies that no entry holds go to releaseFiles.
 */
#include "features/node_info/presentation/widgets/event_form_attachment_picker_service.h"

#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/toast/app_toast.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/image_picker/presentation/state/image_picker_cubit.h"
#include "features/node_info/presentation/state/event_form_cubit.h"
#include "features/node_info/presentation/state/pending_attachment.h"
#include "features/node_info/presentation/widgets/photo_source_bottom_sheet_component.h"

#include <QFileInfo>
#include <QUrl>

namespace tovrin {

namespace {

QString lastPathSegment(const QString& path) {
    return QFileInfo(path).fileName();
}

// A chosen entry as a local path: a plain absolute path, or the local file of a file URL; else empty.
QString localPathOf(const QString& chosen) {
    if (chosen.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        const QUrl url(chosen);
        return url.isLocalFile() ? url.toLocalFile() : QString();
    }
    return QFileInfo(chosen).isAbsolute() ? chosen : QString();
}

// A sheet that is already closing counts as not open, though its object still exists.
bool isPickerSheetOpen(const QPointer<BottomSheet>& sheet) {
    return !sheet.isNull() && !sheet->isClosing();
}

} // namespace

EventFormAttachmentPickerService::EventFormAttachmentPickerService(Dependencies dependencies)
    : m_dependencies(std::move(dependencies)), m_log(AppLogger::tag(QStringLiteral("EventFormAttachmentPicker"))) {
    // Copying and measuring can be supplied from outside; these are the defaults. The closure
    // holds the storage pointer and not this service, so it does not depend on the service's
    // lifetime.
    if (!m_dependencies.copy) {
        const std::shared_ptr<ImageStorageService> storage = m_dependencies.storage;
        m_dependencies.copy = [storage](QString sourcePath, QString id) {
            return storage->copyFileToPermanentStorage(std::move(sourcePath), std::move(id));
        };
    }
    if (!m_dependencies.fileSize) {
        m_dependencies.fileSize = [](const QString& path) -> qint64 {
            const QFileInfo info(path);
            // A missing file gives -1, which the callers raise to 0 before they use it as a size.
            return info.exists() ? info.size() : -1;
        };
    }
}

// Checks for a free slot, opens the sheet and returns. The pick itself goes on in onPickerState,
// through the connection made at the end.
QCoro::Task<void> EventFormAttachmentPickerService::pickPhoto(QWidget* context,
                                                              std::shared_ptr<EventFormCubit> formCubit,
                                                              std::shared_ptr<ImagePickerCubit> imagePickerCubit) {
    if (!formCubit || !imagePickerCubit) {
        co_return;
    }
    if (formCubit->totalAttachmentsCount() >= EventFormCubit::kMaxAttachments) {
        showAttachmentLimitToast(context);
        co_return;
    }
    // Reset before the new sheet's listener is connected, so that listener does not see this
    // change.
    imagePickerCubit->reset();
    m_handlingPick = false;
    // Captured by the listener below, this keeps the service alive as long as the connection
    // exists, even if the caller lets go of it.
    const std::shared_ptr<EventFormAttachmentPickerService> self = shared_from_this();
    // Held weakly, so that an open sheet does not keep alive a form the user has left.
    const std::weak_ptr<EventFormCubit> form = formCubit;
    auto* content = new PhotoSourceBottomSheetComponent(
        [form, imagePickerCubit] {
            const std::shared_ptr<EventFormCubit> current = form.lock();
            // A form that is gone, or that has no pending photos, counts as a first pick.
            const bool isFirstTime = !current || current->state().pendingPhotos().isEmpty();
            detach(imagePickerCubit->pickImage(isFirstTime), QStringLiteral("EventForm.pickImage"));
        },
        imagePickerCubit);
    BottomSheet* sheet = BottomSheetService::openCustomBottomSheet(context, content);
    m_photoSheet = sheet;
    if (sheet == nullptr) {
        co_return;
    }
    const QPointer<QWidget> contextGuard(context);
    // The listener goes with the sheet.
    const QPointer<BottomSheet> sheetGuard(sheet);
    QObject::connect(imagePickerCubit.get(), &CubitBase::stateChanged, sheet,
                     [self, sheetGuard, contextGuard, form, imagePickerCubit] {
                         if (const std::shared_ptr<EventFormCubit> current = form.lock()) {
                             self->onPickerState(sheetGuard, contextGuard, current, imagePickerCubit);
                         }
                     });
}

// Runs on each state change of the picker and ignores all but the two picked states. On one of
// those it turns the files into loading entries, closes the sheet and starts the storing, which
// goes on after this returns.
void EventFormAttachmentPickerService::onPickerState(QPointer<BottomSheet> sheet, QPointer<QWidget> context,
                                                     std::shared_ptr<EventFormCubit> formCubit,
                                                     std::shared_ptr<ImagePickerCubit> imagePickerCubit) {
    // Only the sheet of the latest pick, while it is open, follows the picker.
    if (!isPickerSheetOpen(sheet) || sheet != m_photoSheet || m_handlingPick || formCubit->isClosed()) {
        return;
    }
    const ImagePickerState& state = imagePickerCubit->state();
    if (!state.is<ImagePickerPicked>() && !state.is<ImagePickerPickedAgain>()) {
        return;
    }
    // The floor of zero matters, as mid() takes a length of -1 as "all the rest". With 3 free
    // slots and 5 picked files, the first 3 are used.
    const int remaining = std::max(0, formCubit->remainingAttachmentSlots());
    const QStringList files = state.pickedFiles().mid(0, remaining);
    QList<PendingAttachment> loading;
    qint64 pickedBytes = 0;
    for (const QString& file : files) {
        const qint64 size = std::max<qint64>(0, m_dependencies.fileSize(file));
        pickedBytes += size;
        loading.append(PendingAttachment::create(*m_dependencies.wallClock, file, lastPathSegment(file), size, true));
    }
    // Over the limit the whole pick is refused: no entry has been added yet, so there is nothing
    // to take back.
    if (formCubit->wouldExceedSizeLimit(pickedBytes)) {
        showTotalSizeLimitToast(sheet);
        sheet->dismiss();
        return;
    }
    // Set before the form changes and the storing starts, because further state changes of the
    // picker come back to this same listener and must not add the photos twice.
    m_handlingPick = true;
    formCubit->addPendingPhotos(loading);
    sheet->dismiss();
    // The slot count from before the entries were added goes along, so that the saved list is cut
    // at the same length as the loading list.
    detach(storePickedPhotos(context, formCubit, imagePickerCubit, loading, remaining),
           QStringLiteral("EventForm.storePickedPhotos"));
}

// Waits for the picker to save its files and matches the copies to the loading entries by index:
// copy 0 replaces entry 0, and so on. If the picker does not end in the saved state, the pick
// counts as failed and its loading entries are taken out again.
QCoro::Task<void> EventFormAttachmentPickerService::storePickedPhotos(
    QPointer<QWidget> context, std::shared_ptr<EventFormCubit> formCubit,
    std::shared_ptr<ImagePickerCubit> imagePickerCubit, QList<PendingAttachment> loading, int remaining) {
    const std::shared_ptr<EventFormAttachmentPickerService> self = shared_from_this();
    auto saving = imagePickerCubit->saveTempFilesToPermanentStorage();
    co_await std::move(saving);
    self->m_handlingPick = false;
    if (const auto* saved = imagePickerCubit->state().as<ImagePickerSaved>()) {
        const QStringList stored = saved->files.mid(0, remaining);
        // Copies no entry takes: those past the free slots, and those of entries removed (or of a form
        // left) while they were made.
        QStringList unheld = saved->files.mid(stored.size());
        // With 5 copies and 3 free slots, copies 3 and 4 are in unheld already and the loop covers
        // 0 to 2. If the user removed entry 1 meanwhile, copy 1 joins them.
        for (int i = 0; i < stored.size(); ++i) {
            const QString& copy = stored.at(i);
            if (i >= loading.size() || formCubit->isClosed() ||
                EventFormCubit::indexOfPending(formCubit->state().pendingPhotos(), loading.at(i)) < 0) {
                unheld << copy;
                continue;
            }
            // The new entry takes its name and size from the copy, not from the picked file, and
            // its path in the relative form that storage gives.
            formCubit->replacePendingPhoto(
                loading.at(i),
                PendingAttachment::create(*m_dependencies.wallClock, m_dependencies.storage->toRelativePath(copy),
                                          lastPathSegment(copy), std::max<qint64>(0, m_dependencies.fileSize(copy))));
        }
        if (!unheld.isEmpty() && m_dependencies.releaseFiles) {
            m_dependencies.releaseFiles(unheld);
        }
        co_return;
    }
    // Entries are found by id, as their positions may have shifted during the wait. The list is
    // read anew for each entry, and the search stops at a removal because that changes the list
    // being walked.
    for (qsizetype i = loading.size() - 1; i >= 0; --i) {
        const QList<PendingAttachment>& photos = formCubit->state().pendingPhotos();
        for (int at = 0; at < photos.size(); ++at) {
            if (photos.at(at).id() == loading.at(i).id()) {
                formCubit->removePendingPhoto(at);
                break;
            }
        }
    }
    m_log->w(QStringLiteral("Picked photos could not be stored"), Json{{"count", loading.size()}});
    if (!context.isNull() && !formCubit->isClosed()) {
        AppToast::show(context, tovrin::tr(QStringLiteral("failedToStorePhotosText")),
                       tovrin::tr(QStringLiteral("failedToStorePhotos")), ToastType::error);
    }
}

// Narrows the choice in a fixed order: local paths only, then the free slots, then the total size.
// Slots are counted after the dialog, since the form may have changed while it was open.
QCoro::Task<void> EventFormAttachmentPickerService::pickFile(QWidget* context,
                                                             std::shared_ptr<EventFormCubit> formCubit) {
    if (!formCubit) {
        co_return;
    }
    if (!formCubit->canAddAttachment()) {
        showAttachmentLimitToast(context);
        co_return;
    }
    // Taken before the first wait, so that the service outlives the dialog and the copying.
    const std::shared_ptr<EventFormAttachmentPickerService> self = shared_from_this();
    // The widget may be destroyed during a wait; the messages after it are then left out.
    const QPointer<QWidget> contextGuard(context);
    if (!m_dependencies.desktop) {
        co_return;
    }
    auto choosing = m_dependencies.desktop->pickFilesToOpen(QString(), {});
    const QStringList chosen = co_await std::move(choosing);
    if (chosen.isEmpty() || formCubit->isClosed()) {
        co_return;
    }
    QStringList files;
    for (const QString& entry : chosen) {
        const QString local = localPathOf(entry);
        if (!local.isEmpty()) {
            files.append(local);
        }
    }
    files = files.mid(0, std::max(0, formCubit->remainingAttachmentSlots()));
    if (files.isEmpty()) {
        co_return;
    }
    const QList<qint64> sizes = resolveSizes(files);
    qint64 total = 0;
    for (const qint64 size : sizes) {
        total += size;
    }
    if (formCubit->wouldExceedSizeLimit(total)) {
        if (!contextGuard.isNull()) {
            showTotalSizeLimitToast(contextGuard);
        }
        co_return;
    }
    // Files are copied one after the other in the order chosen, and a failed copy does not stop
    // the rest.
    int failed = 0;
    for (int i = 0; i < files.size(); ++i) {
        auto saving = self->savePickedFile(formCubit, files.at(i), sizes.at(i));
        if (!co_await std::move(saving)) {
            ++failed;
        }
    }
    // One message for the whole pick, however many copies failed.
    if (failed > 0 && !contextGuard.isNull() && !formCubit->isClosed()) {
        AppToast::show(
            contextGuard,
            tovrin::tr(QStringLiteral("failedToAttachFilesText"), {{QStringLiteral("count"), QString::number(failed)}}),
            tovrin::tr(QStringLiteral("failedToAttachFiles")), ToastType::error);
    }
}

QList<qint64> EventFormAttachmentPickerService::resolveSizes(const QStringList& files) const {
    QList<qint64> sizes;
    for (const QString& file : files) {
        // A missing file counts as 0 and not as -1: sizes of 500 and -1 add up to 500, not 499.
        sizes.append(std::max<qint64>(0, m_dependencies.fileSize(file)));
    }
    return sizes;
}

// Gives false only when the copy failed. An empty path, or a copy whose entry is gone, gives true,
// so the caller's count covers failed copies alone.
QCoro::Task<bool> EventFormAttachmentPickerService::savePickedFile(std::shared_ptr<EventFormCubit> formCubit,
                                                                   QString file, qint64 size) {
    if (file.isEmpty()) {
        co_return true;
    }
    const QString absolute = QFileInfo(file).absoluteFilePath();
    const QString name = QFileInfo(file).fileName();
    const PendingAttachment loading = PendingAttachment::create(*m_dependencies.wallClock, absolute, name, size, true);
    formCubit->addPendingFile(loading);
    // Stays empty both when copying throws a standard exception and when it yields no path, so the
    // two share the failure branch below.
    std::optional<QString> copied;
    try {
        auto copying = m_dependencies.copy(absolute, m_dependencies.ids->generate());
        copied = co_await std::move(copying);
    } catch (const std::exception& error) {
        m_log->w(QStringLiteral("A picked file could not be copied into storage"), Json{{"name", name}}, error);
    }
    if (!copied) {
        removePendingFile(*formCubit, loading);
        co_return false;
    }
    if (formCubit->isClosed() || EventFormCubit::indexOfPending(formCubit->state().pendingFiles(), loading) < 0) {
        // The form was left, or the entry removed, while the copy was made: nothing holds it.
        if (m_dependencies.releaseFiles) {
            m_dependencies.releaseFiles({*copied});
        }
        co_return true;
    }
    // Keeps the name and size of the chosen file; only the path changes to that of the copy.
    formCubit->replacePendingFile(loading, PendingAttachment::create(*m_dependencies.wallClock,
                                                                     m_dependencies.storage->toRelativePath(*copied),
                                                                     name, size));
    co_return true;
}

// Looks the entry up anew, since its index may have changed during the copying; one that the user
// has already removed is simply not found.
void EventFormAttachmentPickerService::removePendingFile(EventFormCubit& formCubit, const PendingAttachment& entry) {
    const int index = EventFormCubit::indexOfPending(formCubit.state().pendingFiles(), entry);
    if (index >= 0) {
        formCubit.removePendingFile(index);
    }
}

// Takes the number from the form's own constant, so the message follows when the limit changes.
void EventFormAttachmentPickerService::showAttachmentLimitToast(QWidget* context) {
    AppToast::show(context,
                   tovrin::tr(QStringLiteral("maxAttachmentsPerEvent"),
                              {{QStringLiteral("count"), QString::number(EventFormCubit::kMaxAttachments)}}),
                   tovrin::tr(QStringLiteral("attachmentLimitReached")), ToastType::error);
}

void EventFormAttachmentPickerService::showTotalSizeLimitToast(QWidget* context) {
    AppToast::show(
        context,
        tovrin::tr(QStringLiteral("maxTotalSizePerEvent"),
                   {{QStringLiteral("size"), QString::number(EventFormCubit::kMaxTotalAttachmentMegabytes)}}),
        tovrin::tr(QStringLiteral("totalSizeLimitExceeded")), ToastType::error);
}

} // namespace tovrin
