/*
 * Turns sizes, indices and offsets into scroll positions, zoom limits and pan positions, with
 * nothing stored between calls. For the strip, the content width less the viewport gives the
 * scroll limit, the kind of bound the jump and follow offsets take as maxOffset. For the photo,
 * the largest zoom builds on the cover scale, and panning is limited by how far the scaled photo
 * overhangs the page.
 */
#include "core/presentation/state/image_viewer/image_viewer_geometry.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

double clampOffset(double value, double maxOffset) {
    // std::clamp needs its upper bound not below its lower one, so a negative maxOffset counts as
    // 0.
    return std::clamp(value, 0.0, std::max(0.0, maxOffset));
}

bool usable(const QSizeF& size) {
    return size.width() > 0 && size.height() > 0 && std::isfinite(size.width()) && std::isfinite(size.height());
}

} // namespace

double ImageViewerGeometry::thumbnailContentWidth(int count) {
    if (count <= 0) {
        return 0;
    }
    // Gaps lie only between tiles: 3 thumbnails take 3 * 58 + 2 * 4 = 182.
    return count * kThumbnailTileSize + (count - 1) * kThumbnailGap;
}

double ImageViewerGeometry::thumbnailMaxOffset(int count, double viewportWidth) {
    return std::max(0.0, thumbnailContentWidth(count) - viewportWidth);
}

double ImageViewerGeometry::thumbnailJumpOffset(int index, double viewportWidth, double maxOffset) {
    // Index 9 in a viewport 400 wide gives 10 * 64 - 400 = 240; early indices come out negative
    // and clamp to 0.
    return clampOffset((index + 1) * kThumbnailStride - viewportWidth, maxOffset);
}

std::optional<double> ImageViewerGeometry::thumbnailFollowOffset(int index, double offset, double viewportWidth,
                                                                 double maxOffset) {
    // A partly shown thumbnail counts as visible: offset 100 and width 300 give indices 1 to 6.
    const int firstVisible = static_cast<int>(std::floor(offset / kThumbnailStride));
    const int lastVisible = static_cast<int>(std::floor((offset + viewportWidth) / kThumbnailStride));
    if (index < firstVisible) {
        return clampOffset(index * kThumbnailStride, maxOffset);
    }
    if (index > lastVisible) {
        return clampOffset((index + 1) * kThumbnailStride - viewportWidth, maxOffset);
    }
    return std::nullopt;
}

int ImageViewerGeometry::wheelStep(double deltaX, double deltaY) {
    if (deltaX > 0 || deltaY > 0) {
        return 1;
    }
    if (deltaX < 0 || deltaY < 0) {
        return -1;
    }
    return 0;
}

double ImageViewerGeometry::containScale(const QSizeF& image, const QSizeF& viewport) {
    if (!usable(image) || !usable(viewport)) {
        // Keeps zero, negative and non-finite sizes out of the division below.
        return 1;
    }
    return std::min(viewport.width() / image.width(), viewport.height() / image.height());
}

double ImageViewerGeometry::coverScale(const QSizeF& image, const QSizeF& viewport) {
    if (!usable(image) || !usable(viewport)) {
        return 1;
    }
    // A 4000 x 2000 photo on a 1000 x 1000 page gives ratios 0.25 and 0.5: it covers at 0.5, fits
    // at 0.25 and zooms up to 1.25.
    return std::max(viewport.width() / image.width(), viewport.height() / image.height());
}

double ImageViewerGeometry::maxScale(const QSizeF& image, const QSizeF& viewport) {
    return kMaxScaleOfCover * coverScale(image, viewport);
}

QPointF ImageViewerGeometry::clampPan(const QPointF& pan, const QSizeF& image, double scale, const QSizeF& viewport) {
    const auto axis = [](double value, double shown, double room) {
        // The overhang on each side: 1000 shown in 600 leaves 200, so the pan stays within -200
        // and 200.
        const double slack = (shown - room) / 2;
        return slack <= 0 ? 0.0 : std::clamp(value, -slack, slack);
    };
    return {axis(pan.x(), image.width() * scale, viewport.width()),
            axis(pan.y(), image.height() * scale, viewport.height())};
}

} // namespace tovrin
