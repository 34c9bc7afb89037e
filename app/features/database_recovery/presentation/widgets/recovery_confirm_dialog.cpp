/*
 * Asks yes-or-no questions in a dialog and runs an action only after agreement. One coroutine
 * builds a single dialog and waits for its result; the other asks a list of questions in order
 * through it and stops at the first refusal.
 */
#include "features/database_recovery/presentation/widgets/recovery_confirm_dialog.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace tovrin {
// The options are taken by value, so they live in the coroutine frame while the dialog is open.
QCoro::Task<bool> RecoveryConfirmDialog::ask(QWidget* context, Options options) {
    const AppColorTokens& tokens = widgetColorTokens(context);
    auto* content = new QWidget();
    content->setObjectName(options.name + QStringLiteral("Dialog"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(12);
    layout->addWidget(styledLabel(options.title, Font().w700().s18().toFont(), tokens.textPrimary,
                                  options.name + QStringLiteral("Title"), content));
    layout->addWidget(styledLabel(options.message, Font().w400().s14().h15().toFont(), tokens.textSecondary,
                                  options.name + QStringLiteral("Message"), content));

    auto* confirm = new InkButton(options.confirmText, {});
    confirm->setObjectName(options.name + QStringLiteral("ConfirmButton"));
    switch (options.style) {
    case ConfirmStyle::raised:
        confirm->setFillColor(tokens.primary);
        confirm->setContentColor(tokens.onPrimary);
        break;
    case ConfirmStyle::raisedError:
        confirm->setFillColor(tokens.error);
        confirm->setContentColor(tokens.onPrimary);
        break;
    case ConfirmStyle::errorText:
        confirm->setFillColor(tokens.surface);
        confirm->setContentColor(tokens.error);
        break;
    }
    // Set after construction because the handler needs the button's own pointer to find the route
    // to close.
    confirm->setOnTap([confirm] { RouteCloser::closeCurrentRoute(confirm, QDialog::Accepted); });

    auto* cancel = new InkButton(options.cancelText, {});
    cancel->setObjectName(options.name + QStringLiteral("CancelButton"));
    cancel->setFillColor(tokens.surface);
    cancel->setContentColor(tokens.textSecondary);
    cancel->setBorder(InkButtonBorder{tokens.border, 1});
    cancel->setOnTap([cancel] { RouteCloser::closeCurrentRoute(cancel, QDialog::Rejected); });

    QDialog* dialog = DialogOpener::openDialog(context, confirm, cancel, content);
    // If no dialog was opened there is no result to wait for, and the answer counts as no.
    if (dialog == nullptr) {
        co_return false;
    }
    auto answer = DialogOpener::result(dialog);
    const int result = co_await std::move(answer);
    // Only Accepted means yes; a dialog ended in another way is a refusal.
    co_return result == QDialog::Accepted;
}

// With two questions, a no to the second ends the coroutine and the action is never called. An
// empty list runs the action at once.
QCoro::Task<void> RecoveryConfirmDialog::confirmThen(QWidget* context, QList<Options> questions,
                                                     std::function<QCoro::Task<void>()> action) {
    // The widget may be destroyed while a dialog is awaited; the QPointer then becomes null.
    const QPointer<QWidget> guard(context);
    for (const Options& question : questions) {
        auto answer = ask(guard, question);
        const bool yes = co_await std::move(answer);
        // A yes is not enough: if the widget has gone, the action is dropped too.
        if (!yes || guard.isNull()) {
            co_return;
        }
    }
    // The action is a by-value parameter, so whatever it captured stays alive in this frame until
    // its task finishes.
    auto acting = action();
    co_await std::move(acting);
}

} // namespace tovrin
