// The image viewer's arithmetic: following the current thumbnail, wheel direction and zoom limits.

#include "core/presentation/state/image_viewer/image_viewer_geometry.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovrin {
namespace {

using G = ImageViewerGeometry;

TEST(ImageViewerGeometryTest, StripContentAndScrollRange) {
    EXPECT_EQ(G::thumbnailContentWidth(0), 0);
    EXPECT_EQ(G::thumbnailContentWidth(1), 58);
    EXPECT_EQ(G::thumbnailContentWidth(10), 10 * 58 + 9 * 4);
    EXPECT_EQ(G::thumbnailMaxOffset(10, 320), 616 - 320);
    EXPECT_EQ(G::thumbnailMaxOffset(3, 320), 0);
}

TEST(ImageViewerGeometryTest, InitialJumpPutsTheCurrentThumbnailAtTheRightEdge) {
    struct Case {
        int index;
        double viewport;
        double maxOffset;
        double expected;
    };
    for (const Case c : {Case{4, 320, 0, 0}, Case{9, 320, 296, 296}, Case{6, 320, 296, 128}, Case{0, 320, 296, 0},
                         Case{7, 200, 1000, 312}}) {
        EXPECT_EQ(G::thumbnailJumpOffset(c.index, c.viewport, c.maxOffset), c.expected) << c.index;
    }
}

TEST(ImageViewerGeometryTest, FollowScrollsOnlyWhenTheThumbnailIsOutOfView) {
    struct Case {
        int index;
        double offset;
        double viewport;
        double maxOffset;
        std::optional<double> expected;
    };
    const Case cases[] = {
        // Viewport 320 at 0: thumbnails 0…5 count as visible.
        {5, 0, 320, 1000, std::nullopt},
        {7, 0, 320, 1000, 8 * 64 - 320},
        {7, 0, 320, 150, 150},
        {6, 0, 320, 1000, 7 * 64 - 320},
        // Before the first visible: the thumbnail goes to the left edge.
        {1, 200, 320, 1000, 64},
        {3, 200, 320, 1000, std::nullopt},
        {0, 64, 320, 1000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(G::thumbnailFollowOffset(c.index, c.offset, c.viewport, c.maxOffset), c.expected)
            << c.index << " from " << c.offset;
    }
}

TEST(ImageViewerGeometryTest, WheelDownOrRightIsNextUpOrLeftIsPrevious) {
    EXPECT_EQ(G::wheelStep(0, 120), 1);
    EXPECT_EQ(G::wheelStep(120, 0), 1);
    EXPECT_EQ(G::wheelStep(0, -120), -1);
    EXPECT_EQ(G::wheelStep(-120, 0), -1);
    EXPECT_EQ(G::wheelStep(0, 0), 0);
    // A positive component wins over a negative one.
    EXPECT_EQ(G::wheelStep(-5, 3), 1);
}

TEST(ImageViewerGeometryTest, ZoomLimitsAreContainAndTwoAndAHalfTimesCover) {
    const QSizeF page(800, 600);
    EXPECT_DOUBLE_EQ(G::containScale(QSizeF(1600, 800), page), 0.5);
    EXPECT_DOUBLE_EQ(G::coverScale(QSizeF(1600, 800), page), 0.75);
    EXPECT_DOUBLE_EQ(G::maxScale(QSizeF(1600, 800), page), 1.875);
    // A small photo is blown up to fit.
    EXPECT_DOUBLE_EQ(G::containScale(QSizeF(200, 100), page), 4);
    // Degenerate sizes never divide by zero.
    EXPECT_DOUBLE_EQ(G::containScale(QSizeF(0, 0), page), 1);
    EXPECT_DOUBLE_EQ(G::maxScale(QSizeF(100, 100), QSizeF(0, 0)), 2.5);
}

TEST(ImageViewerGeometryTest, PanKeepsThePhotoCentredOrItsEdgesOutside) {
    const QSizeF page(800, 600);
    const QSizeF image(1600, 800);
    // At contain scale (0.5) the photo is 800×400: no pan at all.
    EXPECT_EQ(G::clampPan(QPointF(100, 100), image, 0.5, page), QPointF(0, 0));
    // At 1.0 it is 1600×800: 400 of slack sideways, 100 up and down.
    EXPECT_EQ(G::clampPan(QPointF(500, -300), image, 1.0, page), QPointF(400, -100));
    EXPECT_EQ(G::clampPan(QPointF(-20, 30), image, 1.0, page), QPointF(-20, 30));
}

} // namespace
} // namespace tovrin
