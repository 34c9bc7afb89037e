#pragma once

#include "core/infrastructure/storage/migration_decision.h"
#include "core/presentation/state/cubit.h"
#include "core/presentation/state/storage_folder/storage_folder_state.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

namespace db {
class Database;
}
class DesktopServices;
class StorageFolderMigrator;
class StorageFolderService;
class TaggedLogger;

// The storage folder screen's state holder: shows where images and attachments live and changes that
// folder, moving the files along when the user wants.
//
// A change with moving is committed in this order, so that a failure at any step before the end
// leaves a working setup: copy every file; rewrite the stored paths to the relative form in one
// transaction (relative paths resolve under either folder while both hold the files); store the
// choice; refresh the image storage; only then delete the originals. A failed copy, rewrite or
// preference write deletes the copies and keeps the old folder in force.
class StorageFolderCubit final : public Cubit<StorageFolderState> {
    Q_OBJECT
public:
    // Asks the user whether to go ahead, given the current folder's file count and size.
    using Confirm = std::function<QCoro::Task<MigrationDecision>(int fileCount, qint64 totalBytes)>;
    // The platform's pick-a-folder dialog, called with its title; nothing when cancelled.
    using DirectoryPicker = std::function<QCoro::Task<std::optional<QString>>(QString title)>;
    // Makes stored paths resolve under the folder now in force (the image storage's cached folder).
    using RefreshStorage = std::function<QCoro::Task<void>()>;

    struct Dependencies {
        std::shared_ptr<db::Database> database;
        std::shared_ptr<StorageFolderService> folderService;
        std::shared_ptr<StorageFolderMigrator> migrator;
        RefreshStorage refreshStorage;
        DirectoryPicker pickDirectory;
    };

    static constexpr const char* kWriteTestFailed = "writeTestFailed";
    static constexpr const char* kMigrationFailed = "migrationFailedSubtitle";
    static constexpr const char* kWriteTestFileName = ".velk_write_test";

    explicit StorageFolderCubit(Dependencies dependencies, QObject* parent = nullptr);

    // A picker over the desktop's folder dialog.
    static DirectoryPicker desktopPicker(std::shared_ptr<DesktopServices> desktop);
    // Whether a file can be created and deleted in the folder (which must exist).
    static bool writeTest(const QString& path);

    QCoro::Task<void> load();
    QCoro::Task<void> pickAndApplyNewFolder(Confirm confirm, QString dialogTitle);
    QCoro::Task<void> resetToDefault(Confirm confirm);
    // Stops a copy in progress before its next file; the copies made are deleted and the old folder stays.
    // Once every file is copied the change goes through.
    void cancelMigration();

private:
    // Asks the user (after `before`, when given) and applies the change when confirmed; a failure shows an
    // error and brings the loaded state back.
    QCoro::Task<void> confirmAndApply(Confirm confirm, StorageFolderLoaded loaded, QString target, bool resetToDefault,
                                      std::function<QCoro::Task<void>()> before);
    QCoro::Task<void> applyChange(QString fromPath, QString toPath, bool moveFiles, bool resetToDefault);

    Dependencies m_deps;
    std::shared_ptr<TaggedLogger> m_log;
    // The running copy's stop flag, while one runs.
    std::shared_ptr<std::atomic_bool> m_cancel;
};

} // namespace tovrin
