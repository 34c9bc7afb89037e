/*
 * Resolves icon paths to files, keeps a parsed renderer per file, and draws icons fitted to a
 * rectangle, tinted or in their own colours. Size queries, pixmaps and direct painting go through
 * the same cache, and pixmap() is paint() onto a transparent image. A path that does not resolve
 * or a file that does not parse yields a null renderer, on which paint() draws nothing and
 * intrinsicSize() returns an invalid size.
 */
#include "core/presentation/widgets/icons/svg_icon_renderer.h"

#include "core/infrastructure/app/asset_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace tovrin {

namespace {

// Renderers are kept per file: icons are drawn on every paint and parsing the SVG each time is waste.
// Only the GUI thread draws, so the cache needs no lock.
std::shared_ptr<QSvgRenderer> cachedSvgRenderer(const QString& assetPath) {
    // The key is the resolved file, so different asset paths leading to the same file share one
    // renderer.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    const QString file = SvgIconRenderer::resolveAssetPath(assetPath);
    if (file.isEmpty()) {
        return nullptr;
    }
    auto found = cache.constFind(file);
    if (found != cache.constEnd()) {
        return found.value();
    }
    auto renderer = std::make_shared<QSvgRenderer>(file);
    if (!renderer->isValid()) {
        // The null is cached too: a broken file is parsed once and stays blank until the process
        // ends, even if it is repaired on disk.
        renderer.reset();
    }
    cache.insert(file, renderer);
    return renderer;
}

// Centres the icon in the target and shrinks it with its proportions kept. A 24 by 24 icon in a 48
// by 48 target stays 24 and starts at (12, 12); a 48 by 24 icon in a 24 by 24 target becomes 24 by
// 12 and starts at (0, 6). An icon without a size of its own fills the target.
QRectF fittedRect(const QSizeF& intrinsic, const QRectF& target) {
    QSizeF size = intrinsic;
    if (size.isEmpty()) {
        size = target.size();
    }
    if (size.width() > target.width() || size.height() > target.height()) {
        size = size.scaled(target.size(), Qt::KeepAspectRatio);
    }
    return QRectF(target.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

} // namespace

QString SvgIconRenderer::resolveAssetPath(const QString& assetPath) {
    if (assetPath.isEmpty()) {
        return QString();
    }
    if (QDir::isAbsolutePath(assetPath)) {
        return QFileInfo(assetPath).isFile() ? assetPath : QString();
    }
    return AssetPaths::resolve(assetPath);
}

QSizeF SvgIconRenderer::intrinsicSize(const QString& assetPath) {
    const auto renderer = cachedSvgRenderer(assetPath);
    return renderer ? QSizeF(renderer->defaultSize()) : QSizeF();
}

QPixmap SvgIconRenderer::pixmap(const QString& assetPath, qreal size, const std::optional<QColor>& tint,
                                qreal devicePixelRatio) {
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    // A size of zero or less still gives a one-pixel image. Fractions round up: 15 at ratio 1.5 is
    // 22.5, so the side is 23 pixels.
    const int side = std::max(1, static_cast<int>(std::ceil(std::max<qreal>(0, size) * ratio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        paint(painter, assetPath, QRectF(0, 0, side / ratio, side / ratio), tint);
    }
    return QPixmap::fromImage(std::move(image));
}

void SvgIconRenderer::paint(QPainter& painter, const QString& assetPath, const QRectF& target,
                            const std::optional<QColor>& tint) {
    const auto renderer = cachedSvgRenderer(assetPath);
    if (!renderer || target.isEmpty()) {
        return;
    }
    const QRectF bounds = fittedRect(renderer->defaultSize(), target);
    if (!tint) {
        renderer->render(&painter, bounds);
        return;
    }
    // Tinting keeps the icon's shape (its alpha) and replaces its colours, so it needs a layer of its own.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounding up leaves room for a fractional last row and column, and the minimum of one avoids
    // a null image that could not be painted on.
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(bounds.width() * ratio))),
                       std::max(1, static_cast<int>(std::ceil(bounds.height() * ratio))));
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        renderer->render(&layerPainter, QRectF(QPointF(0, 0), bounds.size()));
        // With SourceIn the fill takes its coverage from the icon drawn before it, so the order of
        // these two steps matters.
        layerPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        layerPainter.fillRect(QRectF(QPointF(0, 0), bounds.size()), *tint);
    }
    painter.drawImage(bounds.topLeft(), layer);
}

} // namespace tovrin
