#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

namespace tovrin {

// Draws the application's SVG icons, named by asset path ("assets/icons/x.svg"). An icon that is
// missing or unreadable draws nothing: a lost asset must never take a screen down.
class SvgIconRenderer {
public:
    // The file an asset path names (see AssetPaths); an absolute path is taken as it is.
    static QString resolveAssetPath(const QString& assetPath);

    // The icon's own size, or an empty size when it cannot be read.
    static QSizeF intrinsicSize(const QString& assetPath);

    // The icon fitted into a square of `size` logical pixels: scaled down to fit, never up, centred,
    // painted over with `tint` (source-in) when given. Transparent when the icon cannot be read.
    static QPixmap pixmap(const QString& assetPath, qreal size, const std::optional<QColor>& tint,
                          qreal devicePixelRatio);

    // Paints the icon fitted into `target` (see pixmap).
    static void paint(QPainter& painter, const QString& assetPath, const QRectF& target,
                      const std::optional<QColor>& tint);
};

} // namespace tovrin
