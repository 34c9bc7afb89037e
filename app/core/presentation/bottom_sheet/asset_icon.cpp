/*
 * Draws SVG icons through a cache of parsed renderers keyed by asset path. isAvailable and paint
 * share that cache, so asking first also loads the icon for the later paint. The cache has no
 * lock, so calls must stay on one thread.
 */
#include "core/presentation/bottom_sheet/asset_icon.h"

#include "core/infrastructure/app/asset_paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>

namespace tovrin {

namespace {

// Parsed once per path (toasts repaint on every animation frame); the renderers go with the application.
QSvgRenderer* assetIconRenderer(const QString& assetPath) {
    static QHash<QString, QPointer<QSvgRenderer>> cache;
    // The lookup inserts a null entry for a new path. QPointer also turns null when the
    // application deletes the renderer, so no dangling pointer is returned.
    QPointer<QSvgRenderer>& renderer = cache[assetPath];
    if (renderer == nullptr) {
        renderer = new QSvgRenderer(QCoreApplication::instance());
        const QString file = AssetIcon::resolve(assetPath);
        if (!file.isEmpty() && QFileInfo::exists(file)) {
            renderer->load(file);
        }
    }
    // A failed load stays cached as an invalid renderer, so the file is not tried again on each
    // repaint.
    return renderer->isValid() ? renderer.data() : nullptr;
}

} // namespace

QString AssetIcon::resolve(const QString& assetPath) {
    return AssetPaths::resolve(assetPath);
}

bool AssetIcon::isAvailable(const QString& assetPath) {
    return assetIconRenderer(assetPath) != nullptr;
}

void AssetIcon::paint(QPainter& painter, const QRectF& target, const QString& assetPath) {
    if (QSvgRenderer* renderer = assetIconRenderer(assetPath)) {
        renderer->render(&painter, target);
    }
}

} // namespace tovrin
