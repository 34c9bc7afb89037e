/*
 * Wraps the log parser, the file store, the writer and the file dialog so that errors reach the
 * caller as a Left with a message and not as an exception. Expected outcomes, such as an empty
 * store or a cancelled dialog, carry short texts. Unexpected errors go through one shared
 * formatter that adds a stack trace.
 */
#include "features/diagnostic_logs/domain/usecases/log_file_usecases.h"

#include "core/error/exceptions.h"
#include "core/util/stack_trace.h"
#include "core/util/uncaught_error.h"

namespace tovrin {

namespace {

// Reports a missing store by throwing, so it has to be called inside the try block whose handler
// builds the failure.
void logFileUsecasesRequireStore(const std::shared_ptr<LogFileStore>& store) {
    if (!store) {
        throw StateError(QStringLiteral("file logging is unavailable"));
    }
}

} // namespace

QString diagnosticLogsFailureMessage(const QString& prefix, std::exception_ptr error) {
    return prefix + describeException(error) + QLatin1Char('\n') + currentStackTrace();
}

QCoro::Task<FailureOr<QList<LogEntry>>> ParseLogFile::call(QString path, LogParseObserver observer) {
    std::optional<QString> refused;
    std::exception_ptr error;
    try {
        auto parsing = m_parser->parseFileObserved(std::move(path), std::move(observer));
        QList<LogEntry> entries = co_await std::move(parsing);
        co_return Right(std::move(entries));
    } catch (const LogFileRefusedException& refusal) {
        // A refusal keeps the parser's wording, without prefix or trace, so its handler must stand
        // before the catch-all.
        refused = refusal.message();
    } catch (...) {
        error = std::current_exception();
    }
    if (refused) {
        co_return Left(Failure(*refused));
    }
    co_return Left(Failure(diagnosticLogsFailureMessage(QStringLiteral("Failed to parse log file: "), error)));
}

QCoro::Task<FailureOr<QList<LogFileMetadata>>> GetLogFiles::call() {
    try {
        logFileUsecasesRequireStore(m_store);
        co_return Right(m_store->listFiles());
    } catch (...) {
        co_return Left(Failure(
            diagnosticLogsFailureMessage(QStringLiteral("Failed to list log files: "), std::current_exception())));
    }
}

QCoro::Task<FailureOr<QString>> GetCurrentSessionFile::call() {
    try {
        logFileUsecasesRequireStore(m_store);
        const std::optional<LogFileMetadata> latest = m_store->latest();
        // An empty store is a normal outcome, for instance before the first session is written, so
        // its message has no trace.
        if (!latest) {
            co_return Left(Failure(kNoLogFilesYetMessage));
        }
        co_return Right(latest->path);
    } catch (...) {
        co_return Left(Failure(diagnosticLogsFailureMessage(QStringLiteral("Failed to get current session file: "),
                                                            std::current_exception())));
    }
}

QCoro::Task<FailureOr<QString>> ImportExternalLogFile::call() {
    std::optional<QString> chosen;
    std::exception_ptr error;
    try {
        auto picking = m_openFile();
        chosen = co_await std::move(picking);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        co_return Left(Failure(diagnosticLogsFailureMessage(QStringLiteral("Failed to pick log file: "), error)));
    }
    // LogAnalyticsCubit::importExternal() recognises this outcome by the word "cancelled" in the
    // message, so a new wording must keep that word or change both places.
    if (!chosen) {
        co_return Left(Failure(kFileSelectionCancelledMessage));
    }
    co_return Right(*chosen);
}

QCoro::Task<FailureOr<Unit>> DeleteLogFile::call(QString path) {
    try {
        logFileUsecasesRequireStore(m_store);
        // A plain false from the store carries no exception, so the message has no detail to add.
        if (!m_store->deleteFile(path)) {
            co_return Left(Failure(QStringLiteral("File could not be deleted")));
        }
        co_return Right(Unit{});
    } catch (...) {
        co_return Left(Failure(
            diagnosticLogsFailureMessage(QStringLiteral("Failed to delete log file: "), std::current_exception())));
    }
}

QCoro::Task<FailureOr<int>> DeleteAllLogFiles::call() {
    int deleted = 0;
    std::exception_ptr error;
    try {
        logFileUsecasesRequireStore(m_store);
        // Deleting comes before reopening, otherwise the new session file could be among the
        // deleted ones. If reopening throws, the caller gets a Left without the count, although
        // the deletion has already run.
        deleted = m_store->deleteAll();
        if (m_writer) {
            auto reopening = m_writer->reopen();
            co_await std::move(reopening);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        co_return Left(
            Failure(diagnosticLogsFailureMessage(QStringLiteral("Failed to delete all log files: "), error)));
    }
    co_return Right(deleted);
}

} // namespace tovrin
