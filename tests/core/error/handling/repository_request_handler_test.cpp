/*
 * Runs actions that throw through the request handler and checks which Failure comes back and what
 * is logged. The handler asks the connectivity service, found through the service locator, whether
 * the cause may be a lost connection; a scripted service gives that answer here. Database errors
 * that the user can act on are recognised by their SQLite code and skip that choice, and
 * file-system errors are recognised from the text of the exception. The scripted service is shared
 * by the whole process, so a test whose result depends on connectivity sets its answer first.
 */
#include "core/error/handling/repository_request_handler.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/network/network_info.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tovrin {
namespace {

// Connectivity as the test says; throws when told to.
class ScriptedNetworkInfo final : public NetworkInfo {
public:
    enum class Answer { online, offline, throws };
    Answer answer = Answer::online;

    // The co_return makes this a coroutine, so the exception is kept in the task and reaches the
    // handler when it awaits the answer, not at the call itself.
    QCoro::Task<bool> isConnected() override {
        if (answer == Answer::throws) {
            throw std::runtime_error("checker broken");
        }
        co_return answer == Answer::online;
    }
};

std::shared_ptr<ScriptedNetworkInfo> networkInfo() {
    // A function-local static runs its initialiser once, so the service is registered a single
    // time however many tests ask for it. The answer therefore carries over from one test to the
    // next.
    static const auto instance = [] {
        auto info = std::make_shared<ScriptedNetworkInfo>();
        sl().registerSingleton<NetworkInfo>(info);
        return info;
    }();
    return instance;
}

QCoro::Task<int> failingAction() {
    throw std::runtime_error("datasource exploded");
    // Never reached, but without a co_return the function would not be a coroutine, and the
    // exception would leave the call directly instead of travelling inside the task.
    co_return 0;
}

// The fallback is what the caller wants returned when no better explanation of the error is found.
FailureOr<int> runFailing(Failure fallback) {
    RepositoryRequestHandler<int> handler;
    return test::await(handler.call(std::move(fallback), failingAction));
}

TEST(RepositoryRequestHandlerTest, AValueComesBackAndNothingIsLogged) {
    test::LogCapture capture;
    RepositoryRequestHandler<QString> handler;
    const auto result = test::await(handler.call(Failure(kUnexpectedErrorMessage),
                                                 []() -> QCoro::Task<QString> { co_return QStringLiteral("rows"); }));
    EXPECT_EQ(result, (FailureOr<QString>(Right(QStringLiteral("rows")))));
    // A successful action must stay silent; the log lines belong to the error path only.
    EXPECT_TRUE(capture.entries().isEmpty());
}

TEST(RepositoryRequestHandlerTest, WhileOnlineTheFallbackComesBackWithTwoLogLines) {
    test::LogCapture capture;
    networkInfo()->answer = ScriptedNetworkInfo::Answer::online;
    const auto result = runFailing(DatabaseFailure(QStringLiteral("own message")));
    ASSERT_TRUE(result.isLeft());
    // The type is checked as well as the value, since the fallback passes through the handler as a
    // Failure and must not lose its subclass on the way.
    EXPECT_TRUE(result.left().is<DatabaseFailure>());
    EXPECT_EQ(result.left(), DatabaseFailure(QStringLiteral("own message")));
    // The order matters: the handler announces itself first, and the original error text comes
    // last, after any line about connectivity.
    EXPECT_EQ(capture.messages(),
              (QStringList{QStringLiteral("Error handler called"), QStringLiteral("datasource exploded")}));
    EXPECT_EQ(capture.entries()[0].level, LogLevel::error);
    EXPECT_EQ(capture.entries()[0].exception, QStringLiteral("datasource exploded"));
    EXPECT_EQ(capture.entries()[1].level, LogLevel::error);
}

TEST(RepositoryRequestHandlerTest, WhileOfflineAnyFallbackBecomesAnInternetConnectionFailure) {
    test::LogCapture capture;
    networkInfo()->answer = ScriptedNetworkInfo::Answer::offline;
    const auto result = runFailing(DatabaseFailure(QStringLiteral("own message")));
    // Offline, the caller's "own message" is dropped along with its class, because the missing
    // connection is taken as the better explanation.
    EXPECT_EQ(result.left(), InternetConnectionFailure(QStringLiteral("Unexpected error occurred")));
    EXPECT_EQ(capture.messages(),
              (QStringList{QStringLiteral("Error handler called"), QStringLiteral("No internet connection"),
                           QStringLiteral("datasource exploded")}));
    EXPECT_EQ(capture.entries()[1].level, LogLevel::warning);
}

// A connectivity check that itself throws must not escape to the caller. The result is a generic
// failure, neither the fallback nor a claim about the connection, and both errors are logged.
TEST(RepositoryRequestHandlerTest, WhenTheCheckFailsAPlainFailureComesBack) {
    test::LogCapture capture;
    networkInfo()->answer = ScriptedNetworkInfo::Answer::throws;
    const auto result = runFailing(DatabaseFailure(QStringLiteral("own message")));
    EXPECT_EQ(result.left(), Failure(QStringLiteral("Unexpected error occurred")));
    EXPECT_TRUE(result.left().is<Failure>());
    EXPECT_EQ(capture.messages(),
              (QStringList{QStringLiteral("Error handler called"), QStringLiteral("Error in errorHandler"),
                           QStringLiteral("datasource exploded")}));
    EXPECT_EQ(capture.entries()[1].exception, QStringLiteral("checker broken"));
}

TEST(FailureTest, EqualityIsByClassAndMessage) {
    // The attached data differs, 1 against 2, and is ignored by the comparison.
    EXPECT_EQ(Failure(QStringLiteral("m"), Json(1)), Failure(QStringLiteral("m"), Json(2)));
    EXPECT_NE(Failure(QStringLiteral("m")), DatabaseFailure(QStringLiteral("m")));
    EXPECT_NE(ImagePickerFailure(QStringLiteral("m")), ImageValidationFailure(QStringLiteral("m")));
    EXPECT_NE(Failure(QStringLiteral("m")), Failure(QStringLiteral("n")));
    // Passing a subclass around as Failure keeps its class.
    const Failure stored = LogExportEmptyFailure(QStringLiteral("No logs to export"));
    EXPECT_TRUE(stored.is<LogExportEmptyFailure>());
    // The class test is exact: a subclass does not count as a plain Failure. That is what gives
    // the plain-failure check in the test above its meaning.
    EXPECT_FALSE(stored.is<Failure>());
}

TEST(FailureTest, TextFormWritesAbsentValuesAsNull) {
    EXPECT_EQ(Failure(QStringLiteral("Unexpected error occurred")).toString(),
              QStringLiteral("Failure(errorMessage: Unexpected error occurred, errorData null, errorCode: null)"));
    // A JSON string is written without quotes, so d and not "d"; a number is written as it is.
    EXPECT_EQ(Failure(QStringLiteral("m"), Json("d"), Json(7)).toString(),
              QStringLiteral("Failure(errorMessage: m, errorData d, errorCode: 7)"));
}

// A database the user can act on is named for what it is, online or not; the rest keeps the fallback.
TEST(RepositoryRequestHandlerTest, DatabaseProblemsAreNamedForWhatTheyAre) {
    struct Case {
        int code;
        const char* message; // nullptr: the fallback
    };
    const Case cases[] = {
        {SQLITE_BUSY, "The database is in use by another program. Close that program and try again."},
        {SQLITE_LOCKED, "The database is in use by another program. Close that program and try again."},
        {SQLITE_READONLY_DIRECTORY, "The database cannot be changed: its file or folder is read-only."},
        {SQLITE_FULL, "The disk is full. Free some space and try again."},
        {SQLITE_CORRUPT, "The database file is damaged."},
        {SQLITE_NOTADB, "The database file is damaged."},
        {SQLITE_CANTOPEN, "The database file cannot be opened or created: check that the data folder exists and can "
                          "be written to."},
        {SQLITE_CONSTRAINT_UNIQUE, nullptr},
    };
    // Both answers are tried to show that a recognised database error does not depend on the
    // connection and is not reported as a network problem.
    for (const auto answer : {ScriptedNetworkInfo::Answer::online, ScriptedNetworkInfo::Answer::offline}) {
        networkInfo()->answer = answer;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.code);
            RepositoryRequestHandler<int> handler;
            const int code = c.code;
            const auto result =
                test::await(handler.call(Failure(kUnexpectedErrorMessage), [code]() -> QCoro::Task<int> {
                    // The engine text is the same for every case, so only the code can lead to the
                    // right message.
                    throw db::DatabaseException(QStringLiteral("engine text"), QStringLiteral("UPDATE x"), {}, code);
                    co_return 0;
                }));
            ASSERT_TRUE(result.isLeft());
            if (c.message != nullptr) {
                EXPECT_EQ(result.left(), DatabaseFailure(QString::fromUtf8(c.message)));
            } else if (answer == ScriptedNetworkInfo::Answer::online) {
                // An unrecognised code follows the ordinary path, where the fallback survives only
                // while online; the offline turn of this case is checked just for being a Left.
                EXPECT_EQ(result.left(), Failure(kUnexpectedErrorMessage));
            }
        }
    }
}

