/*
 * Wraps a composite validator as a callable giving the first failure's message, or nullopt.
 */
#include "core/shared/validation/validator_form_extension.h"

namespace tovrin {

FormFieldValidator ValidatorFormExtension::toFormValidator(const TextCompositeValidator& validator) {
    return [validator](const TextValue& text) { return failureMessage(validator.validate(text)); };
}

} // namespace tovrin
