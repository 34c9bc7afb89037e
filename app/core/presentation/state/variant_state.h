#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace tovrin {

// The base of a state holder's state that is one of several alternatives: built implicitly from any
// alternative, asked with is<T>() and as<T>(), equal when the same alternative holds equal values.
// The derived class adds its text forms.
template <typename... Alternatives>
class VariantState {
public:
    using Value = std::variant<Alternatives...>;

    VariantState() = default;
    template <typename T>
    requires std::is_constructible_v<Value, T> VariantState(T value)
        : m_value(std::move(value)) {} // NOLINT: implicit by design

    const Value& value() const { return m_value; }

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(m_value);
    }
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&m_value);
    }

    bool operator==(const VariantState&) const = default;

private:
    Value m_value;
};

} // namespace tovrin
