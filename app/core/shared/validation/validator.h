#pragma once

#include "core/shared/validation/validation_result.h"

#include <QString>

#include <optional>

namespace tovrin {

template <typename T>
class Validator {
public:
    virtual ~Validator() = default;

    virtual ValidationResult validate(const T& value) const = 0;
};

// Form fields hand over their text, or nothing when the field has never held any.
using TextValue = std::optional<QString>;
using TextValidator = Validator<TextValue>;

} // namespace tovrin
