// One fetch of a user's project ids until the projects change, shared by concurrent callers; failures are
// forgotten.

#include "core/error/exceptions.h"
#include "core/shared/app_context/user_project_ids_cache.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

using Result = FailureOr<QStringList>;

// Each call waits until the test completes the fetch it started.
struct FetchStub {
    // Entry i is the user id of the fetch whose completer sits at pending[i]; both lists grow
    // together, in the order the fetches start.
    QStringList calls;
    // Entries are added and not removed, so an index keeps naming the same fetch and a test can
    // finish fetches in whatever order it needs.
    std::vector<Completer<Result>> pending;

    UserProjectIdsCache::FetchProjectIds function() {
        // The lambda keeps a pointer to the stub, so the stub must live as long as fetches can be
        // started. The tests declare it before the cache, which makes it the last of the two to be
        // destroyed.
        return [this](const QString& userId) {
            calls << userId;
            Completer<Result> completer;
            // The stored copy and the local completer share their state: completing the one in
            // pending resolves the future returned here.
            pending.push_back(completer);
            return completer.future();
        };
    }
};

const QStringList kIds{QStringLiteral("t1"), QStringLiteral("t2")};

TEST(UserProjectIdsCacheTest, ConcurrentCallersShareOneFetchAndASuccessIsNeverRepeated) {
    FetchStub stub;
    UserProjectIdsCache cache(stub.function());

    auto first = cache.getOrFetch(QStringLiteral("u1"));
    auto second = cache.getOrFetch(QStringLiteral("u1"));
    // Nothing has been awaited yet, so this also shows that getOrFetch starts the fetch during the
    // call itself, and that the second call joined the one still running.
    EXPECT_EQ(stub.calls, QStringList{QStringLiteral("u1")});

    stub.pending.at(0).complete(Result::right(kIds));
    EXPECT_EQ(test::await(std::move(first)), kIds);
    EXPECT_EQ(test::await(std::move(second)), kIds);

    // The answer stays until the projects change.
    EXPECT_EQ(test::await(cache.getOrFetch(QStringLiteral("u1"))), kIds);
    // Still one after three calls: the third came after completion and was answered from the kept
    // success.
    EXPECT_EQ(stub.calls.size(), 1);
}

