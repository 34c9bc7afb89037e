#pragma once

#include "core/shared/validation/composite_validator.h"

#include <QString>

#include <functional>
#include <optional>

namespace tovrin {

// What a form field calls on each change: the message to show, or nothing when the text is valid.
using FormFieldValidator = std::function<std::optional<QString>(const TextValue&)>;

class ValidatorFormExtension {
public:
    ValidatorFormExtension() = delete;

    // The composite is copied into the function; its validators are shared, immutable objects.
    static FormFieldValidator toFormValidator(const TextCompositeValidator& validator);
};

} // namespace tovrin
