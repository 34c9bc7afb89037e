// The image viewer widget: arrows, dots and thumbnails for the current photo, paging by arrows, wheel
// and thumbnails, zoom limits, the delete and share buttons, unreadable files and the opened overlay.

#include "core/presentation/image_viewer/image_viewer.h"
#include "core/presentation/image_viewer/image_viewer_dots_indicator.h"
#include "core/presentation/image_viewer/image_viewer_icon_button.h"
#include "core/presentation/image_viewer/image_viewer_pager.h"
#include "core/presentation/image_viewer/image_viewer_thumbnail_strip.h"
#include "core/presentation/state/image_viewer/image_viewer_geometry.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "core/util/completer.h"
#include "core/util/translations.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/ui_grabs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

// Photos drawn for the test: a gradient sky, a sun, hills and a big number, in a few shapes.
QStringList makePhotos(int count, QSize landscape = QSize(800, 500)) {
    static const QColor skies[] = {QColor(0x4F, 0x8F, 0xD8), QColor(0xE8, 0x8A, 0x4A), QColor(0x5C, 0xA8, 0x7A),
                                   QColor(0x9B, 0x6A, 0xD6), QColor(0xD8, 0x5C, 0x7A)};
    QStringList paths;
    const QString folder = test::makeTestSubdir(QStringLiteral("photos"));
    for (int i = 0; i < count; ++i) {
        // Every third photo, at index 2, 5 and so on, is a portrait: 800 by 500 turns into 375 by
        // 500 there. Tests with three or more photos thus always mix both shapes.
        const QSize size = i % 3 == 2 ? QSize(landscape.height() * 3 / 4, landscape.height()) : landscape;
        QImage image(size, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // With five colours the sixth photo starts over at the first.
        const QColor sky = skies[i % 5];
        QLinearGradient gradient(0, 0, 0, size.height());
        gradient.setColorAt(0, sky.lighter(140));
        gradient.setColorAt(1, sky.darker(130));
        painter.fillRect(image.rect(), gradient);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 236, 160));
        painter.drawEllipse(QPointF(size.width() * 0.75, size.height() * 0.25), size.width() * 0.07,
                            size.width() * 0.07);
        painter.setBrush(sky.darker(200));
        QPolygonF hills;
        hills << QPointF(0, size.height()) << QPointF(0, size.height() * 0.7)
              << QPointF(size.width() * 0.35, size.height() * 0.5) << QPointF(size.width() * 0.6, size.height() * 0.72)
              << QPointF(size.width() * 0.8, size.height() * 0.6) << QPointF(size.width(), size.height() * 0.75)
              << QPointF(size.width(), size.height());
        painter.drawPolygon(hills);
        QFont font = painter.font();
        font.setPixelSize(size.height() / 4);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 255, 220));
        // The number drawn counts from 1 but the file name from 0, so photo_0.png shows a 1.
        painter.drawText(image.rect(), Qt::AlignCenter, QString::number(i + 1));
        // Ends painting before the image is saved, since the painter itself stays in scope until
        // the end of the loop body.
        painter.end();
        const QString path = QDir(folder).filePath(QStringLiteral("photo_%1.png").arg(i));
        image.save(path);
        paths << path;
    }
    return paths;
}

// Builds a delete callback that answers at once with a fixed value and, if given a list, notes the
// index it was asked about. That list must outlive the viewer. The body never suspends, so its
// captures are read while the callback object is still alive.
ImageViewer::DeleteCallback answering(bool value, std::vector<int>* asked = nullptr) {
    return [value, asked](QWidget*, int index) -> QCoro::Task<bool> {
        if (asked != nullptr) {
            asked->push_back(index);
        }
        co_return value;
    };
}

// Builds shown viewers and reaches their parts by object name, so the names used in the tests have
// to match those set in the widgets.
class ImageViewerTest : public ::testing::Test {
protected:
    // A shown viewer of the given width (the window's, so also the form factor's).
    std::unique_ptr<ImageViewer> show(QStringList paths, int index, ImageViewer::DeleteCallback onDelete = {},
                                      ImageViewer::ShareCallback onShare = {}, QSize size = QSize(1280, 720)) {
        auto viewer = std::make_unique<ImageViewer>(std::move(paths), index, std::move(onDelete), std::move(onShare));
        // The tint an opened viewer gets, so that pictures show it as people see it.
        QColor tint = AppColorTokens::of(viewer.get()).textPrimary;
        tint.setAlphaF(0.7);
        viewer->setBarrierColor(tint);
        viewer->resize(size);
        viewer->show();
        // Pending layout and show events run first, so tests can read positions and visibility
        // straight away.
        test::drainEventLoop();
        return viewer;
    }

    // Gives null when the viewer has no such button, which is how the tests tell a button that was
    // never created from one that is hidden.
    static ImageViewerIconButton* button(ImageViewer& viewer, const char* name) {
        return viewer.findChild<ImageViewerIconButton*>(QString::fromLatin1(name));
    }
    static ImageViewerDotsIndicator* dots(ImageViewer& viewer) {
        return viewer.findChild<ImageViewerDotsIndicator*>(QStringLiteral("imageViewerDots"));
    }

