#include "features/permission/presentation/widgets/go_to_settings_button_widget.h"

#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QEvent>

namespace tovrin {

GoToSettingsButtonWidget::GoToSettingsButtonWidget(std::function<void()> onTap, QWidget* parent)
    : InkButton(tovrin::tr(QStringLiteral("goToSettings")), std::move(onTap), parent) {
    setObjectName(QStringLiteral("goToSettingsButton"));
    setLoading(false);
    applyFill();
}

void GoToSettingsButtonWidget::changeEvent(QEvent* event) {
    InkButton::changeEvent(event);
    // Dialogs take the button in after it is built; the fill follows the theme of where it lands.
    if (event->type() == QEvent::ParentChange) {
        applyFill();
    }
}

void GoToSettingsButtonWidget::applyFill() {
    setFillColor(widgetColorTokens(this).primary);
}

} // namespace tovrin
