#pragma once

#include "core/presentation/theme/app_color_tokens.h"

class QWidget;

namespace tovrin {

// The colour tokens for painting a widget. Painting cannot throw, so a theme without tokens (only a
// foreign theme set on a subtree) is logged once and drawn with the light tokens instead.
const AppColorTokens& widgetColorTokens(const QWidget* widget);

} // namespace tovrin
