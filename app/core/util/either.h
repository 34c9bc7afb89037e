#pragma once

#include "core/error/exceptions.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace tovrin {

// The value of an operation that has no value of its own.
struct Unit {
    bool operator==(const Unit&) const = default;
};

template <typename L>
struct LeftValue {
    L value;
};
template <typename R>
struct RightValue {
    R value;
};

template <typename L>
LeftValue<std::decay_t<L>> Left(L&& value) {
    return {std::forward<L>(value)};
}
template <typename R>
RightValue<std::decay_t<R>> Right(R&& value) {
    return {std::forward<R>(value)};
}

// The result of an operation that can fail: a failure on the left or a value on the right.
// `return Left(failure);` and `return Right(value);` convert into any matching Either.
template <typename L, typename R>
class Either {
public:
    template <typename L2>
    requires std::is_constructible_v<L, L2&&> Either(LeftValue<L2>&& left)
        : m_value(std::in_place_index<0>, std::move(left.value)) {}

    template <typename R2>
    requires std::is_constructible_v<R, R2&&> Either(RightValue<R2>&& right)
        : m_value(std::in_place_index<1>, std::move(right.value)) {}

    static Either left(L value) { return Either(std::in_place_index<0>, std::move(value)); }
    static Either right(R value) { return Either(std::in_place_index<1>, std::move(value)); }

    bool isLeft() const { return m_value.index() == 0; }
    bool isRight() const { return m_value.index() == 1; }

    const L& left() const& {
        if (!isLeft()) {
            throw StateError(QStringLiteral("Either holds a right value"));
        }
        return std::get<0>(m_value);
    }
    const R& right() const& {
        if (!isRight()) {
            throw StateError(QStringLiteral("Either holds a left value"));
        }
        return std::get<1>(m_value);
    }
    L takeLeft() && { return std::move(const_cast<L&>(left())); }
    R takeRight() && { return std::move(const_cast<R&>(right())); }

    // Applies onLeft or onRight; both must return the same type.
    template <typename FL, typename FR>
    auto fold(FL&& onLeft, FR&& onRight) const {
        return isLeft() ? std::forward<FL>(onLeft)(std::get<0>(m_value))
                        : std::forward<FR>(onRight)(std::get<1>(m_value));
    }

    // A new Either with the right value mapped; a left value passes through.
    template <typename F>
    auto map(F&& fn) const -> Either<L, std::decay_t<std::invoke_result_t<F, const R&>>> {
        using R2 = std::decay_t<std::invoke_result_t<F, const R&>>;
        if (isLeft()) {
            return Either<L, R2>::left(std::get<0>(m_value));
        }
        return Either<L, R2>::right(std::forward<F>(fn)(std::get<1>(m_value)));
    }

    R getOrElse(R fallback) const { return isRight() ? std::get<1>(m_value) : std::move(fallback); }

    bool operator==(const Either& other) const = default;

private:
    template <std::size_t I, typename V>
    Either(std::in_place_index_t<I> index, V&& value) : m_value(index, std::forward<V>(value)) {}

    std::variant<L, R> m_value;
};

} // namespace tovrin
