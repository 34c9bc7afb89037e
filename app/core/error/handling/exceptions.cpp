/*
 * Turns a caught exception into the Failure handed to the caller, trying causes in a fixed order:
 * a database problem, a file-system problem, then the state of the network. errorHandler runs the
 * check, and fileSystemFailureOf supplies the second step by searching the error's text. The first
 * match ends the search, so the caller's fallback comes back only when neither cause matched and
 * the machine is connected.
 */
#include "core/error/handling/exceptions.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/network/network_info.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <cerrno>
#include <cstring>

namespace tovrin {

std::optional<Failure> fileSystemFailureOf(std::exception_ptr error) {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const TovrinException& failure) {
        // This handler has to stand before the one for std::exception, its base. It takes the
        // message as kept, while what() holds UTF-8 bytes that the next handler would decode in
        // the local encoding.
        text = failure.message();
    } catch (const std::exception& failure) {
        text = QString::fromLocal8Bit(failure.what());
    } catch (...) {
        return std::nullopt;
    }
    // The system's own words, as file errors carry them (QFile::errorString, strerror).
    struct Cause {
        int code;
        const char* problem;
        const char* message;
    };
    static const Cause causes[] = {
        {ENOSPC, "diskFull", "The disk is full. Free some space and try again."},
        {EROFS, "readOnly", "The folder is on a read-only disk; nothing can be saved there."},
        {EACCES, "noPermission", "Tovrin may not write there: permission denied."},
        {ENOENT, "fileMissing", "The file is no longer there; it may have been moved or deleted."},
    };
    for (const Cause& cause : causes) {
        // The match is on wording, not on a code: a text such as "Cannot save: No space left on
        // device" contains the system's words for ENOSPC and gives diskFull. strerror follows the
        // process's locale, so the error must have been worded in the same one.
        if (text.contains(QString::fromLocal8Bit(std::strerror(cause.code)), Qt::CaseInsensitive)) {
            return FileSystemFailure(QString::fromUtf8(cause.message),
                                     Json{{"problem", QString::fromLatin1(cause.problem)}});
        }
    }
    return std::nullopt;
}

QCoro::Task<Failure> errorHandler(std::exception_ptr error, Failure fallback) {
    AppLogger::e(QStringLiteral("Error handler called"), nullptr, LogError(error));
    // A database the user can do something about is named for what it is, whatever the network does.
    const db::DatabaseException::Problem problem = db::databaseProblemOf(error);
    if (problem != db::DatabaseException::Problem::other) {
        co_return DatabaseFailure(db::DatabaseException::userMessage(problem),
                                  Json{{"problem", db::DatabaseException::problemName(problem)}});
    }
    if (const std::optional<Failure> fileProblem = fileSystemFailureOf(error)) {
        co_return *fileProblem;
    }
    std::exception_ptr checkError;
    // Covers the registry lookup as well as the awaited check: if either throws, the result is the
    // plain failure at the end, not the fallback.
    try {
        const std::shared_ptr<NetworkInfo> networkInfo = sl().get<NetworkInfo>();
        const bool connected = co_await networkInfo->isConnected();
        if (connected) {
            co_return fallback;
        }
        AppLogger::w(QStringLiteral("No internet connection"));
        co_return InternetConnectionFailure(kUnexpectedErrorMessage);
    } catch (...) {
        checkError = std::current_exception();
    }
    AppLogger::e(QStringLiteral("Error in errorHandler"), nullptr, LogError(checkError));
    co_return Failure(kUnexpectedErrorMessage);
}

} // namespace tovrin
