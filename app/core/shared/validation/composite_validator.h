#pragma once

#include "core/shared/validation/validator.h"

#include <memory>
#include <utility>
#include <vector>

namespace tovrin {

// Runs its validators in order and stops at the first failure, so a field shows one message at a
// time, in the order the list gives.
template <typename T>
class CompositeValidator : public Validator<T> {
public:
    using ValidatorList = std::vector<std::shared_ptr<const Validator<T>>>;

    CompositeValidator() = default;
    explicit CompositeValidator(ValidatorList validators) : m_validators(std::move(validators)) {}

    ValidationResult validate(const T& value) const override {
        for (const auto& validator : m_validators) {
            ValidationResult result = validator->validate(value);
            if (!isValid(result)) {
                return result;
            }
        }
        return kValidationSuccess;
    }

    const ValidatorList& validators() const { return m_validators; }

private:
    ValidatorList m_validators;
};

using TextCompositeValidator = CompositeValidator<TextValue>;

} // namespace tovrin
