/*
 * Sets up an x icon button whose tap closes the surrounding dialog or sheet and otherwise emits
 * closeRequested.
 */
#include "core/presentation/widgets/buttons/cross_button.h"

#include "core/presentation/util/route_closer.h"
#include "core/util/translations.h"

namespace tovrin {

CrossButton::CrossButton(QWidget* parent)
    : SvgIconButton(24, QStringLiteral("assets/icons/x.svg"), {}, std::nullopt, 8, parent) {
    setObjectName(QStringLiteral("crossButton"));
    setAccessibleName(tovrin::tr(QStringLiteral("close")));
    setToolTip(tovrin::tr(QStringLiteral("close")));
    // Replaces the empty callback passed to the base class above.
    setOnTap([this] {
        if (!RouteCloser::closeCurrentRoute(this)) {
            Q_EMIT closeRequested();
        }
    });
}

} // namespace tovrin
