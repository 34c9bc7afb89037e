// Running one use case and mapping its outcome to states, also when the holder closes or goes away
// while the use case runs.

#include "core/presentation/state/base_cubit_impl.h"
#include "core/util/completer.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tovrin {
namespace {

// Runs use cases through a small state holder and checks which states, callbacks or exceptions
// come out. The load path shows loading first and then maps the outcome to loaded or error, while
// the silent path hands the outcome to callbacks that write into the holder. Tests that must act
// in between start the task on a pending use case, close or destroy the holder, and only then
// complete the result and await the task.
struct LoadState {
    enum class Status { initial, loading, loaded, error };
    Status status = Status::initial;
    int value = 0;
    QString message;

    QString toString() const {
        // Indexed by the enumerator's number, so the order must match Status: loaded is 2 and
        // picks the third name.
        static const char* const names[] = {"initial", "loading", "loaded", "error"};
        // An empty message still leaves the separating space, so a plain loading state reads
        // "loading 0 " with a trailing blank.
        return QStringLiteral("%1 %2 %3").arg(QLatin1String(names[static_cast<int>(status)])).arg(value).arg(message);
    }
    bool operator==(const LoadState&) const = default;
};

using UseCase = std::function<QCoro::Task<FailureOr<int>>()>;

class LoadCubit : public BaseCubitImpl<LoadState> {
public:
    LoadCubit() : BaseCubitImpl(LoadState{}) {}

    QCoro::Task<void> load(UseCase useCase) {
        return executeUseCase(
            [](const QString& message) {
                return LoadState{LoadState::Status::error, 0, message};
            },
            [] { return LoadState{LoadState::Status::loading}; },
            [](const int& value) {
                return LoadState{LoadState::Status::loaded, value};
            },
            std::move(useCase));
    }

    // The callbacks reach into the holder, as real ones do.
    QCoro::Task<void> loadSilently(UseCase useCase) {
        // Both callbacks capture this, so they may run only while the holder exists; a closed
        // holder still counts as existing.
        return executeUseCaseSilent([this](const QString& message) { errors.push_back(message); },
                                    [this](const int& value) { values.push_back(value); }, std::move(useCase));
    }

    std::vector<QString> errors;
    std::vector<int> values;
};

// A use case whose result the test hands over when it chooses.
struct PendingUseCase {
    Completer<FailureOr<int>> completer;
    UseCase useCase() const {
        // The closure carries its own copy of the completer, yet completing the member still
        // answers the future, because the copies share one result.
        return [completer = completer] { return completer.future(); };
    }
};

UseCase immediately(FailureOr<int> result) {
    // The captured result lives in the closure and not in the coroutine frame, so the closure has
    // to stay alive until the body has run.
    return [result]() -> QCoro::Task<FailureOr<int>> { co_return result; };
}

TEST(BaseCubitImplTest, EmitsLoadingThenTheMappedOutcome) {
    struct Case {
        const char* name;
        FailureOr<int> result;
        std::vector<QString> states;
    };
    const std::vector<Case> cases = {
        {"value", Right(42), {QStringLiteral("loading 0 "), QStringLiteral("loaded 42 ")}},
        {"failure",
         Left(DatabaseFailure(QStringLiteral("disk full"))),
         {QStringLiteral("loading 0 "), QStringLiteral("error 0 disk full")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadCubit cubit;
        std::vector<QString> states;
        // Listening starts before load, so the loading state is recorded too.
        const Subscription subscription =
            cubit.stream().listen([&](const LoadState& state) { states.push_back(state.toString()); });
        PendingUseCase pending;

        auto task = cubit.load(pending.useCase());
        EXPECT_EQ(cubit.state().status, LoadState::Status::loading); // before the use case answers
        pending.completer.complete(c.result);
        test::await(std::move(task));
        // The stream delivers on a later turn, so the mapped state may still be queued when the
        // task is done.
        test::drainEventLoop();

        EXPECT_EQ(states, c.states);
    }
}

TEST(BaseCubitImplTest, SilentRunHandsTheOutcomeToTheCallbacksAndEmitsNothing) {
    LoadCubit cubit;
    test::await(cubit.loadSilently(immediately(Right(5))));
    test::await(cubit.loadSilently(immediately(Left(Failure(QStringLiteral("no network"))))));

    EXPECT_EQ(cubit.values, (std::vector<int>{5}));
    EXPECT_EQ(cubit.errors, (std::vector<QString>{QStringLiteral("no network")}));
    // Neither the success nor the failure moved the holder away from its initial state.
    EXPECT_EQ(cubit.state(), LoadState{});
}

TEST(BaseCubitImplTest, AHolderClosedDuringTheUseCaseKeepsItsLastState) {
    LoadCubit cubit;
    PendingUseCase pending;
    auto task = cubit.load(pending.useCase());
    // Loading is already emitted here and the result is still open, so the later loaded state has
    // to be dropped without throwing.
    cubit.close();
    pending.completer.complete(Right(1));

    EXPECT_NO_THROW(test::await(std::move(task)));
    EXPECT_EQ(cubit.state().status, LoadState::Status::loading);
}

TEST(BaseCubitImplTest, AClosedHolderStillHearsASilentOutcome) {
    LoadCubit cubit;
    PendingUseCase pending;
    auto task = cubit.loadSilently(pending.useCase());
    // Closing ends emission only; the silent path emits nothing, so its value callback still
    // receives the 9.
    cubit.close();
    pending.completer.complete(Right(9));
    test::await(std::move(task));
    EXPECT_EQ(cubit.values, (std::vector<int>{9}));
}

TEST(BaseCubitImplTest, AHolderDestroyedDuringTheUseCaseIsNotTouched) {
    PendingUseCase loading;
    PendingUseCase silent;
    auto cubit = std::make_unique<LoadCubit>();
    auto loadTask = cubit->load(loading.useCase());
    auto silentTask = cubit->loadSilently(silent.useCase());
    // Both tasks are suspended on their completers and owned by this test, so they outlive the
    // holder and resume without it.
    cubit.reset();
    loading.completer.complete(Right(1));
    silent.completer.complete(Left(Failure(QStringLiteral("late"))));

    // AddressSanitizer would stop here if either task reached the destroyed holder.
    EXPECT_NO_THROW(test::await(std::move(loadTask)));
    EXPECT_NO_THROW(test::await(std::move(silentTask)));
}

TEST(BaseCubitImplTest, AnExceptionFromTheUseCaseIsNotCaught) {
    LoadCubit cubit;
    const UseCase throwing = []() -> QCoro::Task<FailureOr<int>> {
        throw std::runtime_error("bug in use case");
        // Never reached, but it makes the lambda a coroutine, so the exception is stored in the
        // task and surfaces on await.
        co_return Right(0);
    };
    EXPECT_THROW(test::await(cubit.load(throwing)), std::runtime_error);
    // Only a returned Failure is mapped to the error state; a thrown exception leaves the holder
    // at loading.
    EXPECT_EQ(cubit.state().status, LoadState::Status::loading);
}

} // namespace
} // namespace tovrin
