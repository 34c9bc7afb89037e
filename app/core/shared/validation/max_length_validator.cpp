/*
 * Accepts an absent text or one of at most m_maxLength UTF-16 units; otherwise the failure message
 * names the limit.
 */
#include "core/shared/validation/max_length_validator.h"

#include "core/util/translations.h"

namespace tovrin {

ValidationResult MaxLengthValidator::validate(const TextValue& value) const {
    if (!value.has_value() || value->size() <= m_maxLength) {
        return kValidationSuccess;
    }
    return ValidationFailure{
        tr(QStringLiteral("mustBeNoMoreThanNCharacters"), {{QStringLiteral("count"), QString::number(m_maxLength)}})};
}

} // namespace tovrin
