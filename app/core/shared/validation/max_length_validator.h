#pragma once

#include "core/shared/validation/validator.h"

#include <QtGlobal>

namespace tovrin {

// Length in UTF-16 units, untrimmed; an absent text is within any maximum, so optional fields can
// use it alone.
class MaxLengthValidator : public TextValidator {
public:
    explicit MaxLengthValidator(qsizetype maxLength) : m_maxLength(maxLength) {}

    ValidationResult validate(const TextValue& value) const override;

    qsizetype maxLength() const { return m_maxLength; }

private:
    qsizetype m_maxLength;
};

} // namespace tovrin
