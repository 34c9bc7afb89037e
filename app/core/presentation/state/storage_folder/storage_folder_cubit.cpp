/*
 * Drives the storage folder screen: reads the folder in use, moves the app to another one and
 * reports both as emitted states. load() leads to Loaded; both change requests start from that
 * state and pass through confirmAndApply() to applyChange(), which ends by calling load() again.
 * The holder may be destroyed during an await, so the coroutines work on local copies, emit
 * through safeEmitter() and check a QPointer before using members again. m_cancel links a running
 * copy with cancelMigration().
 */
#include "core/presentation/state/storage_folder/storage_folder_cubit.h"

#include "core/infrastructure/database/database.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/infrastructure/storage/storage_folder_migrator.h"
#include "core/infrastructure/storage/storage_folder_service.h"
#include "core/infrastructure/storage/stored_path_rewriter.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <exception>

namespace tovrin {
namespace {} // namespace

StorageFolderCubit::StorageFolderCubit(Dependencies dependencies, QObject* parent)
    : Cubit<StorageFolderState>(StorageFolderInitial{}, parent), m_deps(std::move(dependencies)),
      m_log(AppLogger::tag(QStringLiteral("StorageFolderCubit"))) {}

StorageFolderCubit::DirectoryPicker StorageFolderCubit::desktopPicker(std::shared_ptr<DesktopServices> desktop) {
    return [desktop](QString title) -> QCoro::Task<std::optional<QString>> {
        auto task = desktop->pickFolder(title, QString());
        co_return co_await std::move(task);
    };
}

// Probes by writing a two-byte file and removing it, since permission flags alone don't prove that
// a write will succeed. A missing path or a plain file is refused before anything is created.
bool StorageFolderCubit::writeTest(const QString& path) {
    if (!QFileInfo(path).isDir()) {
        return false;
    }
    const QString probe = QDir(path).filePath(QString::fromLatin1(kWriteTestFileName));
    QFile file(probe);
    QString error;
    // A short write counts as a failure, and flush() empties QFile's buffer so that an error such
    // as a full disk shows up here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("ok") != 2 || !file.flush()) {
        error = file.errorString();
    } else {
        file.close();
        // Deleting counts too: a folder that takes new files but won't let them go is refused, as
        // undoing a move depends on deletion.
        if (!file.remove()) {
            error = file.errorString();
        }
    }
    if (error.isEmpty()) {
        return true;
    }
    AppLogger::tag(QStringLiteral("StorageFolderCubit"))
        ->w(QStringLiteral("Write test failed for selected folder"), Json{{"path", path}, {"error", error}});
    return false;
}

// Gathers the paths first, because the inventory needs the current one. An exception from any of
// the three lookups becomes an Error state, so awaiting callers need no handler for it.
QCoro::Task<void> StorageFolderCubit::load() {
    const QPointer<StorageFolderCubit> guard(this);
    const auto service = m_deps.folderService;
    const auto migrator = m_deps.migrator;
    const auto log = m_log;
    const auto emitter = safeEmitter();
    emitter(StorageFolderLoading{});
    try {
        QString current;
        QString defaultPath;
        FolderInventory inventory;
        {
            auto task = service->getEffectiveFolderPath();
            current = co_await std::move(task);
        }
        {
            auto task = service->getDefaultFolderPath();
            defaultPath = co_await std::move(task);
        }
        {
            auto task = migrator->inventory(current);
            inventory = co_await std::move(task);
        }
        // Custom is worked out by comparing the paths, so a stored choice that points at the
        // default folder still counts as default.
        emitter(StorageFolderLoaded{current, defaultPath, !StorageFolderMigrator::samePath(current, defaultPath),
                                    inventory.fileCount, inventory.totalBytes});
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log->e(QStringLiteral("Failed to load storage folder state"), nullptr, LogError(error));
        emitter(StorageFolderError{describeException(error)});
    }
}

