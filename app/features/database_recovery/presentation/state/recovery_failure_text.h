#pragma once

#include "core/error/handling/failures.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"

#include <QString>

namespace tovrin {

// The translated text of `key` with the failure's message as its "error" argument.
QString recoveryFailureText(const QString& key, const Failure& failure);

// A recovery step's outcome: a failure is logged as `logMessage` and its text (under `errorKey`) handed to
// `show`. True when the step succeeded.
template <typename T, typename Show>
bool recoveryStepSucceeded(const FailureOr<T>& result, TaggedLogger& log, const QString& logMessage,
                           const QString& errorKey, Show&& show) {
    if (result.isRight()) {
        return true;
    }
    log.e(logMessage, Json{{"error", result.left().toString()}});
    show(recoveryFailureText(errorKey, result.left()));
    return false;
}

} // namespace tovrin
