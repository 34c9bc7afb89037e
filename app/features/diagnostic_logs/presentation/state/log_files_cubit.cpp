/*
 * Lists, deletes and shares log files through injected use cases and a share sheet, and reports
 * the outcome as states. Each delete or share awaits its call, checks that the cubit still exists,
 * then emits a success or failure state. A successful delete emits its own state first and then
 * runs loadFiles; sharing starts no reload. Delete and share requests are recorded before their
 * calls, so a record doesn't tell how the request ended.
 */
#include "features/diagnostic_logs/presentation/state/log_files_cubit.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/overloaded.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"

namespace tovrin {

namespace {

const QString kLogFilesCubitTag = QStringLiteral("LogFilesCubit");

void logFilesCubitRecord(const QString& message, const Json& data) {
    AppLogger::userAction()->i(message, data, kLogFilesCubitTag);
}

// Turns a missing share sheet into an exception. Both callers run it inside their try block, so it
// reaches the screen as a LogFileShareError like other sharing failures.
void logFilesCubitRequireShareSheet(const std::shared_ptr<ShareSheet>& sheet) {
    if (!sheet) {
        throw StateError(QStringLiteral("sharing is unavailable here"));
    }
}

} // namespace

QString LogFilesState::toString() const {
    return std::visit(
        Overloaded{
            [](const LogFilesInitial&) { return QStringLiteral("LogFilesInitial()"); },
            [](const LogFilesLoading&) { return QStringLiteral("LogFilesLoading()"); },
            [](const LogFilesLoaded& s) { return QStringLiteral("LogFilesLoaded(files: %1)").arg(s.files.size()); },
            [](const LogFilesError& s) { return QStringLiteral("LogFilesError(message: ") + s.message + u')'; },
            [](const LogFileDeleted& s) { return QStringLiteral("LogFileDeleted(fileName: ") + s.fileName + u')'; },
            [](const LogFileDeleteError& s) {
                return QStringLiteral("LogFileDeleteError(message: ") + s.message + u')';
            },
            [](const LogFileShared& s) { return QStringLiteral("LogFileShared(fileName: ") + s.fileName + u')'; },
            [](const LogFileShareError& s) { return QStringLiteral("LogFileShareError(message: ") + s.message + u')'; },
            [](const AllLogFilesDeleted& s) { return QStringLiteral("AllLogFilesDeleted(count: %1)").arg(s.count); },
            [](const AllLogFilesShared& s) { return QStringLiteral("AllLogFilesShared(count: %1)").arg(s.count); },
        },
        value());
}

LogFilesCubit::LogFilesCubit(Dependencies dependencies)
    : BaseCubitImpl<LogFilesState>(LogFilesInitial{}), m_deps(std::move(dependencies)) {}

// The first three lambdas build the states for a failure, for the wait and for a result. The last
// one holds its own shared pointer to the use case, so it needs nothing from the cubit when it
// runs.
QCoro::Task<void> LogFilesCubit::loadFiles() {
    auto task = executeUseCase<std::function<QCoro::Task<FailureOr<QList<LogFileMetadata>>>()>>(
        [](const QString& message) -> LogFilesState { return LogFilesError{message}; },
        []() -> LogFilesState { return LogFilesLoading{}; },
        [](const QList<LogFileMetadata>& files) -> LogFilesState { return LogFilesLoaded{files}; },
        [use = m_deps.getLogFiles] { return use->call(); });
    co_await std::move(task);
}

QCoro::Task<void> LogFilesCubit::deleteFile(QString path, QString fileName) {
    logFilesCubitRecord(QStringLiteral("Log file deleted"),
                        Json{{"action", "delete"}, {"fileName", fileName.toStdString()}});
    // The cubit can be destroyed while the delete is awaited; the QPointer then turns null, and
    // the coroutine must return before it touches a member.
    const QPointer<LogFilesCubit> guard(this);
    auto task = m_deps.deleteLogFile->call(path);
    const FailureOr<Unit> result = co_await std::move(task);
    if (guard.isNull()) {
        co_return;
    }
    if (result.isLeft()) {
        safeEmit(LogFileDeleteError{result.left().errorMessage()});
    } else {
        safeEmit(LogFileDeleted{fileName});
    }
    // After a failed delete the state is LogFileDeleteError, so the list isn't read again. A
    // success reloads it, unless a listener has already moved the state on or the cubit is closed.
    if (!isClosed() && state().is<LogFileDeleted>()) {
        auto loading = loadFiles();
        co_await std::move(loading);
    }
}

QCoro::Task<void> LogFilesCubit::shareFile(QString path, QString fileName) {
    logFilesCubitRecord(QStringLiteral("Log file shared"),
                        Json{{"action", "export"}, {"fileName", fileName.toStdString()}});
    const QPointer<LogFilesCubit> guard(this);
    // Stays empty only when something threw, so below it tells a failure from a sheet that
    // returned, whatever the user chose there.
    std::optional<ShareResult> shared;
    QString error;
    try {
        logFilesCubitRequireShareSheet(m_deps.shareSheet);
        auto sharing = m_deps.shareSheet->shareFiles({path}, tovrin::tr(QStringLiteral("diagnosticLogs.shareSubject")));
        shared = co_await std::move(sharing);
    } catch (...) {
        error = describeException(std::current_exception());
    }
    if (guard.isNull()) {
        co_return;
    }
    if (!shared) {
        safeEmit(LogFileShareError{error});
    } else if (*shared == ShareResult::shared) {
        safeEmit(LogFileShared{fileName});
    }
}

QCoro::Task<void> LogFilesCubit::deleteAllFiles() {
    logFilesCubitRecord(QStringLiteral("All log files deleted"), Json{{"action", "delete"}, {"entity", "allLogFiles"}});
    const QPointer<LogFilesCubit> guard(this);
    auto task = m_deps.deleteAllLogFiles->call();
    const FailureOr<int> result = co_await std::move(task);
    if (guard.isNull()) {
        co_return;
    }
    // A failure here uses the list's own error state, not LogFileDeleteError as for a single file.
    if (result.isLeft()) {
        safeEmit(LogFilesError{result.left().errorMessage()});
    } else {
        safeEmit(AllLogFilesDeleted{result.right()});
    }
    if (!isClosed() && state().is<AllLogFilesDeleted>()) {
        auto loading = loadFiles();
        co_await std::move(loading);
    }
}

QCoro::Task<void> LogFilesCubit::shareAllFiles() {
    logFilesCubitRecord(QStringLiteral("All log files shared"), Json{{"action", "export"}, {"entity", "allLogFiles"}});
    const QPointer<LogFilesCubit> guard(this);
    // Files are listed afresh rather than taken from the current state, which may hold no list at
    // this point, for example after an earlier share.
    auto listing = m_deps.getLogFiles->call();
    const FailureOr<QList<LogFileMetadata>> files = co_await std::move(listing);
    if (guard.isNull()) {
        co_return;
    }
    if (files.isLeft()) {
        safeEmit(LogFileShareError{files.left().errorMessage()});
        co_return;
    }
    // An empty list ends here with a translated message, so the sheet is never asked to share
    // nothing.
    if (files.right().isEmpty()) {
        safeEmit(LogFileShareError{tovrin::tr(QStringLiteral("diagnosticLogs.noFilesToShare"))});
        co_return;
    }
    QStringList paths;
    for (const LogFileMetadata& file : files.right()) {
        paths.append(file.path);
    }
    std::optional<ShareResult> shared;
    QString error;
    try {
        logFilesCubitRequireShareSheet(m_deps.shareSheet);
        auto sharing = m_deps.shareSheet->shareFiles(paths, tovrin::tr(QStringLiteral("diagnosticLogs.shareSubject")));
        shared = co_await std::move(sharing);
    } catch (...) {
        error = describeException(std::current_exception());
    }
    if (guard.isNull()) {
        co_return;
    }
    if (!shared) {
        safeEmit(LogFileShareError{error});
    } else if (*shared == ShareResult::shared) {
        // The count is the number of paths handed to the sheet: three listed files give a count of
        // 3.
        safeEmit(AllLogFilesShared{static_cast<int>(paths.size())});
    }
}

} // namespace tovrin
