#pragma once

#include <QDialog>

namespace tovrin {

// Closes the dialog or sheet a control sits in: the nearest QDialog among its ancestors finishes
// with `result` (Rejected = closed without a result).
class RouteCloser {
public:
    // The dialog that holds `from`, or null when it is not inside one.
    static QDialog* enclosingDialog(const QWidget* from);
    // Returns false, closing nothing, when `from` is not inside a dialog.
    static bool closeCurrentRoute(const QWidget* from, int result = QDialog::Rejected);
};

} // namespace tovrin
