#pragma once

#include <QString>

namespace tovrin {

// What the clipboard holds a node for: a cut moves it at the paste, a copy leaves the source in place.
enum class ClipboardOperation { cut, copy };

// The value's name: "cut", "copy".
QString clipboardOperationName(ClipboardOperation operation);
// "ClipboardOperation.cut", "ClipboardOperation.copy".
QString clipboardOperationToString(ClipboardOperation operation);

} // namespace tovrin
