#include "core/shared/validation/not_empty_validator.h"

#include "core/util/translations.h"

namespace tovrin {

ValidationResult NotEmptyValidator::validate(const TextValue& value) const {
    if (value.has_value() && !value->trimmed().isEmpty()) {
        return kValidationSuccess;
    }
    return ValidationFailure{tr(QStringLiteral("fieldCannotBeEmpty"))};
}

} // namespace tovrin