TEST(UserProjectIdsCacheTest, AfterAnInvalidationTheNextCallFetchesAgain) {
    FetchStub stub;
    UserProjectIdsCache cache(stub.function());
    auto first = cache.getOrFetch(QStringLiteral("u1"));
    // Invalidated while the first fetch runs: its caller still gets its answer, the next call fetches anew.
    cache.invalidateAll();
    auto second = cache.getOrFetch(QStringLiteral("u1"));
    // An ASSERT, because pending.at(1) further down would throw if the second fetch had not been
    // started.
    ASSERT_EQ(stub.calls.size(), 2);
    // The old fetch fails while the newer one is still open. If its cleanup went by user id alone,
    // it would remove the newer entry and the last call of this test would start a third fetch.
    stub.pending.at(0).complete(Result::left(Failure(QStringLiteral("gone"))));
    EXPECT_TRUE(test::await(std::move(first)).isEmpty());
    // The first fetch's failure does not drop the newer entry.
    EXPECT_TRUE(cache.hasEntry(QStringLiteral("u1")));
    const QStringList more{QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")};
    stub.pending.at(1).complete(Result::right(more));
    EXPECT_EQ(test::await(std::move(second)), more);
    EXPECT_EQ(test::await(cache.getOrFetch(QStringLiteral("u1"))), more);
    EXPECT_EQ(stub.calls.size(), 2);
}

TEST(UserProjectIdsCacheTest, UsersAreFetchedSeparately) {
    FetchStub stub;
    UserProjectIdsCache cache(stub.function());

    auto first = cache.getOrFetch(QStringLiteral("u1"));
    auto second = cache.getOrFetch(QStringLiteral("u2"));
    EXPECT_EQ(stub.calls, (QStringList{QStringLiteral("u1"), QStringLiteral("u2")}));

    // Completed in reverse order, u2 before u1, so answers assigned by order of completion would
    // show up as swapped lists.
    stub.pending.at(1).complete(Result::right(QStringList{QStringLiteral("x")}));
    stub.pending.at(0).complete(Result::right(kIds));
    EXPECT_EQ(test::await(std::move(first)), kIds);
    EXPECT_EQ(test::await(std::move(second)), QStringList{QStringLiteral("x")});
}

TEST(UserProjectIdsCacheTest, AFailedFetchGivesEmptyListsLogsAndIsRetried) {
    test::LogCapture capture;
    FetchStub stub;
    UserProjectIdsCache cache(stub.function());

    auto first = cache.getOrFetch(QStringLiteral("u1"));
    auto second = cache.getOrFetch(QStringLiteral("u1"));
    // Both callers wait on this one fetch, and the failure reaches each of them as an empty list,
    // not as an exception.
    stub.pending.at(0).complete(Result::left(Failure(QStringLiteral("db gone"))));
    EXPECT_TRUE(test::await(std::move(first)).isEmpty());
    EXPECT_TRUE(test::await(std::move(second)).isEmpty());
    // The entry has to go, or the empty list would be served to later callers until the next
    // invalidation.
    EXPECT_FALSE(cache.hasEntry(QStringLiteral("u1")));

    const auto warnings = capture.withMessage(QStringLiteral("UserProjectIdsCache: template fetch failed"));
    // One failed fetch gives one warning, although two callers received its result.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.at(0).level, LogLevel::warning);
    EXPECT_EQ(warnings.at(0).category, LogCategory::discovery);
    EXPECT_EQ(warnings.at(0).data, Json({{"userId", "u1"}, {"error", "db gone"}}));

    auto retry = cache.getOrFetch(QStringLiteral("u1"));
    ASSERT_EQ(stub.calls.size(), 2);
    stub.pending.at(1).complete(Result::right(kIds));
    EXPECT_EQ(test::await(std::move(retry)), kIds);
    EXPECT_TRUE(cache.hasEntry(QStringLiteral("u1")));
}

TEST(UserProjectIdsCacheTest, AFetchThatThrowsGivesAnEmptyListLogsAnErrorAndIsRetried) {
    test::LogCapture capture;
    FetchStub stub;
    UserProjectIdsCache cache(stub.function());

    auto first = cache.getOrFetch(QStringLiteral("u1"));
    // An exception takes another path than a Failure result: it is logged at error level, with its
    // text in the exception field instead of in data.
    stub.pending.at(0).completeError(std::make_exception_ptr(StateError(QStringLiteral("kaput"))));
    EXPECT_TRUE(test::await(std::move(first)).isEmpty());
    EXPECT_FALSE(cache.hasEntry(QStringLiteral("u1")));

    const auto errors = capture.withMessage(QStringLiteral("UserProjectIdsCache: unexpected error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0).level, LogLevel::error);
    EXPECT_EQ(errors.at(0).category, LogCategory::discovery);
    EXPECT_EQ(errors.at(0).exception, QStringLiteral("kaput"));
    EXPECT_EQ(errors.at(0).data, Json({{"userId", "u1"}}));

    auto retry = cache.getOrFetch(QStringLiteral("u1"));
    EXPECT_EQ(stub.calls.size(), 2);
    stub.pending.at(1).complete(Result::right(kIds));
    EXPECT_EQ(test::await(std::move(retry)), kIds);
}

TEST(UserProjectIdsCacheTest, AFetchFunctionThatThrowsBeforeStartingIsHandledTheSameWay) {
    test::LogCapture capture;
    int calls = 0;
    // Without co_await or co_return this lambda is a plain function, so the throw leaves the call
    // itself before any task exists. Handling errors only where the task is awaited would miss it.
    UserProjectIdsCache cache([&calls](const QString&) -> QCoro::Task<Result> {
        ++calls;
        throw std::runtime_error("no repository");
    });

    EXPECT_TRUE(test::await(cache.getOrFetch(QStringLiteral("u1"))).isEmpty());
    EXPECT_TRUE(test::await(cache.getOrFetch(QStringLiteral("u1"))).isEmpty());
    // Each call runs the function again, since a start that threw leaves no entry behind; hence
    // also two log entries below.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(capture.withMessage(QStringLiteral("UserProjectIdsCache: unexpected error")).size(), 2);
}

TEST(UserProjectIdsCacheTest, AFetchFinishingAfterTheCacheIsGoneTouchesNothingFreed) {
    FetchStub stub;
    auto cache = std::make_unique<UserProjectIdsCache>(stub.function());
    auto pending = cache->getOrFetch(QStringLiteral("u1"));
    cache.reset();

    // A failure is the outcome that normally drops the entry, so it exercises the step that would
    // reach into the destroyed cache. The waiting caller still gets its empty list.
    stub.pending.at(0).complete(Result::left(Failure(QStringLiteral("late"))));
    EXPECT_TRUE(test::await(std::move(pending)).isEmpty());
}

} // namespace
} // namespace tovrin
