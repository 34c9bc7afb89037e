#pragma once

#include <QRect>
#include <QSize>
#include <qcoro/qcorotask.h>

#include <functional>

class QDialog;
class QWidget;

namespace tovrin {

// Opens the application's modal dialogs: a DialogBase (content, then the confirming and the
// cancelling view) over the whole window, behind a dimmed barrier that closes it when clicked.
class DialogOpener {
public:
    // Shows the dialog and returns at once, the keyboard on the cancelling view (the confirming one when
    // there is no other), marked as focused; the returned dialog (owned by the window, deleted once
    // finished) reports how it ended through finished/accepted/rejected. Null, with the views deleted,
    // when there is no window to show it over.
    static QDialog* openDialog(QWidget* context, QWidget* confirm, QWidget* cancel, QWidget* content);
    // The dialog's result once it finishes (Rejected when it goes without finishing, or when the
    // application quits while it is open). Not a queued signal
    // awaiter on the dialog: the dialog deletes itself once finished, and a call queued to it would go
    // with it, leaving the question unanswered for ever.
    static QCoro::Task<int> result(QDialog* dialog);

    // The window a dialog asked for from `context` covers: the application's root window when one is
    // known (so dialogs asked for from inside a sheet still cover everything), else the context's
    // own window.
    static QWidget* resolveDialogContext(QWidget* context);
    // Lets the router name the root window once it exists. An empty function, or one returning null,
    // falls back to the context's window.
    static void setRootWindowProvider(std::function<QWidget*()> provider);

    // Where a dialog whose frame is heightForWidth(w) high goes in a window: the width left by the
    // dialog insets (at least 280 while the window allows), centred, no taller than the window
    // less the insets.
    static QRect dialogGeometry(const QSize& windowSize, const std::function<int(int)>& heightForWidth);

    static constexpr int kMinDialogWidth = 280;
    // How strongly the barrier dims the window behind (of the primary text colour).
    static constexpr qreal kBarrierOpacity = 0.54;
    static constexpr int kElevation = 6;
};

} // namespace tovrin
