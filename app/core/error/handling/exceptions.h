#pragma once

#include "core/error/handling/failures.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace tovrin {

// Decides which failure a caught exception becomes: the fallback while the machine reports an
// internet connection, an InternetConnectionFailure while it reports none, and a plain
// "Unexpected error occurred" failure when the check itself fails. Takes NetworkInfo from the registry.
QCoro::Task<Failure> errorHandler(std::exception_ptr error, Failure fallback);

} // namespace tovrin
