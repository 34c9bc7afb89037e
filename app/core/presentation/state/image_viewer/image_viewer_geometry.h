#pragma once

#include <QPointF>
#include <QSizeF>

#include <optional>

namespace tovrin {

// The arithmetic of the image viewer, kept apart from the widgets so it can be checked on its own:
// where the thumbnail strip scrolls to, which way a wheel notch pages, and how far a photo zooms.
class ImageViewerGeometry {
public:
    // Every thumbnail counts as this wide when scrolling the strip (a tile and its gap take 62; the
    // extra room keeps the followed thumbnail clear of the edge).
    static constexpr double kThumbnailStride = 64;
    // The thumbnail image, its frame (2 wide all round) and the gap between frames.
    static constexpr int kThumbnailImageSize = 54;
    static constexpr int kThumbnailTileSize = 58;
    static constexpr int kThumbnailGap = 4;
    // The largest zoom, relative to the scale at which the photo covers the page.
    static constexpr double kMaxScaleOfCover = 2.5;

    // Width of the strip's content for count thumbnails, and how far it scrolls in a viewport.
    static double thumbnailContentWidth(int count);
    static double thumbnailMaxOffset(int count, double viewportWidth);

    // The offset that puts thumbnail index at the right edge of the viewport, clamped to [0, maxOffset].
    static double thumbnailJumpOffset(int index, double viewportWidth, double maxOffset);

    // Where the strip has to go so that thumbnail index is in view, or nothing when it already is.
    static std::optional<double> thumbnailFollowOffset(int index, double offset, double viewportWidth,
                                                       double maxOffset);

    // +1 (next) for a scroll down or right, -1 (previous) for up or left, 0 for none. Deltas are in
    // scroll direction: positive moves the content towards its end.
    static int wheelStep(double deltaX, double deltaY);

    // The photo fits inside the page (smallest scale) or covers it.
    static double containScale(const QSizeF& image, const QSizeF& viewport);
    static double coverScale(const QSizeF& image, const QSizeF& viewport);
    static double maxScale(const QSizeF& image, const QSizeF& viewport);

    // Keeps a photo shown at scale inside the page: along an axis where it is smaller than the page it
    // is centred; where it is larger, its edges never come inside the page. pan is the offset of the
    // photo's centre from the page's centre.
    static QPointF clampPan(const QPointF& pan, const QSizeF& image, double scale, const QSizeF& viewport);
};

} // namespace tovrin
