#pragma once

#include "core/infrastructure/desktop/desktop_services.h"

#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

namespace tovrin {

// Lets the user save a copy of a stored photo (an absolute path, already resolved) wherever they
// choose. The save dialog and the toasts belong to `context`; toasts are skipped once it is gone.
// The copy is written beside the destination and renamed over it, so the success toast is shown only
// for a complete file. A missing source is only logged; a failed write is logged and toasted; errors
// of the dialog itself reach the caller.
// The dialog suggests suggestedName (the stored file's own name when empty).
QCoro::Task<void> savePhotoToDisk(QString path, QWidget* context, DesktopServices& desktop,
                                  QString suggestedName = QString());

// The same with the registered DesktopServices.
QCoro::Task<void> savePhotoToDisk(QString path, QWidget* context, QString suggestedName = QString());

} // namespace tovrin
