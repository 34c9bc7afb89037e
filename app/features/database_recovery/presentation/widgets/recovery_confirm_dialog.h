#pragma once

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

class QWidget;

namespace tovrin {

// The modal yes/no questions of the recovery screens: a title, a message, the confirming button
// above a cancel button. Cancel and a click on the barrier end it with no; the confirming button
// ends it with yes.
class RecoveryConfirmDialog {
public:
    enum class ConfirmStyle {
        raised,      // the primary filled button
        raisedError, // filled in the error colour (destructive)
        errorText,   // no fill, the label in the error colour
    };

    struct Options {
        QString name; // objectName prefix: "<name>Dialog", "<name>ConfirmButton", "<name>CancelButton"
        QString title;
        QString message;
        QString confirmText;
        QString cancelText;
        ConfirmStyle style = ConfirmStyle::raised;
    };

    RecoveryConfirmDialog() = delete;

    // True once the dialog is closed by the confirming button; false for every other way it ends, or
    // when there is no window to show it over.
    static QCoro::Task<bool> ask(QWidget* context, Options options);

    // Asks each question in turn over `context` and starts `action` only when every answer is yes and
    // the screen that asked is still there. The action holds what it needs itself: it must not reach
    // back into the context.
    static QCoro::Task<void> confirmThen(QWidget* context, QList<Options> questions,
                                         std::function<QCoro::Task<void>()> action);
};

} // namespace tovrin
