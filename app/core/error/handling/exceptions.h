#pragma once

#include "core/error/handling/failures.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace tovrin {

// A FileSystemFailure when the error's text carries a file-system cause the user can act on (disk full,
// read-only disk, no permission, a file that is gone); nothing otherwise.
std::optional<Failure> fileSystemFailureOf(std::exception_ptr error);

// Decides which failure a caught exception becomes: a DatabaseFailure for a database that is busy,
// read-only, full, damaged or cannot be opened, a FileSystemFailure for a full or read-only disk, a
// refused permission or a missing file (named so whatever the network does); else the fallback while the machine
// reports an internet connection, an InternetConnectionFailure while it reports none, and a plain "Unexpected error
// occurred" failure when the check itself fails. Takes NetworkInfo from the registry.
QCoro::Task<Failure> errorHandler(std::exception_ptr error, Failure fallback);

} // namespace tovrin
