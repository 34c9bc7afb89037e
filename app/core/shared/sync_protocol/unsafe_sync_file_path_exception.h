#pragma once

#include "core/error/exceptions.h"

namespace tovrin {

// A file name or path received from a peer that could leave the folder meant for it; the caller
// fails that one file.
class UnsafeSyncFilePathException : public TovrinException {
public:
    using TovrinException::TovrinException;

    QString toString() const { return QStringLiteral("UnsafeSyncFilePathException: ") + message(); }
};

} // namespace tovrin
