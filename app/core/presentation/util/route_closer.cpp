#include "core/presentation/util/route_closer.h"

namespace tovrin {

QDialog* RouteCloser::enclosingDialog(const QWidget* from) {
    for (QWidget* w = from != nullptr ? from->parentWidget() : nullptr; w != nullptr; w = w->parentWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(w)) {
            return dialog;
        }
    }
    return nullptr;
}

bool RouteCloser::closeCurrentRoute(const QWidget* from, int result) {
    QDialog* dialog = enclosingDialog(from);
    if (dialog == nullptr) {
        return false;
    }
    if (result == QDialog::Rejected) {
        dialog->reject();
    } else if (result == QDialog::Accepted) {
        dialog->accept();
    } else {
        dialog->done(result);
    }
    return true;
}

} // namespace tovrin
