/*
 * Maps a toast type to its name, which goes into the duplicate key and the log, and to its icon's
 * asset path.
 */
#include "core/presentation/toast/toast_type.h"

namespace tovrin {

QString toastTypeName(ToastType type) {
    switch (type) {
    case ToastType::success:
        return QStringLiteral("success");
    case ToastType::warning:
        return QStringLiteral("warning");
    case ToastType::error:
        return QStringLiteral("error");
    }
    // Reached only by a value outside the enum, which counts as an error. Leaving out a default
    // label lets compilers warn about a type without a case.
    return QStringLiteral("error");
}

QString toastTypeIconPath(ToastType type) {
    switch (type) {
    case ToastType::success:
        return QStringLiteral("assets/icons/success-circle.svg");
    case ToastType::warning:
        return QStringLiteral("assets/icons/alert-triangle.svg");
    case ToastType::error:
        return QStringLiteral("assets/icons/error-circle.svg");
    }
    return QStringLiteral("assets/icons/error-circle.svg");
}

} // namespace tovrin