// The samples differ in verb, capital letters and path, and the system's reason stands at the end
// of the text; that reason alone decides the message.
TEST(RepositoryRequestHandlerTest, FileSystemCausesAreNamedForWhatTheyAre) {
    struct Case {
        const char* text;
        const char* message; // nullptr: not a file-system cause
    };
    const Case cases[] = {
        {"Cannot write /data/images/a.jpg: No space left on device",
         "The disk is full. Free some space and try again."},
        {"cannot save /mnt/ro/a.jpg: Read-only file system",
         "The folder is on a read-only disk; nothing can be saved there."},
        {"Cannot copy a to b: Permission denied", "Tovrin may not write there: permission denied."},
        {"cannot read /p/picked.jpg: No such file or directory",
         "The file is no longer there; it may have been moved or deleted."},
        {"datasource exploded", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Failure> failure =
            fileSystemFailureOf(std::make_exception_ptr(TovrinException(QString::fromUtf8(c.text))));
        // An unrelated error gives an empty result and not a generic failure, so a caller can tell
        // that the cause was not the file system.
        if (c.message == nullptr) {
            EXPECT_FALSE(failure.has_value());
        } else {
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(*failure, FileSystemFailure(QString::fromUtf8(c.message)));
        }
    }
}

} // namespace
} // namespace tovrin
