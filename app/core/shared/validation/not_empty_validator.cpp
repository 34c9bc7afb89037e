#include "core/shared/validation/not_empty_validator.h"

#include "core/shared/validation/text_sanitizer.h"
#include "core/util/translations.h"

namespace tovrin {

ValidationResult NotEmptyValidator::validate(const TextValue& value) const {
    // Judged as it would be stored: control and direction characters alone are no text either.
    if (value.has_value() && !TextSanitizer::singleLine(*value).trimmed().isEmpty()) {
        return kValidationSuccess;
    }
    return ValidationFailure{tr(QStringLiteral("fieldCannotBeEmpty"))};
}

} // namespace tovrin
