#pragma once

#include "core/shared/validation/composite_validator.h"

namespace tovrin {

// The compositions the forms use. Messages of the connection fields are translated here, when the
// validator is built, so a language change shows on the next form that builds one.
class ValidatorFactory {
public:
    ValidatorFactory() = delete;

    // Project-join form.
    static TextCompositeValidator accessCode();
    static TextCompositeValidator port();
    static TextCompositeValidator ipAddress();

    // Names in the single-line input sheet: not empty, 1 to 100 characters.
    static TextCompositeValidator name();
    // Event form: title not empty, 1 to 200 characters; description at most 400, may be absent.
    static TextCompositeValidator eventTitle();
    static TextCompositeValidator eventDescription();
    // Nameplate and performance parameters: name not empty, at most 50; value at most 50.
    static TextCompositeValidator parameterName();
    static TextCompositeValidator parameterValue();
};

} // namespace tovrin