// Accepted in the Loaded state alone, which turns away a request made while files are migrating. A
// cancelled picker or the same folder ends the call without emitting, so the screen stays as it
// is.
QCoro::Task<void> StorageFolderCubit::pickAndApplyNewFolder(Confirm confirm, QString dialogTitle) {
    const StorageFolderLoaded* current = state().as<StorageFolderLoaded>();
    if (current == nullptr) {
        m_log->w(QStringLiteral("pickAndApplyNewFolder called while not in Loaded state — ignoring"),
                 Json{{"state", state().typeName()}});
        co_return;
    }
    // Copied because the pointer looks into the current state, which a later emit replaces; the
    // copy also restores the screen after an error.
    const StorageFolderLoaded loaded = *current;
    const auto log = m_log;
    const auto emitter = safeEmitter();
    const auto service = m_deps.folderService;

    std::optional<QString> picked;
    try {
        auto pickTask = m_deps.pickDirectory(dialogTitle);
        picked = co_await std::move(pickTask);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log->e(QStringLiteral("Folder picker threw"), nullptr, LogError(error));
        emitter(StorageFolderError{describeException(error)});
        emitter(loaded);
        co_return;
    }
    log->i(QStringLiteral("Folder picker returned"),
           Json{{"pickedPath", picked ? *picked : QStringLiteral("(null/cancelled)")}});
    if (!picked || picked->isEmpty()) {
        co_return;
    }
    const QString target = *picked;
    if (StorageFolderMigrator::samePath(target, loaded.currentPath)) {
        log->d(QStringLiteral("User picked the same folder — no-op"), Json{{"path", target}});
        co_return;
    }
    if (!writeTest(target)) {
        log->w(QStringLiteral("Picked folder is not writable"), Json{{"path", target}});
        emitter(StorageFolderError{QString::fromLatin1(kWriteTestFailed)});
        emitter(loaded);
        co_return;
    }
    // Access to the folder is started inside confirmAndApply(), so a failure there is reported
    // like a failed confirmation.
    auto changeTask = confirmAndApply(std::move(confirm), loaded, target, false,
                                      [service, target]() { return service->startAccessingFolder(target); });
    co_await std::move(changeTask);
}

// Does nothing when the default folder is already in use. The true flag makes applyChange() clear
// the stored choice instead of storing the default path as a custom one.
QCoro::Task<void> StorageFolderCubit::resetToDefault(Confirm confirm) {
    const StorageFolderLoaded* current = state().as<StorageFolderLoaded>();
    if (current == nullptr || !current->isCustom) {
        co_return;
    }
    const StorageFolderLoaded loaded = *current;
    auto changeTask = confirmAndApply(std::move(confirm), loaded, loaded.defaultPath, true, {});
    co_await std::move(changeTask);
}

// Shared tail of both change requests. An exception from `before` or from the question comes
// before applyChange() has started, so emitting the given Loaded state again is enough and no
// reload is needed.
QCoro::Task<void> StorageFolderCubit::confirmAndApply(Confirm confirm, StorageFolderLoaded loaded, QString target,
                                                      bool resetToDefault, std::function<QCoro::Task<void>()> before) {
    const QPointer<StorageFolderCubit> guard(this);
    const auto log = m_log;
    const auto emitter = safeEmitter();
    MigrationDecision decision;
    try {
        if (before) {
            auto beforeTask = before();
            co_await std::move(beforeTask);
        }
        auto confirmTask = confirm(loaded.fileCount, loaded.totalBytes);
        decision = co_await std::move(confirmTask);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log->e(QStringLiteral("Folder change could not be confirmed"), nullptr, LogError(error));
        emitter(StorageFolderError{describeException(error)});
        emitter(loaded);
        co_return;
    }
    if (!decision.confirmed) {
        log->d(QStringLiteral("User cancelled migration confirmation"));
        co_return;
    }
    // The holder may have been destroyed while the question was open, and applyChange() is a
    // member that can't be called then.
    if (guard.isNull()) {
        co_return;
    }
    auto applyTask = applyChange(loaded.currentPath, target, decision.migrateFiles, resetToDefault);
    co_await std::move(applyTask);
}

// Runs to its end even when the holder is closed or destroyed meanwhile: it keeps its collaborators
// in locals and emits only through the guarded emitter.
void StorageFolderCubit::cancelMigration() {
    // The pointer is empty before the first copy and cleared once a copy has returned, so a late
    // request finds nothing to stop. This just raises the flag; the copy ends when the migrator
    // notices it.
    if (m_cancel) {
        m_cancel->store(true);
    }
}

