#pragma once

#include "core/shared/validation/validator.h"

#include <QtGlobal>

namespace tovrin {

// Length in UTF-16 units, untrimmed; an absent text is shorter than any minimum.
class MinLengthValidator : public TextValidator {
public:
    explicit MinLengthValidator(qsizetype minLength) : m_minLength(minLength) {}

    ValidationResult validate(const TextValue& value) const override;

    qsizetype minLength() const { return m_minLength; }

private:
    qsizetype m_minLength;
};

} // namespace tovrin
