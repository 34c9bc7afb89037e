/*
 * A widget that fills its whole area with the palette's background colour.
 */
#include "core/presentation/empty_root_view.h"

namespace tovrin {

EmptyRootView::EmptyRootView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("emptyRootView"));
    setAutoFillBackground(true);
}

} // namespace tovrin
