#pragma once

#include "core/util/uncaught_error.h"

#include <QString>

#include <vector>

namespace tovrin::test {

// Collects what reaches the uncaught-error hook while it lives: "where: error" in `messages`, the error's
// text alone in `errors`.
class UncaughtErrors {
public:
    UncaughtErrors() {
        setUncaughtErrorHandler([this](std::exception_ptr error, const QString& where) {
            errors.push_back(describeException(error));
            messages.push_back(where + QStringLiteral(": ") + errors.back());
        });
    }
    ~UncaughtErrors() { setUncaughtErrorHandler({}); }
    UncaughtErrors(const UncaughtErrors&) = delete;
    UncaughtErrors& operator=(const UncaughtErrors&) = delete;

    std::vector<QString> messages;
    std::vector<QString> errors;
};

} // namespace tovrin::test
