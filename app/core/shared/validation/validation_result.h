#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace tovrin {

struct ValidationSuccess {
    bool operator==(const ValidationSuccess&) const = default;
};

// The message is already translated, ready to show under the field.
struct ValidationFailure {
    QString message;

    bool operator==(const ValidationFailure&) const = default;
};

using ValidationResult = std::variant<ValidationSuccess, ValidationFailure>;

// Success carries nothing, so one value serves every validator.
inline constexpr ValidationSuccess kValidationSuccess{};

inline bool isValid(const ValidationResult& result) {
    return std::holds_alternative<ValidationSuccess>(result);
}

inline std::optional<QString> failureMessage(const ValidationResult& result) {
    if (const auto* failure = std::get_if<ValidationFailure>(&result)) {
        return failure->message;
    }
    return std::nullopt;
}

} // namespace tovrin
