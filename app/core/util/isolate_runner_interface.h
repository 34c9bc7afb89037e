#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace tovrin {

// Moves one pure computation off the event loop. The function must be self-contained: it gets a copy
// of its input, shares no services with the event loop and logs nothing; its result is handed back.
// An exception thrown by the function fails the returned task with that exception.
class IsolateRunnerInterface {
public:
    virtual ~IsolateRunnerInterface() = default;

    template <typename I, typename F, typename R = std::decay_t<std::invoke_result_t<F, I>>>
    QCoro::Task<R> run(F function, I input) {
        auto slot = std::make_shared<Slot<R>>();
        // The job is bound to a local first: GCC 12 destroys a capturing lambda twice when it is a
        // temporary inside a co_await expression.
        std::function<void()> job = [slot, function = std::move(function), input = std::move(input)]() mutable {
            try {
                slot->value.emplace(function(std::move(input)));
            } catch (...) {
                slot->error = std::current_exception();
            }
        };
        co_await runJob(std::move(job));
        if (slot->error) {
            std::rethrow_exception(slot->error);
        }
        co_return std::move(*slot->value);
    }

    // Computes on the event loop at once when there are fewer items than threshold, else on a worker.
    template <typename Item, typename F, typename R = std::decay_t<std::invoke_result_t<F, std::vector<Item>>>>
    QCoro::Task<R> runIfLarge(F function, std::vector<Item> items, int threshold) {
        if (static_cast<long long>(items.size()) < threshold) {
            co_return function(std::move(items));
        }
        co_return co_await run(std::move(function), std::move(items));
    }

protected:
    // Runs job (which never throws) somewhere and completes when it has finished.
    virtual QCoro::Task<void> runJob(std::function<void()> job) = 0;

private:
    template <typename R>
    struct Slot {
        std::optional<R> value;
        std::exception_ptr error;
    };
};

} // namespace tovrin
