#pragma once

#include <QString>

namespace tovrin {

// The call stack of the calling thread as text, one frame a line, innermost first (this function left
// out); empty where the platform cannot walk the stack. A C++ exception carries no stack of its own, so
// a handler that logs "the stack" logs the one it caught the error on.
QString currentStackTrace();

} // namespace tovrin