    // Delivers a wheel turn at the middle of the target, synchronously, so the result can be
    // checked on the next line. Only the angle is filled in, with no pixel distance and no scroll
    // phase, as a plain notched mouse reports it; 120 is one notch.
    static void wheel(QWidget* target, QPoint angle) {
        const QPointF centre = QRectF(target->rect()).center();
        QWheelEvent event(centre, target->mapToGlobal(centre), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }

    // The tile's rectangle is in the strip's own coordinates and moves with scrolling, so the
    // thumbnail has to be in view for the click to land on it.
    static void clickThumbnail(ImageViewerThumbnailStrip* strip, int index) {
        QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, strip->tileRect(index).center().toPoint());
    }
};

TEST_F(ImageViewerTest, FivePhotosAtTheLastShowThePreviousArrowOnlyFiveDotsAndTheLastThumbnail) {
    auto viewer = show(makePhotos(5), 4);

    EXPECT_EQ(viewer->currentIndex(), 4);
    EXPECT_EQ(viewer->pager()->currentPage(), 4);
    EXPECT_TRUE(button(*viewer, "imageViewerPreviousButton")->isVisible());
    EXPECT_FALSE(button(*viewer, "imageViewerNextButton")->isVisible());
    ASSERT_TRUE(dots(*viewer)->isVisible());
    EXPECT_EQ(dots(*viewer)->count(), 5);
    EXPECT_EQ(dots(*viewer)->current(), 4);

    ImageViewerThumbnailStrip* strip = viewer->thumbnailStrip();
    EXPECT_EQ(strip->count(), 5);
    EXPECT_EQ(strip->currentIndex(), 4);
    // Being current is not enough: the whole thumbnail must lie within the strip's visible area.
    EXPECT_TRUE(QRectF(strip->rect()).contains(strip->tileRect(4)));
    test::saveGrab(viewer.get(), QStringLiteral("image_viewer_five_at_last"));
}

TEST_F(ImageViewerTest, ManyPhotosOpenWithTheStripScrolledToTheCurrentThumbnail) {
    // 12 thumbnails need 740 against a 320 strip; photo 9 sits at the right edge: 10 × 64 − 320.
    auto viewer = show(makePhotos(12), 9, {}, {}, QSize(352, 640));
    ImageViewerThumbnailStrip* strip = viewer->thumbnailStrip();
    // The figures below hold for a 320 wide strip only, so a changed margin around it should stop
    // the test here and not show up as a puzzling offset.
    ASSERT_EQ(strip->width(), 320);
    // The strip can scroll as far as 740 − 320 = 420, so 320 is not cut off by the end of the
    // range. It is in place as soon as the viewer is shown, without finishing an animation.
    EXPECT_EQ(strip->offset(), 320);
    EXPECT_TRUE(QRectF(strip->rect()).contains(strip->tileRect(9)));
}

TEST_F(ImageViewerTest, OnePhotoHasNoArrowsNoDotsOneThumbnailAndIgnoresTheWheel) {
    auto viewer = show(makePhotos(1), 0);
    // The arrows exist and are merely hidden, unlike the delete and share buttons, which are
    // missing altogether without their callbacks.
    EXPECT_FALSE(button(*viewer, "imageViewerPreviousButton")->isVisible());
    EXPECT_FALSE(button(*viewer, "imageViewerNextButton")->isVisible());
    EXPECT_FALSE(dots(*viewer)->isVisible());
    EXPECT_EQ(viewer->thumbnailStrip()->count(), 1);

    // Neither direction may change the index or start a slide that would only spring back.
    for (const QPoint angle : {QPoint(0, -120), QPoint(0, 120), QPoint(-120, 0)}) {
        wheel(viewer->pager(), angle);
        EXPECT_EQ(viewer->currentIndex(), 0);
        EXPECT_FALSE(viewer->pager()->isAnimating());
    }
}

// The first four cases turn the wheel both ways on both axes from the middle photo. The last two
// push past an end, back from 0 and forward from 2, and have to stay where they are.
TEST_F(ImageViewerTest, WheelDownOrRightPagesForwardUpOrLeftBack) {
    struct Case {
        int start;
        QPoint angle;
        int expected;
    };
    // Qt counts a notch up (or left) as positive.
    const Case cases[] = {
        {1, QPoint(0, -120), 2}, {1, QPoint(-120, 0), 2}, {1, QPoint(0, 120), 0},
        {1, QPoint(120, 0), 0},  {0, QPoint(0, 120), 0},  {2, QPoint(0, -120), 2},
    };
    // The files are drawn once and reused, while each case gets a fresh viewer.
    const QStringList photos = makePhotos(3);
    for (const Case& c : cases) {
        auto viewer = show(photos, c.start);
        wheel(viewer->pager(), c.angle);
        // The index changes with the wheel event itself; the page's position is compared only
        // after the slide has been finished.
        EXPECT_EQ(viewer->currentIndex(), c.expected) << c.start << " " << c.angle.x() << "," << c.angle.y();
        viewer->completeAnimations();
        EXPECT_EQ(viewer->pager()->position(), c.expected);
    }
}

