#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace tovrin {

// Reading the viewer's photos and drawing what stands in for one that cannot be read. A missing or
// broken file gives a null image, never an error.
class ImageViewerImages {
public:
    // Photos larger than this on either side are decoded smaller: the viewer never needs more, and a
    // huge file must not take all the memory.
    static constexpr int kMaxPhotoSide = 4096;

    // The photo, turned upright by its orientation tag, at most maxSide on either side.
    static QImage loadPhoto(const QString& path, int maxSide = kMaxPhotoSide);
    // The photo decoded decodeWidth wide (keeping its aspect ratio), for a thumbnail.
    static QImage loadThumbnail(const QString& path, int decodeWidth);
    // Thumbnails are shown 54 wide; the decode follows the display's pixel ratio, between 1 and 3.
    static int thumbnailDecodeWidth(qreal logicalWidth, qreal devicePixelRatio);

    // The part of an image of sourceSize that fills target when scaled to cover it, centred.
    static QRectF coverSourceRect(const QSizeF& sourceSize, const QSizeF& target);

    // An SVG asset ("assets/icons/x.svg") rendered size × size in one colour; nothing when it is missing.
    static void paintIcon(QPainter& painter, const QString& assetPath, const QRectF& target, const QColor& color);
    // The picture shown for a photo that cannot be read: an image glyph of glyphSize in color.
    static void paintPlaceholder(QPainter& painter, const QRectF& area, qreal glyphSize, const QColor& color);
};

} // namespace tovrin
