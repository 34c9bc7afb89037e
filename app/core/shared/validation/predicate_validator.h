/*
 * Adapts a callable to the Validator interface: true means success, false gives the one message
 * fixed at construction.
 */
#pragma once

#include "core/shared/validation/validator.h"

#include <QString>

#include <functional>
#include <utility>

namespace tovrin {

template <typename T>
class PredicateValidator : public Validator<T> {
public:
    using Predicate = std::function<bool(const T&)>;

    PredicateValidator(Predicate predicate, QString message)
        : m_predicate(std::move(predicate)), m_message(std::move(message)) {}

    ValidationResult validate(const T& value) const override {
        // Calling an empty std::function throws std::bad_function_call, so the predicate must hold
        // a target.
        if (m_predicate(value)) {
            return kValidationSuccess;
        }
        return ValidationFailure{m_message};
    }

private:
    Predicate m_predicate;
    QString m_message;
};

} // namespace tovrin
