#pragma once

#include "core/shared/validation/validator.h"

namespace tovrin {

// Blank text counts as empty: a name of spaces, or of characters that are never stored, is no name.
class NotEmptyValidator : public TextValidator {
public:
    ValidationResult validate(const TextValue& value) const override;
};

} // namespace tovrin
