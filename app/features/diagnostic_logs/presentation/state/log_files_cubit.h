/*
 * Defines the states of the log files sheet and the cubit that emits them. One state is held at a
 * time: the load states carry the list or an error, and the others report how a delete or share
 * ended. A reload follows a delete's success state, so a listener that wants to show it must act
 * when it arrives.
 */
#pragma once

#include "core/presentation/state/base_cubit_impl.h"
#include "core/presentation/state/variant_state.h"
#include "core/shared/logger/export/share_sheet.h"
#include "core/shared/logger/files/log_file_metadata.h"
#include "features/diagnostic_logs/domain/usecases/log_file_usecases.h"

#include <QList>

#include <memory>

namespace tovrin {

struct LogFilesInitial {
    bool operator==(const LogFilesInitial&) const = default;
};
struct LogFilesLoading {
    bool operator==(const LogFilesLoading&) const = default;
};
struct LogFilesLoaded {
    QList<LogFileMetadata> files;
    bool operator==(const LogFilesLoaded&) const = default;
};
// Also the end of a failed delete of all files, not only of a failed listing.
struct LogFilesError {
    QString message;
    bool operator==(const LogFilesError&) const = default;
};
struct LogFileDeleted {
    QString fileName;
    bool operator==(const LogFileDeleted&) const = default;
};
struct LogFileDeleteError {
    QString message;
    bool operator==(const LogFileDeleteError&) const = default;
};
struct LogFileShared {
    QString fileName;
    bool operator==(const LogFileShared&) const = default;
};
// Covers a missing share sheet, an error while sharing and, when sharing all, a failed or empty
// listing.
struct LogFileShareError {
    QString message;
    bool operator==(const LogFileShareError&) const = default;
};
struct AllLogFilesDeleted {
    int count = 0;
    bool operator==(const AllLogFilesDeleted&) const = default;
};
struct AllLogFilesShared {
    int count = 0;
    bool operator==(const AllLogFilesShared&) const = default;
};

class LogFilesState
    : public VariantState<LogFilesInitial, LogFilesLoading, LogFilesLoaded, LogFilesError, LogFileDeleted,
                          LogFileDeleteError, LogFileShared, LogFileShareError, AllLogFilesDeleted, AllLogFilesShared> {
public:
    using VariantState::VariantState;
    QString toString() const;
};

// The log files sheet's state holder: lists, deletes and shares the stored session log files. A share the
// user dismissed emits nothing: no file was handed on.
class LogFilesCubit final : public BaseCubitImpl<LogFilesState> {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<GetLogFiles> getLogFiles;
        std::shared_ptr<DeleteLogFile> deleteLogFile;
        std::shared_ptr<DeleteAllLogFiles> deleteAllLogFiles;
        // May be null, which makes sharing end in an error state. The use cases above are called
        // without a check and must be set.
        std::shared_ptr<ShareSheet> shareSheet;
    };

    explicit LogFilesCubit(Dependencies dependencies);

    QCoro::Task<void> loadFiles();
    // The strings are taken by value, since a reference to a caller's temporary could dangle while
    // the coroutine waits.
    QCoro::Task<void> deleteFile(QString path, QString fileName);
    QCoro::Task<void> shareFile(QString path, QString fileName);
    QCoro::Task<void> deleteAllFiles();
    QCoro::Task<void> shareAllFiles();

private:
    Dependencies m_deps;
};

} // namespace tovrin
