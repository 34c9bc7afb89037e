#include "core/error/handling/exceptions.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/network/network_info.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

QCoro::Task<Failure> errorHandler(std::exception_ptr error, Failure fallback) {
    AppLogger::e(QStringLiteral("Error handler called"), nullptr, LogError(error));
    // A database the user can do something about is named for what it is, whatever the network does.
    const db::DatabaseException::Problem problem = db::databaseProblemOf(error);
    if (problem != db::DatabaseException::Problem::other) {
        co_return DatabaseFailure(db::DatabaseException::userMessage(problem),
                                  Json{{"problem", db::DatabaseException::problemName(problem)}});
    }
    std::exception_ptr checkError;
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
