#pragma once

#include "core/error/handling/failures.h"
#include "core/presentation/state/cubit.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <type_traits>
#include <utility>

namespace tovrin {

namespace detail {

template <typename R>
struct UseCaseResult;

template <typename T>
struct UseCaseResult<QCoro::Task<FailureOr<T>>> {
    using Value = T;
};

} // namespace detail

// The value type T of a use case: a callable returning QCoro::Task<FailureOr<T>>.
template <typename UseCase>
using UseCaseValue = typename detail::UseCaseResult<std::invoke_result_t<UseCase&>>::Value;

// A state holder that runs one use case at a time and maps its outcome to states.
//
// The holder may be closed while the use case runs (the states are then dropped by safeEmit) or even
// destroyed: the operations keep a guard and touch nothing of the holder after the await once it is
// gone. An exception thrown by the use case is not caught; use cases report failures as values.
template <typename State>
class BaseCubitImpl : public Cubit<State> {
public:
    using Cubit<State>::Cubit;

protected:
    // Emits loadingState(), awaits the use case, then emits errorState(message) for a failure or
    // successState(value) for a value.
    template <typename UseCase, typename T = UseCaseValue<UseCase>>
    QCoro::Task<void>
    executeUseCase(std::function<State(const QString&)> errorState, std::function<State()> loadingState,
                   std::function<State(const std::type_identity_t<T>&)> successState, UseCase useCase) {
        const QPointer<CubitBase> guard(this);
        this->safeEmit(loadingState());
        auto task = useCase();
        const FailureOr<T> result = co_await std::move(task);
        if (guard.isNull()) {
            co_return;
        }
        if (result.isLeft()) {
            this->safeEmit(errorState(result.left().errorMessage()));
        } else {
            this->safeEmit(successState(result.right()));
        }
    }

    // Awaits the use case and hands its failure message or value to the callbacks; emits nothing
    // itself. The callbacks are skipped when the holder is gone (they usually reach into it), but still
    // run when it is only closed.
    template <typename UseCase, typename T = UseCaseValue<UseCase>>
    QCoro::Task<void> executeUseCaseSilent(std::function<void(const QString&)> onError,
                                           std::function<void(const std::type_identity_t<T>&)> onSuccess,
                                           UseCase useCase) {
        const QPointer<CubitBase> guard(this);
        auto task = useCase();
        const FailureOr<T> result = co_await std::move(task);
        if (guard.isNull()) {
            co_return;
        }
        if (result.isLeft()) {
            onError(result.left().errorMessage());
        } else {
            onSuccess(result.right());
        }
    }
};

} // namespace tovrin
