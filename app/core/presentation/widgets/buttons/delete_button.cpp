/*
 * Sets up a confirmation button in the error colour; the tap callback goes straight to the base
 * class, and nothing here closes a dialog.
 */
#include "core/presentation/widgets/buttons/delete_button.h"

#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

namespace tovrin {

DeleteButton::DeleteButton(std::function<void()> onTap, QWidget* parent)
    : InkButton(tovrin::tr(QStringLiteral("yesDelete")), std::move(onTap), parent) {
    setObjectName(QStringLiteral("deleteButton"));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    setFillColor(tokens.error);
    setContentColor(tokens.onPrimary);
}

} // namespace tovrin
