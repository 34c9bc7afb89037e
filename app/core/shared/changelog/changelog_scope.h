#pragma once

#include <qcoro/qcorotask.h>

#include <type_traits>

namespace tovrin {

// Switches change recording off for one piece of work. The work must be synchronous (database work
// always is): the switch is a guard on the one event loop, set while the work runs and cleared before
// control returns to the loop, so it can never leak into unrelated work that runs meanwhile.
class ChangelogScope {
public:
    class Guard {
    public:
        Guard() { ++depth(); }
        ~Guard() { --depth(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    };

    template <typename F>
    static auto disabled(F&& action) -> decltype(action()) {
        static_assert(!isTask<std::decay_t<decltype(action())>>::value,
                      "Recording can only be switched off around synchronous work");
        const Guard guard;
        return action();
    }

    static bool isDisabled() { return depth() > 0; }

private:
    template <typename T>
    struct isTask : std::false_type {};
    template <typename T>
    struct isTask<QCoro::Task<T>> : std::true_type {};

    static int& depth() {
        static int value = 0;
        return value;
    }
};

} // namespace tovrin