// Index, arrows, dots and thumbnail switch at the click, while the page is still sliding. Code
// that reads the current index therefore sees the target page, not the one passing by.
TEST_F(ImageViewerTest, ArrowsSlideOnePageAndUpdateArrowsDotsAndThumbnail) {
    auto viewer = show(makePhotos(3), 0);
    QTest::mouseClick(button(*viewer, "imageViewerNextButton"), Qt::LeftButton);
    EXPECT_EQ(viewer->currentIndex(), 1);
    EXPECT_TRUE(viewer->pager()->isAnimating());
    EXPECT_TRUE(button(*viewer, "imageViewerPreviousButton")->isVisible());
    EXPECT_TRUE(button(*viewer, "imageViewerNextButton")->isVisible());
    EXPECT_EQ(dots(*viewer)->current(), 1);
    EXPECT_EQ(viewer->thumbnailStrip()->currentIndex(), 1);

    viewer->completeAnimations();
    // Compared exactly: a finished slide lands on the page itself, with no fraction left over.
    EXPECT_EQ(viewer->pager()->position(), 1.0);
    QTest::mouseClick(button(*viewer, "imageViewerPreviousButton"), Qt::LeftButton);
    EXPECT_EQ(viewer->currentIndex(), 0);
    EXPECT_FALSE(button(*viewer, "imageViewerPreviousButton")->isVisible());
}

TEST_F(ImageViewerTest, ArrowsSitInsetFromTheEdgesByFormFactor) {
    struct Case {
        QSize window;
        int inset;
    };
    const QStringList photos = makePhotos(3);
    // The middle of three photos keeps both arrows shown, so both insets can be measured at each
    // width.
    for (const Case c : {Case{QSize(1280, 720), 24}, Case{QSize(500, 720), 12}}) {
        auto viewer = show(photos, 1, {}, {}, c.window);
        ImageViewerPager* pager = viewer->pager();
        auto* previous = button(*viewer, "imageViewerPreviousButton");
        auto* next = button(*viewer, "imageViewerNextButton");
        EXPECT_EQ(previous->x(), c.inset);
        // QRect::right() is the last column inside the rectangle, hence the − 1. In a 1280 wide
        // pager a button whose right() is 1255 leaves 1280 − 1255 − 1 = 24.
        EXPECT_EQ(pager->width() - next->geometry().right() - 1, c.inset);
        EXPECT_EQ(previous->y() + previous->height() / 2, pager->height() / 2);
    }
}

TEST_F(ImageViewerTest, ThumbnailClickJumpsWithoutAnimation) {
    auto viewer = show(makePhotos(10), 0, {}, {}, QSize(352, 640));
    ImageViewerThumbnailStrip* strip = viewer->thumbnailStrip();
    ASSERT_EQ(strip->width(), 320);
    // Tile 3 is visible at offset 0, so it can be clicked without scrolling first.
    clickThumbnail(strip, 3);
    EXPECT_EQ(viewer->currentIndex(), 3);
    EXPECT_FALSE(viewer->pager()->isAnimating());
    // Checked without finishing any animation, because a jump puts the page in place at once.
    EXPECT_EQ(viewer->pager()->position(), 3.0);
    // Thumbnail 3 is in view already: the strip stays.
    EXPECT_EQ(strip->targetOffset(), 0);
    EXPECT_EQ(strip->currentIndex(), 3);
}

TEST_F(ImageViewerTest, JumpingPastTheVisibleThumbnailsScrollsTheStripToFollow) {
    struct Case {
        int photos;
        double expectedOffset;
    };
    // A 320 strip at 0 counts thumbnails up to 5 as visible; 7 needs 8 × 64 − 320 = 192, or the end of
    // the range when that is nearer (8 photos: 492 − 320 = 172).
    for (const Case c : {Case{10, 192}, Case{8, 172}}) {
        // The photo count decides which limit applies. With 10 photos the strip can scroll beyond
        // 192, so the wanted offset stands; with 8 the range ends at 172 and cuts it short.
        auto viewer = show(makePhotos(c.photos), 0, {}, {}, QSize(352, 640));
        ImageViewerThumbnailStrip* strip = viewer->thumbnailStrip();
        ASSERT_EQ(strip->width(), 320);
        ASSERT_EQ(strip->offset(), 0);
        viewer->jumpToPage(7);
        EXPECT_EQ(viewer->currentIndex(), 7);
        EXPECT_FALSE(viewer->pager()->isAnimating());
        EXPECT_EQ(viewer->pager()->position(), 7.0);
        EXPECT_EQ(strip->targetOffset(), c.expectedOffset) << c.photos;
        // The page jumps but the strip glides: its target is set at once, while the offset stays
        // at 0 until the animation runs.
        EXPECT_EQ(strip->offset(), 0);
        viewer->completeAnimations();
        EXPECT_EQ(strip->offset(), c.expectedOffset);
    }
}

