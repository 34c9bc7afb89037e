#pragma once

#include <QString>

#include <utility>

namespace tovrin::db {

// One slot of an insert/update record: absent (the column is not written) or present with a value.
// For a nullable column T is std::optional<X>, so a present slot may hold null and writes NULL.
template <typename T>
class Value {
public:
    Value() = default;
    Value(T value) : m_present(true), m_value(std::move(value)) {}
    template <typename U>
    requires std::is_constructible_v<T, U&&> &&(!std::is_same_v<std::decay_t<U>, Value>)Value(U&& value)
        : m_present(true), m_value(std::forward<U>(value)) {}

    static Value absent() { return Value(); }

    bool present() const { return m_present; }
    const T& value() const { return m_value; }

    bool operator==(const Value&) const = default;

private:
    bool m_present = false;
    T m_value{};
};

} // namespace tovrin::db
