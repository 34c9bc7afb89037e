/*
 * Accepts a present text of at least m_minLength UTF-16 units; an absent one fails even with a
 * minimum of zero.
 */
#include "core/shared/validation/min_length_validator.h"

#include "core/util/translations.h"

namespace tovrin {

ValidationResult MinLengthValidator::validate(const TextValue& value) const {
    if (value.has_value() && value->size() >= m_minLength) {
        return kValidationSuccess;
    }
    return ValidationFailure{
        tr(QStringLiteral("mustBeAtLeastNCharacters"), {{QStringLiteral("count"), QString::number(m_minLength)}})};
}

} // namespace tovrin