// Index 2 no longer exists after the removal, so the viewer has to step back to 1, and pager, dots
// and strip must all agree on two photos.
TEST_F(ImageViewerTest, DeletingTheLastOfThreeShowsTheNewLast) {
    std::vector<int> asked;
    const QStringList photos = makePhotos(3);
    auto viewer = show(photos, 2, answering(true, &asked));
    QTest::mouseClick(button(*viewer, "imageViewerDeleteButton"), Qt::LeftButton);
    // The answer comes from a coroutine, so the loop is drained before the result is read.
    test::drainEventLoop();

    // Also proves that the callback ran only once and got the index of the shown photo.
    EXPECT_EQ(asked, std::vector<int>{2});
    // The first two paths are left in their old order.
    EXPECT_EQ(viewer->cubit()->state().imagePaths, photos.mid(0, 2));
    EXPECT_EQ(viewer->currentIndex(), 1);
    EXPECT_EQ(viewer->pager()->pageCount(), 2);
    EXPECT_EQ(viewer->pager()->position(), 1.0);
    EXPECT_EQ(dots(*viewer)->count(), 2);
    EXPECT_EQ(viewer->thumbnailStrip()->count(), 2);
    EXPECT_FALSE(button(*viewer, "imageViewerNextButton")->isVisible());
    // The button was locked while the answer was pending and has to come back for the next
    // deletion.
    EXPECT_TRUE(button(*viewer, "imageViewerDeleteButton")->isEnabled());
}

TEST_F(ImageViewerTest, DeletingTheOnlyPhotoClosesTheViewer) {
    auto viewer = show(makePhotos(1), 0, answering(true));
    // The viewer only emits a request to close. Here the test owns it, so it is still alive and
    // its empty state can be read afterwards.
    QSignalSpy closed(viewer.get(), &ImageViewer::closeRequested);
    QTest::mouseClick(button(*viewer, "imageViewerDeleteButton"), Qt::LeftButton);
    test::drainEventLoop();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(viewer->cubit()->state().isEmpty());
}

TEST_F(ImageViewerTest, DeleteWaitsWithASpinnerRefusesASecondPressAndKeepsPhotosOnNo) {
    // Holds the answer back until the test completes it, which keeps the deletion pending for as
    // long as the checks need.
    Completer<bool> answer;
    int calls = 0;
    QWidget* context = nullptr;
    const QStringList photos = makePhotos(3);
    // Not a coroutine itself: it counts the call, notes the widget and passes on the pending
    // future.
    auto viewer = show(photos, 1, [&](QWidget* from, int) -> QCoro::Task<bool> {
        ++calls;
        context = from;
        return answer.future();
    });
    auto* deleteButton = button(*viewer, "imageViewerDeleteButton");
    QTest::mouseClick(deleteButton, Qt::LeftButton);
    test::drainEventLoop();
    // The callback receives the viewer as its widget, so a question it asks can be placed over the
    // photos.
    EXPECT_EQ(context, viewer.get());
    EXPECT_TRUE(deleteButton->isBusy());
    EXPECT_FALSE(deleteButton->isEnabled());
    test::saveGrab(viewer.get(), QStringLiteral("image_viewer_deleting"));

    QTest::mouseClick(deleteButton, Qt::LeftButton);
    // The click above meets a disabled button; this call goes round the button. It returns while
    // the first answer is still open, so a second deletion is dropped rather than queued.
    test::await(viewer->deleteCurrent());
    EXPECT_EQ(calls, 1);

    answer.complete(false);
    test::drainEventLoop();
    // A refusal leaves the list untouched, in content and in order.
    EXPECT_EQ(viewer->cubit()->state().imagePaths, photos);
    EXPECT_FALSE(deleteButton->isBusy());
    EXPECT_TRUE(deleteButton->isEnabled());
}

TEST_F(ImageViewerTest, FailingDeleteCallbackLeavesTheViewerUsable) {
    test::LogCapture logs;
    // Captured by reference, so the same callback fails first and succeeds once the flag is
    // cleared.
    bool fail = true;
    const QStringList photos = makePhotos(3);
    auto viewer = show(photos, 0, [&](QWidget*, int) -> QCoro::Task<bool> {
        if (fail) {
            // Thrown inside a coroutine, so the exception reaches the viewer when it awaits the
            // task and not at the call.
            throw std::runtime_error("storage unavailable");
        }
        co_return true;
    });
    auto* deleteButton = button(*viewer, "imageViewerDeleteButton");
    QTest::mouseClick(deleteButton, Qt::LeftButton);
    test::drainEventLoop();

    EXPECT_EQ(viewer->cubit()->state().imagePaths, photos);
    EXPECT_TRUE(deleteButton->isEnabled());
    EXPECT_FALSE(deleteButton->isBusy());
    // One failure gives one log entry; the user keeps the photo and can try again.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Deleting a photo failed")).size(), 1);

    QTest::mouseClick(button(*viewer, "imageViewerNextButton"), Qt::LeftButton);
    EXPECT_EQ(viewer->currentIndex(), 1);
    fail = false;
    // Finishes the slide, so the second deletion starts from a resting page.
    viewer->completeAnimations();
    QTest::mouseClick(deleteButton, Qt::LeftButton);
    test::drainEventLoop();
    // Three photos less the one deleted on the second try: the failed attempt must not have
    // removed anything or left the viewer locked.
    EXPECT_EQ(viewer->cubit()->imageCount(), 2);
}

