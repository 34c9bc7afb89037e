#include "core/presentation/image_viewer/image_viewer_images.h"

#include "core/infrastructure/app/asset_paths.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tovrin {

namespace {

// Logs a file that exists but fails to decode; the loaders return before this for an empty or
// missing path, so those stay silent.
QImage read(QImageReader& reader, const QString& path) {
    QImage image = reader.read();
    if (image.isNull()) {
        AppLogger::tag(QStringLiteral("ImageViewer"))
            ->w(QStringLiteral("Photo could not be read"), Json{{"path", path}, {"error", reader.errorString()}});
    }
    return image;
}

// The pointer belongs to the cache, which drops no entry, so callers must not delete it. A missing
// or invalid icon is stored as null too, so it is looked up once and not again at every paint.
QSvgRenderer* viewerIconRenderer(const QString& assetPath) {
    // Icons are few and small; keep each parsed once for the life of the process.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    auto hit = cache.constFind(assetPath);
    if (hit == cache.constEnd()) {
        std::shared_ptr<QSvgRenderer> renderer;
        const QString file = AssetPaths::resolve(assetPath);
        if (!file.isEmpty()) {
            renderer = std::make_shared<QSvgRenderer>(file);
            if (!renderer->isValid()) {
                renderer.reset();
            }
        }
        hit = cache.insert(assetPath, renderer);
    }
    return hit->get();
}

} // namespace

QImage ImageViewerImages::loadPhoto(const QString& path, int maxSide) {
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return QImage();
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Shrinks during decoding: 8000 × 6000 with maxSide 4096 is read as 4096 × 3072. The limit is
    // square, so a quarter turn by the orientation tag stays within it. With an unknown size, or
    // maxSide of 0 or less, the photo is read in full.
    if (size.isValid() && maxSide > 0 && std::max(size.width(), size.height()) > maxSide) {
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    }
    return read(reader, path);
}

QImage ImageViewerImages::loadThumbnail(const QString& path, int decodeWidth) {
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return QImage();
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && decodeWidth > 0 && size.width() > decodeWidth) {
        // 4000 × 3000 at width 108 gives height 81. The floor of 1 keeps a very flat picture, such
        // as 20000 × 50, from rounding to no height.
        const int height =
            std::max(1, static_cast<int>(std::lround(double(size.height()) * decodeWidth / size.width())));
        reader.setScaledSize(QSize(decodeWidth, height));
    }
    return read(reader, path);
}

// The fraction is cut off: 54 at ratio 1.25 gives 67, and at ratio 4, held to 3, gives 162.
int ImageViewerImages::thumbnailDecodeWidth(qreal logicalWidth, qreal devicePixelRatio) {
    return static_cast<int>(logicalWidth * std::clamp(devicePixelRatio, 1.0, 3.0));
}

QRectF ImageViewerImages::coverSourceRect(const QSizeF& sourceSize, const QSizeF& target) {
    if (sourceSize.isEmpty() || target.isEmpty()) {
        return QRectF(QPointF(0, 0), sourceSize);
    }
    // Finds the largest rectangle of the target's proportions inside the source: 400 × 300 for a
    // square target gives 300 × 300, placed at (50, 0).
    const QSizeF shown = target.scaled(sourceSize, Qt::KeepAspectRatio);
    return QRectF(QPointF((sourceSize.width() - shown.width()) / 2, (sourceSize.height() - shown.height()) / 2), shown);
}

void ImageViewerImages::paintIcon(QPainter& painter, const QString& assetPath, const QRectF& target,
                                  const QColor& color) {
    QSvgRenderer* renderer = viewerIconRenderer(assetPath);
    if (renderer == nullptr || target.isEmpty()) {
        return;
    }
    // Draw the icon alone, then give every drawn pixel the wanted colour.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // The layer is sized in device pixels but drawn on in logical ones: a 20 × 20 target at ratio
    // 2 gets 40 × 40 pixels and stays sharp.
    QImage layer((target.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter iconPainter(&layer);
        iconPainter.setRenderHint(QPainter::Antialiasing);
        renderer->render(&iconPainter, QRectF(QPointF(0, 0), target.size()));
        // SourceIn keeps the alpha already in the layer and replaces its colour, so smooth edges
        // survive and empty pixels stay empty.
        iconPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        iconPainter.fillRect(QRectF(QPointF(0, 0), target.size()), color);
    }
    painter.drawImage(target.topLeft(), layer);
}

void ImageViewerImages::paintPlaceholder(QPainter& painter, const QRectF& area, qreal glyphSize, const QColor& color) {
    const QRectF glyph(area.center().x() - glyphSize / 2, area.center().y() - glyphSize / 2, glyphSize, glyphSize);
    // The caller's pen, brush and hints come back at restore().
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A framed picture: a rounded frame, a sun and a hill, in outline.
    QPen pen(color, std::max(1.5, glyphSize / 16));
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF frame = glyph.adjusted(glyphSize * 0.1, glyphSize * 0.18, -glyphSize * 0.1, -glyphSize * 0.18);
    painter.drawRoundedRect(frame, glyphSize * 0.08, glyphSize * 0.08);
    const qreal sun = glyphSize * 0.12;
    painter.drawEllipse(QPointF(frame.left() + frame.width() * 0.3, frame.top() + frame.height() * 0.32), sun / 2 + 1,
                        sun / 2 + 1);
    QPainterPath hill;
    hill.moveTo(frame.left(), frame.bottom() - frame.height() * 0.1);
    hill.lineTo(frame.left() + frame.width() * 0.38, frame.top() + frame.height() * 0.5);
    hill.lineTo(frame.left() + frame.width() * 0.6, frame.top() + frame.height() * 0.72);
    hill.lineTo(frame.left() + frame.width() * 0.75, frame.top() + frame.height() * 0.58);
    hill.lineTo(frame.right(), frame.bottom() - frame.height() * 0.22);
    painter.drawPath(hill);
    painter.restore();
}

} // namespace tovrin
