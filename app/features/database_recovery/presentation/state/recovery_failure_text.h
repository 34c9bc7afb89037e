#pragma once

#include "core/error/handling/failures.h"

#include <QString>

namespace tovrin {

// The translated text of `key` with the failure's message as its "error" argument.
QString recoveryFailureText(const QString& key, const Failure& failure);

} // namespace tovrin
