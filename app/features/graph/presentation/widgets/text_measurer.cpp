/*
 * Measures text with the metrics of the given font, and hands out one measurer that is built on
 * first use and then shared.
 */
#include "features/graph/presentation/widgets/text_measurer.h"

#include <QFontMetricsF>

namespace tovrin {

qreal FontTextMeasurer::width(const QString& text, const QFont& font) const {
    return QFontMetricsF(font).horizontalAdvance(text);
}

std::shared_ptr<const TextMeasurer> FontTextMeasurer::shared() {
    static const auto measurer = std::make_shared<const FontTextMeasurer>();
    return measurer;
}

} // namespace tovrin
