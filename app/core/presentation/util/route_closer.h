#pragma once

#include <QDialog>

namespace tovrin {

// Closes the dialog or sheet a control sits in, whichever is nearer: a bottom sheet is dismissed, a
// QDialog finishes with `result` (Rejected = closed without a result).
class RouteCloser {
public:
    // The dialog that holds `from`, or null when it is not inside one.
    static QDialog* enclosingDialog(const QWidget* from);
    // Returns false, closing nothing, when `from` is in neither.
    static bool closeCurrentRoute(const QWidget* from, int result = QDialog::Rejected);
};

} // namespace tovrin