TEST_F(ImageViewerTest, ViewerGoneBeforeTheAnswerIsLeftAlone) {
    Completer<bool> answer;
    auto viewer = show(makePhotos(2), 0, [&](QWidget*, int) { return answer.future(); });
    QTest::mouseClick(button(*viewer, "imageViewerDeleteButton"), Qt::LeftButton);
    test::drainEventLoop();
    // Destroys the viewer while its deletion is still waiting. Completing the answer then resumes
    // code whose widget is gone, and that code must not touch it. There is no expectation to
    // check: the test passes by getting to its end.
    viewer.reset();
    answer.complete(true);
    test::drainEventLoop();
}

TEST_F(ImageViewerTest, ButtonsFollowTheCallbacksGiven) {
    const QStringList photos = makePhotos(2);
    {
        // Without callbacks neither button is created, while closing is offered regardless.
        auto viewer = show(photos, 0);
        EXPECT_EQ(button(*viewer, "imageViewerDeleteButton"), nullptr);
        EXPECT_EQ(button(*viewer, "imageViewerShareButton"), nullptr);
        EXPECT_NE(button(*viewer, "imageViewerCloseButton"), nullptr);
    }
    std::vector<int> shared;
    auto viewer = show(photos, 1, answering(false), [&](int index, const QString&) { shared.push_back(index); });
    ASSERT_NE(button(*viewer, "imageViewerDeleteButton"), nullptr);
    QTest::mouseClick(button(*viewer, "imageViewerShareButton"), Qt::LeftButton);
    // Sharing calls back directly from the click, so nothing needs draining here. The index passed
    // is that of the shown photo.
    EXPECT_EQ(shared, std::vector<int>{1});
}

TEST_F(ImageViewerTest, FailingShareIsLoggedNotThrown) {
    test::LogCapture logs;
    // This callback is a plain function, so the exception comes up right inside the click handler.
    // Qt does not support exceptions passing through its event handling, so the viewer has to
    // catch and log it.
    auto viewer = show(makePhotos(1), 0, {}, [](int, const QString&) { throw std::runtime_error("no share target"); });
    QTest::mouseClick(button(*viewer, "imageViewerShareButton"), Qt::LeftButton);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Sharing a photo failed")).size(), 1);
}

TEST_F(ImageViewerTest, CloseButtonAndEscapeAskToClose) {
    auto viewer = show(makePhotos(1), 0);
    QSignalSpy closed(viewer.get(), &ImageViewer::closeRequested);
    QTest::mouseClick(button(*viewer, "imageViewerCloseButton"), Qt::LeftButton);
    QTest::keyClick(viewer.get(), Qt::Key_Escape);
    // Nobody acts on the signal here, so the viewer stays open after the button and Escape can ask
    // a second time.
    EXPECT_EQ(closed.count(), 2);
}

TEST_F(ImageViewerTest, UnreadableFilesShowAStandInAndNeverCrash) {
    test::LogCapture logs;
    QStringList photos = makePhotos(1);
    const QString broken = QDir(test::testDir()).filePath(QStringLiteral("broken.png"));
    test::writeTextFile(broken, QByteArray("not a picture"));
    // The list is built around one good photo. Prepending the missing file and inserting the
    // broken one at 1 gives: 0 missing, 1 not a picture, 2 the real photo, 3 an empty path.
    photos.prepend(QDir(test::testDir()).filePath(QStringLiteral("gone.jpg")));
    photos.insert(1, broken);
    photos.append(QString());

    auto viewer = show(photos, 0);
    EXPECT_TRUE(viewer->pager()->showsPlaceholder(0));
    EXPECT_TRUE(viewer->pager()->showsPlaceholder(1));
    EXPECT_FALSE(viewer->pager()->showsPlaceholder(2));
    // Zooming a stand-in changes nothing.
    viewer->pager()->toggleZoomAt(QPointF(100, 100));
    EXPECT_EQ(viewer->pager()->currentScale(), 1.0);
    test::saveGrab(viewer.get(), QStringLiteral("image_viewer_missing_file"));
    viewer->jumpToPage(3);
    EXPECT_TRUE(viewer->pager()->showsPlaceholder(3));
    EXPECT_FALSE(viewer->grab().isNull());
}

TEST_F(ImageViewerTest, ZoomRunsFromTheWholePhotoToTwoAndAHalfTimesCover) {
    auto viewer = show(makePhotos(1, QSize(1600, 1000)), 0);
    ImageViewerPager* pager = viewer->pager();
    const QSizeF page = pager->size();
    const QSizeF photo(1600, 1000);
    // The expected limits come from the same geometry helpers, so this checks that the pager
    // applies them to its own page size, not that the formulas are right. With a cover scale of
    // 0.8, for example, the upper limit would be 2.0.
    EXPECT_DOUBLE_EQ(pager->currentMinScale(), ImageViewerGeometry::containScale(photo, page));
    EXPECT_DOUBLE_EQ(pager->currentMaxScale(), 2.5 * ImageViewerGeometry::coverScale(photo, page));
    // A photo opens fully zoomed out, so the whole of it is visible.
    EXPECT_DOUBLE_EQ(pager->currentScale(), pager->currentMinScale());

    // The point lies off centre, at a third of the width, so the zoom also works away from the
    // middle.
    QTest::mouseDClick(pager, Qt::LeftButton, Qt::NoModifier, QPoint(pager->width() / 3, pager->height() / 2));
    EXPECT_GT(pager->currentScale(), pager->currentMinScale());
    EXPECT_LE(pager->currentScale(), pager->currentMaxScale());
    test::saveGrab(viewer.get(), QStringLiteral("image_viewer_zoomed"));
    QTest::mouseDClick(pager, Qt::LeftButton, Qt::NoModifier, QPoint(pager->width() / 3, pager->height() / 2));
    // A second double click goes all the way back to the smallest scale instead of zooming in
    // further.
    EXPECT_DOUBLE_EQ(pager->currentScale(), pager->currentMinScale());
}

