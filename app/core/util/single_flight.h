#pragma once

#include "core/util/completer.h"

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// Runs one asynchronous operation at a time: a call made while one is running joins it and gets the
// same result (or error) instead of starting a second one.
template <typename T>
class SingleFlight {
public:
    SingleFlight() : m_inFlight(std::make_shared<std::optional<Completer<T>>>()) {}

    bool isRunning() const { return m_inFlight->has_value(); }

    QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation) {
        if (m_inFlight->has_value()) {
            return (*m_inFlight)->future();
        }
        return start(m_inFlight, std::move(operation));
    }

private:
    static QCoro::Task<T> start(std::shared_ptr<std::optional<Completer<T>>> slot,
                                std::function<QCoro::Task<T>()> operation) {
        Completer<T> completer;
        slot->emplace(completer);
        auto joined = completer.future();
        try {
            if constexpr (std::is_void_v<T>) {
                co_await operation();
                slot->reset();
                completer.complete();
            } else {
                auto value = co_await operation();
                slot->reset();
                completer.complete(std::move(value));
            }
        } catch (...) {
            slot->reset();
            completer.completeError(std::current_exception());
        }
        co_return co_await joined;
    }

    std::shared_ptr<std::optional<Completer<T>>> m_inFlight;
};

} // namespace tovrin
