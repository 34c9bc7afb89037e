/*
 * Turns a clipboard operation into text; the qualified form is built on the bare name, so the two
 * cannot drift apart.
 */
#include "features/graph/presentation/state/clipboard_operation.h"

namespace tovrin {

QString clipboardOperationName(ClipboardOperation operation) {
    switch (operation) {
    case ClipboardOperation::cut:
        return QStringLiteral("cut");
    case ClipboardOperation::copy:
        return QStringLiteral("copy");
    }
    // Reached only by a value outside the enum, which then reads as a copy.
    return QStringLiteral("copy");
}

QString clipboardOperationToString(ClipboardOperation operation) {
    return QStringLiteral("ClipboardOperation.") + clipboardOperationName(operation);
}

} // namespace tovrin