TEST_F(ImageViewerTest, DraggingSwipesToTheNeighbour) {
    auto viewer = show(makePhotos(3), 1);
    ImageViewerPager* pager = viewer->pager();
    const int y = pager->height() / 2;
    // Drags 300 pixels to the left, from 600 to 300, which is far enough to bring in the next
    // photo.
    QTest::mousePress(pager, Qt::LeftButton, Qt::NoModifier, QPoint(600, y));
    QTest::mouseMove(pager, QPoint(450, y));
    QTest::mouseMove(pager, QPoint(300, y));
    QTest::mouseRelease(pager, Qt::LeftButton, Qt::NoModifier, QPoint(300, y));
    // The release decides the page; the index is already new while the page still slides into
    // place.
    EXPECT_EQ(viewer->currentIndex(), 2);

    viewer->completeAnimations();
    // A short drag snaps back.
    QTest::mousePress(pager, Qt::LeftButton, Qt::NoModifier, QPoint(300, y));
    QTest::mouseMove(pager, QPoint(320, y));
    QTest::mouseMove(pager, QPoint(340, y));
    QTest::mouseRelease(pager, Qt::LeftButton, Qt::NoModifier, QPoint(340, y));
    // The drag was only 40 pixels to the right, from 300 to 340, so photo 1 does not come back.
    EXPECT_EQ(viewer->currentIndex(), 2);
}

TEST_F(ImageViewerTest, OpenedOverAWindowTintsItAndGoesAwayOnClose) {
    const AppColorTokens& tokens = AppColorTokens::of(nullptr);
    QWidget window;
    window.resize(1280, 720);
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(tokens.surface));
    // Something of a screen underneath, to see the tint over it.
    auto* header = new QLabel(QStringLiteral("Pump station 4"), &window);
    header->setGeometry(24, 72, 600, 40);
    header->setFont(Font().w700().s24().toFont());
    for (int i = 0; i < 3; ++i) {
        auto* card = new QFrame(&window);
        // Three cards of 400 with gaps of 16 start at 24, 440 and 856. The last ends at 1256,
        // which leaves 24 on the right as well.
        card->setGeometry(24 + i * 416, 128, 400, 240);
        card->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2; border-radius: 12px;")
                                .arg(tokens.surfaceSubtle.name(), tokens.border.name()));
    }
    window.show();
    test::drainEventLoop();

    // The viewer belongs to the window and goes away by itself after closing. The QPointer turns
    // null at that moment, and the last check relies on this.
    QPointer<ImageViewer> viewer = ImageViewer::open(
        &window, makePhotos(5, QSize(1600, 1000)), 1, answering(false), [](int, const QString&) {}, false);
    test::drainEventLoop();
    ASSERT_FALSE(viewer.isNull());
    // The viewer covers the window completely, so nothing underneath can be clicked.
    EXPECT_EQ(viewer->geometry(), window.rect());
    QColor tint = AppColorTokens::of(&window).textPrimary;
    tint.setAlphaF(0.7);
    EXPECT_EQ(viewer->barrierColor(), tint);
    // The window shows through the tint: white under 70 % of the text colour.
    const QColor corner = window.grab().toImage().pixelColor(640, 8);
    // Mixes one colour channel by hand: 255 under a text value of 55 gives 76.5 + 38.5 = 115. The
    // tolerance of 2 below allows for rounding while painting.
    const auto blend = [](int under, int over) { return static_cast<int>(std::lround(under * 0.3 + over * 0.7)); };
    EXPECT_NEAR(corner.red(), blend(255, tokens.textPrimary.red()), 2);
    EXPECT_NEAR(corner.green(), blend(255, tokens.textPrimary.green()), 2);
    EXPECT_NEAR(corner.blue(), blend(255, tokens.textPrimary.blue()), 2);
    test::saveGrab(&window, QStringLiteral("image_viewer_over_window"));

    window.resize(1000, 600);
    test::drainEventLoop();
    // The viewer follows its window when that is resized, not just when it opens.
    EXPECT_EQ(viewer->geometry(), window.rect());

    QTest::mouseClick(button(*viewer, "imageViewerCloseButton"), Qt::LeftButton);
    // Deferred deletion waits for this event, and no main loop runs in the test to deliver it, so
    // it is sent by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::drainEventLoop();
    EXPECT_TRUE(viewer.isNull());
}

// The English texts, as people read them.
void loadCatalogue() {
    // The path starts from the source directory, so the test does not depend on where it is run. A
    // failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
}

