#pragma once

#include <QRectF>
#include <QString>

class QPainter;

namespace tovrin {

// Draws the SVG icons of the sheets and toasts, named by asset path ("assets/icons/x.svg"). The files
// sit beside the program; a missing or broken file draws nothing.
class AssetIcon {
public:
    AssetIcon() = delete;

    // The icon's file, or an empty text when it is not found.
    static QString resolve(const QString& assetPath);
    // Whether the icon's file was found and parsed.
    static bool isAvailable(const QString& assetPath);
    static void paint(QPainter& painter, const QRectF& target, const QString& assetPath);
};

} // namespace tovrin
