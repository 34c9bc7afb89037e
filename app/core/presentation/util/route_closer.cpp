/*
 * Finds or closes the dialog or sheet around a widget by climbing its parents. enclosingDialog
 * looks for dialogs only, while closeCurrentRoute also stops at a BottomSheet and returns false
 * when it found neither.
 */
#include "core/presentation/util/route_closer.h"

#include "core/presentation/bottom_sheet/bottom_sheet.h"

namespace tovrin {

// The climb starts at the parent, so a dialog passed in is not its own answer; null gives null.
QDialog* RouteCloser::enclosingDialog(const QWidget* from) {
    for (QWidget* w = from != nullptr ? from->parentWidget() : nullptr; w != nullptr; w = w->parentWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(w)) {
            return dialog;
        }
    }
    return nullptr;
}

bool RouteCloser::closeCurrentRoute(const QWidget* from, int result) {
    // The nearest route wins: a sheet opened over a dialog is closed before the dialog under it.
    for (QWidget* w = from != nullptr ? from->parentWidget() : nullptr; w != nullptr; w = w->parentWidget()) {
        if (auto* sheet = qobject_cast<BottomSheet*>(w)) {
            // The result is dropped here: only dialogs receive it.
            sheet->dismiss();
            return true;
        }
        if (auto* dialog = qobject_cast<QDialog*>(w)) {
            // reject() and accept() are virtual, so a dialog's overrides run, which a direct
            // done() would bypass.
            if (result == QDialog::Rejected) {
                dialog->reject();
            } else if (result == QDialog::Accepted) {
                dialog->accept();
            } else {
                dialog->done(result);
            }
            return true;
        }
    }
    return false;
}

} // namespace tovrin