// A window with a field that had the keyboard before the viewer came, in front.
struct ViewerWindow {
    QWidget window;
    // A child of the window, which deletes it. The window is declared first and so exists when the
    // constructor creates the field.
    QLineEdit* field;

    ViewerWindow() : field(new QLineEdit(&window)) {
        window.resize(1280, 720);
        field->setGeometry(24, 24, 300, 32);
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        // Focus counts only in an active window, so the field gets it after this wait. EXPECT is
        // used because ASSERT returns from the function, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus(Qt::MouseFocusReason);
    }
};

TEST_F(ImageViewerTest, TheViewerShowsItsTextsAndExposesThePhotoButtonsAndThumbnails) {
    // Loaded before the viewer is built, so that texts it takes during construction are already
    // the English ones.
    loadCatalogue();
    // Both callbacks are given and the photo has neighbours on either side, so all five buttons
    // checked below exist.
    auto viewer = show(makePhotos(5), 1, answering(false), [](int, const QString&) {});
    const QList<test::AccessibleNode> nodes = test::accessibleTree(viewer.get());
    // Both lists name offenders, so a failure prints which controls lack a name or share one
    // within their group.
    EXPECT_EQ(test::unnamedControls(nodes), QStringList());
    EXPECT_EQ(test::sharedNamesInGroups(nodes), QStringList());
    ASSERT_FALSE(nodes.isEmpty());
    EXPECT_EQ(nodes.first().role, QAccessible::Dialog);
    EXPECT_EQ(nodes.first().name, QStringLiteral("Photo viewer"));

    // Tooltips and names are texts, never keys.
    const struct {
        const char* button;
        const char* text;
    } buttons[] = {{"imageViewerShareButton", "Share photo"},
                   {"imageViewerDeleteButton", "Delete photo"},
                   {"imageViewerCloseButton", "Close photo viewer"},
                   {"imageViewerPreviousButton", "Previous photo"},
                   {"imageViewerNextButton", "Next photo"}};
    for (const auto& expected : buttons) {
        SCOPED_TRACE(expected.button);
        ImageViewerIconButton* found = button(*viewer, expected.button);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->toolTip(), QString::fromUtf8(expected.text));
        // Screen readers get the same words as the tooltip shows, since an icon button has no text
        // of its own.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(found)->text(QAccessible::Name),
                  QString::fromUtf8(expected.text));
    }

    // The shown photo is a picture named by its place; the thumbnails are a list of the photos.
    QAccessibleInterface* photo = QAccessible::queryAccessibleInterface(viewer->pager());
    EXPECT_EQ(photo->role(), QAccessible::Graphic);
    // Names count from 1, so index 1 is photo 2.
    EXPECT_EQ(photo->text(QAccessible::Name), QStringLiteral("Photo 2 of 5"));
    EXPECT_TRUE(photo->state().focusable);
    QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(viewer->thumbnailStrip());
    EXPECT_EQ(strip->role(), QAccessible::List);
    ASSERT_EQ(strip->childCount(), 5);
    for (int i = 0; i < 5; ++i) {
        QAccessibleInterface* item = strip->child(i);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral("Show photo %1 of 5").arg(i + 1));
        EXPECT_EQ(item->state().selected, i == 1);
        // Assistive tools walk the tree in both directions, so each item has to lead back to its
        // index and to the strip.
        EXPECT_EQ(strip->indexOfChild(item), i);
        EXPECT_EQ(item->parent(), strip);
    }
    // Pressing a thumbnail's item shows its photo, as a click on the thumbnail does.
    strip->child(3)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(viewer->currentIndex(), 3);
    // The same interface object was fetched before the page changed, so its name must be worked
    // out on each query and not kept from the start.
    EXPECT_EQ(photo->text(QAccessible::Name), QStringLiteral("Photo 4 of 5"));
    EXPECT_TRUE(strip->child(3)->state().selected);
    EXPECT_FALSE(strip->child(1)->state().selected);
}

