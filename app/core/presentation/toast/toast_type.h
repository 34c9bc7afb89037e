#pragma once

#include <QString>

namespace tovrin {

enum class ToastType { success, warning, error };

// "success", "warning", "error".
QString toastTypeName(ToastType type);
// The asset path of the icon shown in toasts of the type.
QString toastTypeIconPath(ToastType type);

} // namespace tovrin
