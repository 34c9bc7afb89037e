#pragma once

#include "core/presentation/state/readable_type_name.h"

#include <QString>

#include <concepts>
#include <type_traits>
#include <typeinfo>

namespace tovrin {

// What observers learn about a state: its type name and its full text form. Observers only ever see
// text, so formatting works on any state.
struct StateDescription {
    QString typeName;
    QString text;

    bool operator==(const StateDescription&) const = default;
};

namespace detail {

template <typename S>
concept HasMemberToString = requires(const S& state) {
    { state.toString() } -> std::convertible_to<QString>;
};

template <typename S>
concept HasFreeToString = requires(const S& state) {
    { toString(state) } -> std::convertible_to<QString>;
};

template <typename S>
concept HasMemberTypeName = requires(const S& state) {
    { state.typeName() } -> std::convertible_to<QString>;
};

} // namespace detail

// A state type with a text form: a member `QString toString() const`, a free `toString(const S&)`
// found by argument-dependent lookup, or one of QString, bool and the arithmetic types.
template <typename S>
concept StateWithText =
    std::same_as<S, QString> || std::is_arithmetic_v<S> || detail::HasMemberToString<S> || detail::HasFreeToString<S>;

template <StateWithText S>
QString stateText(const S& state) {
    if constexpr (std::same_as<S, QString>) {
        return state;
    } else if constexpr (std::same_as<S, bool>) {
        return state ? QStringLiteral("true") : QStringLiteral("false");
    } else if constexpr (std::is_arithmetic_v<S>) {
        return QString::number(state);
    } else if constexpr (detail::HasMemberToString<S>) {
        return state.toString();
    } else {
        return toString(state);
    }
}

// The type name is the state's own `typeName()` when it has one (a state that is a variant can name
// the alternative it holds), otherwise its class name without namespaces.
template <StateWithText S>
StateDescription describeState(const S& state) {
    StateDescription description;
    if constexpr (detail::HasMemberTypeName<S>) {
        description.typeName = state.typeName();
    } else {
        description.typeName = readableTypeName(typeid(state));
    }
    description.text = stateText(state);
    return description;
}

} // namespace tovrin