TEST_F(ImageViewerTest, TheKeyboardPagesClosesAndStaysInsideTheViewer) {
    ViewerWindow host;
    // Opened from the field and not from the window, the viewer must still lie over the whole
    // screen and later give the focus back to that field.
    QPointer<ImageViewer> viewer = ImageViewer::open(
        host.field, makePhotos(5), 1, answering(false), [](int, const QString&) {}, false);
    test::drainEventLoop();
    ASSERT_FALSE(viewer.isNull());
    // The keyboard rests on the shown photo, marked.
    EXPECT_EQ(QApplication::focusWidget(), viewer->pager());
    EXPECT_TRUE(viewer->pager()->showsFocusMark());

    // Keys go to the window, not to a chosen widget, so Qt passes them to whatever has the focus,
    // as with real typing.
    QWindow* handle = host.window.windowHandle();
    // The steps build on each other, starting from photo 1. Right at 4 and Left at 0 change
    // nothing, so paging does not wrap around. The last step ends on 1, where both arrows are
    // shown and can be reached in the Tab round below.
    const struct {
        Qt::Key key;
        int index;
    } steps[] = {{Qt::Key_Right, 2}, {Qt::Key_Right, 3}, {Qt::Key_Left, 2}, {Qt::Key_End, 4},
                 {Qt::Key_Right, 4}, {Qt::Key_Home, 0},  {Qt::Key_Left, 0}, {Qt::Key_Right, 1}};
    for (const auto& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
        QTest::keyClick(handle, step.key);
        viewer->completeAnimations();
        EXPECT_EQ(viewer->currentIndex(), step.index);
        EXPECT_EQ(viewer->pager()->currentPage(), step.index);
        EXPECT_EQ(viewer->thumbnailStrip()->currentIndex(), step.index);
    }

    // Tab goes round the photo and the buttons, never to the window under the viewer; every stop is marked.
    QList<QWidget*> stops;
    // Twelve presses go twice round the six stops, so a focus that leaves only at the end of a
    // round is noticed too.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(handle, Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(viewer->isAncestorOf(focus)) << focus->objectName().toStdString();
        if (auto* icon = qobject_cast<ImageViewerIconButton*>(focus)) {
            EXPECT_TRUE(icon->showsFocusMark()) << focus->objectName().toStdString();
        }
        if (!stops.contains(focus)) {
            stops << focus;
        }
    }
    // Share, delete, close, the photo, previous and next.
    EXPECT_EQ(stops.size(), 6);
    // The paging keys work from a button too, and Enter presses the button.
    while (QApplication::focusWidget() != button(*viewer, "imageViewerNextButton")) {
        QTest::keyClick(handle, Qt::Key_Tab);
    }
    // Pressed while the next arrow has the focus, which must not swallow the key.
    QTest::keyClick(handle, Qt::Key_End);
    viewer->completeAnimations();
    EXPECT_EQ(viewer->currentIndex(), 4);
    // At the last photo the next arrow went: the keyboard stayed in the viewer.
    EXPECT_TRUE(viewer->isAncestorOf(QApplication::focusWidget()));
    // Reaches the button by Tab rather than by setting the focus, which also shows that the round
    // still works with the next arrow gone.
    while (QApplication::focusWidget() != button(*viewer, "imageViewerPreviousButton")) {
        QTest::keyClick(handle, Qt::Key_Tab);
    }
    QTest::keyClick(handle, Qt::Key_Return);
    viewer->completeAnimations();
    EXPECT_EQ(viewer->currentIndex(), 3);

    // Escape closes it, and the keyboard goes back where it was.
    QTest::keyClick(handle, Qt::Key_Escape);
    // As above, the closed viewer is really deleted only once this event has been delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::drainEventLoop();
    EXPECT_TRUE(viewer.isNull());
    EXPECT_EQ(QApplication::focusWidget(), host.field);
}

TEST_F(ImageViewerTest, SharingOffersTheTitleAndTheDayAsTheFileName) {
    loadCatalogue();
    const QStringList photos = makePhotos(3);
    for (const QString& path : photos) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The day in the suggested name is taken from the file's modification time, so a fixed one
        // keeps the result independent of when the test runs. Qt sets file times only on an open
        // file.
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 12, 16), QTime(15, 30)), QFileDevice::FileModificationTime));
    }
    struct Case {
        const char* label;
        QString title;
        QString fileName;
    };
    // Each forbidden character becomes an underscore of its own, so `<B>?` turns into `_B__`.
    // Blanks inside a title shrink to one, and blanks and dots at its ends go: "  Valve  7 .. "
    // becomes "Valve 7". Without a title the word "Photo" stands in. A long title is cut before
    // the day and the ending are added, so those are never lost.
    for (const Case& c :
         {Case{"a node's name", QStringLiteral("Motor A"), QStringLiteral("Motor A 2026-12-16.png")},
          Case{"no title", QString(), QStringLiteral("Photo 2026-12-16.png")},
          Case{"characters no file name holds", QStringLiteral("Pump/1: \"A\" <B>?"),
               QStringLiteral("Pump_1_ _A_ _B__ 2026-12-16.png")},
          Case{"spaces and dots at the ends", QStringLiteral("  Valve  7 .. "),
               QStringLiteral("Valve 7 2026-12-16.png")},
          Case{"a very long name", QString(300, QLatin1Char('x')),
               QString(ImageViewer::kMaxFileTitleLength, QLatin1Char('x')) + QStringLiteral(" 2026-12-16.png")}}) {
        SCOPED_TRACE(c.label);
        std::vector<std::pair<int, QString>> shared;
        auto viewer =
            show(photos, 2, {}, [&](int index, const QString& fileName) { shared.emplace_back(index, fileName); });
        // Set after the viewer is shown, so the name has to be put together when sharing, not when
        // the viewer is built.
        viewer->setPhotoTitle(c.title);
        QTest::mouseClick(button(*viewer, "imageViewerShareButton"), Qt::LeftButton);
        ASSERT_EQ(shared.size(), 1U);
        EXPECT_EQ(shared[0].first, 2);
        EXPECT_EQ(shared[0].second, c.fileName);
    }
    auto viewer = show(photos, 0);
    // With three photos the valid indexes are 0 to 2; one past either end gives an empty name
    // instead of failing.
    EXPECT_EQ(viewer->suggestedFileName(3), QString());
    EXPECT_EQ(viewer->suggestedFileName(-1), QString());
}

} // namespace
} // namespace tovrin