// Two flags steer the outcome: `failed` marks a copy that was cancelled or reported errors,
// `committed` marks that the new choice is stored. Copies may be undone while `committed` is false
// and must stay once it is true.
QCoro::Task<void> StorageFolderCubit::applyChange(QString fromPath, QString toPath, bool moveFiles,
                                                  bool resetToDefault) {
    const QPointer<StorageFolderCubit> guard(this);
    const Dependencies deps = m_deps;
    const auto log = m_log;
    const auto emitter = safeEmitter();

    // Ends a change that did not take effect: the old folder, preference and rows stay in force.
    auto fail = [&](const QString& message, const MigrationResult* copies) {
        if (copies != nullptr) {
            deps.migrator->undoCopies(*copies);
        }
        emitter(StorageFolderError{message});
    };

    bool failed = false;
    MigrationResult result;
    bool committed = false;
    QString appliedPath = toPath;
    try {
        if (moveFiles) {
            // Counts stay zero until the migrator reports; a total of 0 makes the screen show an
            // indeterminate bar.
            emitter(StorageFolderMigrating{fromPath, toPath, 0, 0, 0, 0});
            // Published before the copy starts, so that a cancel during it raises the same flag
            // the migrator was given.
            auto cancel = std::make_shared<std::atomic_bool>(false);
            m_cancel = cancel;
            StorageFolderMigrator::OnProgress progress = [emitter, fromPath, toPath](int copied, int total,
                                                                                     qint64 bytes, qint64 totalBytes) {
                emitter(StorageFolderMigrating{fromPath, toPath, copied, total, bytes, totalBytes});
            };
            auto copyTask = deps.migrator->copyFiles(fromPath, toPath, std::move(progress), cancel);
            result = co_await std::move(copyTask);
            if (!guard.isNull()) {
                guard->m_cancel.reset();
            }
            // A cancel emits no error: the reload at the end takes the screen back to Loaded
            // without a message.
            if (result.cancelled) {
                log->i(QStringLiteral("Storage folder change cancelled — keeping the old folder"),
                       Json{{"fromPath", fromPath}, {"toPath", toPath}});
                failed = true;
            } else if (result.failed()) {
                log->e(QStringLiteral("Migration failed"),
                       Json{{"fromPath", fromPath}, {"toPath", toPath}, {"errors", result.errors}});
                fail(QString::fromLatin1(kMigrationFailed), nullptr);
                failed = true;
            } else {
                // Relative rows resolve under both folders while both hold the files, so this
                // can go before the choice is stored.
                try {
                    StoredPathRewriter::rewriteAll(*deps.database);
                } catch (...) {
                    log->e(QStringLiteral("Failed to update attachment/image paths after migration"), nullptr,
                           LogError(std::current_exception()));
                    throw;
                }
            }
        }
        if (!failed) {
            auto storeTask =
                deps.folderService->setCustomFolderPath(resetToDefault ? std::nullopt : std::optional<QString>(toPath));
            co_await std::move(storeTask);
            // From here the stored choice points at the new folder, so an exception in the steps
            // below must not undo the copies.
            committed = true;
            if (deps.refreshStorage) {
                auto refreshTask = deps.refreshStorage();
                co_await std::move(refreshTask);
            }
            if (moveFiles) {
                deps.migrator->removeSources(fromPath, result);
            }
            if (resetToDefault) {
                auto defaultTask = deps.folderService->getDefaultFolderPath();
                appliedPath = co_await std::move(defaultTask);
            }
            log->i(QStringLiteral("Storage folder changed"), Json{{"fromPath", fromPath},
                                                                  {"toPath", toPath},
                                                                  {"filesMoved", result.filesMoved},
                                                                  {"resetToNull", resetToDefault}});
            emitter(StorageFolderApplied{appliedPath, result.filesMoved});
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (committed) {
            // The new folder is in force with every file in it; the originals are kept.
            log->e(QStringLiteral("Storage folder change incomplete"), Json{{"fromPath", fromPath}, {"toPath", toPath}},
                   LogError(error));
            emitter(StorageFolderError{describeException(error)});
        } else {
            log->e(QStringLiteral("Storage folder change failed — keeping the old folder"),
                   Json{{"fromPath", fromPath}, {"toPath", toPath}}, LogError(error));
            // The result of a finished copy lets a failed rewrite or store be undone; without a
            // move there are no copies to remove.
            fail(QString::fromLatin1(kMigrationFailed), moveFiles ? &result : nullptr);
        }
    }
    if (guard.isNull()) {
        co_return;
    }
    // Reached after success, failure and cancel alike. The reload replaces Migrating, Applied or
    // Error with the folder really in force and fresh counts.
    auto loadTask = guard->load();
    co_await std::move(loadTask);
}

} // namespace tovrin
