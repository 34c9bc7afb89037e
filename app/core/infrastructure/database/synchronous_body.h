#pragma once

#include <qcoro/qcorofwd.h>

#include <type_traits>

namespace tovrin::db {

template <typename T>
struct IsCoroutineTask : std::false_type {};
template <typename T>
struct IsCoroutineTask<QCoro::Task<T>> : std::true_type {};

// A transaction body runs to its end before COMMIT. A coroutine body would return at its first
// co_await, commit half its work and resume outside the transaction, so the compiler refuses one.
template <typename F>
constexpr void requireSynchronousTransactionBody() {
    static_assert(!IsCoroutineTask<std::remove_cvref_t<std::invoke_result_t<F&>>>::value,
                  "a transaction body runs synchronously: it must not be a coroutine (no co_await inside a "
                  "transaction)");
}

} // namespace tovrin::db
