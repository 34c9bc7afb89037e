/*
 * Checks a widget that decodes a picture file at the width it is shown, and the cache that spares
 * it a second decode. Photos are written to the test directory, then the widget is built over them
 * with options for width, runner, cache and error view. Without a runner the picture is there when
 * the constructor returns; with one the decode is a job that may end later, even after the widget
 * is gone. Failures show in the widget's state and in what the error builder receives.
 */
#include "core/presentation/widgets/images/file_image_cache.h"
#include "core/presentation/widgets/images/optimized_file_image.h"
#include "core/util/completer.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/inline_isolate_runner.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/ui_grabs.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>

#include <limits>

namespace tovrin {
namespace {

// Writes a two-coloured picture and returns its path; the ending of the name picks the file
// format. The first fill covers the whole image, which starts with undefined pixels, and the
// second paints the left half over it. Calling it again with the same name replaces the file.
QString writePhoto(const QString& name, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0x3E, 0x36, 0xD3));
    painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), QColor(0x84, 0xAB, 0x54));
    // The painter has to let go of the image before it is saved.
    painter.end();
    const QString path = test::testDir() + QLatin1Char('/') + name;
    image.save(path);
    return path;
}

// What the error builder was given: how often it ran and the error of its last call.
struct ErrorSeen {
    int calls = 0;
    FileImageError error;
};

// The builder keeps a reference, so the record must outlive the image widget. The tests declare it
// first for that reason.
OptimizedFileImage::ErrorBuilder recordingBuilder(ErrorSeen& seen) {
    return [&seen](QWidget* parent, const FileImageError& error) -> QWidget* {
        ++seen.calls;
        seen.error = error;
        auto* view = new QLabel(QStringLiteral("cannot show"), parent);
        view->setObjectName(QStringLiteral("imageError"));
        return view;
    };
}

// The ratio is held between 1 and 3: 54 at 0.75 stays 54, and 54 at 4 gives 54 * 3 = 162. A ratio
// that is not a number counts as 1. Fractions are dropped, so 54.9 gives 54. A width that is
// absent, infinite, not a number, zero or negative gives no decode width at all.
TEST(UiControlsOptimizedFileImageTest, DecodeWidthIsTheShownWidthTimesTheClampedPixelRatio) {
    struct Case {
        std::optional<qreal> width;
        qreal ratio;
        std::optional<int> expected;
    };
    const qreal inf = std::numeric_limits<qreal>::infinity();
    const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
    for (const Case& c : {Case{54, 0.75, 54}, Case{54, 2, 108}, Case{54, 4, 162}, Case{58, 1.5, 87}, Case{54.9, 1, 54},
                          Case{inf, 2, std::nullopt}, Case{std::nullopt, 2, std::nullopt}, Case{nan, 1, std::nullopt},
                          Case{0, 2, std::nullopt}, Case{-20, 2, std::nullopt}, Case{54, nan, 54}}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(c.width.value_or(-1)).arg(c.ratio).toStdString());
        EXPECT_EQ(OptimizedFileImage::decodeWidth(c.width, c.ratio), c.expected);
    }
}

TEST(UiControlsOptimizedFileImageTest, AFileIsDecodedAtTheShownSizeAndKeepsItsAspect) {
    const QString path = writePhoto(QStringLiteral("wide.png"), QSize(800, 400));
    OptimizedFileImage image(path, {.logicalWidth = 100, .cornerRadius = 8});
    ASSERT_TRUE(image.hasImage());
    // The height follows from the aspect: 800 by 400 brought down to a width of 100 gives 50.
    EXPECT_EQ(image.image().size(), QSize(100, 50));
    EXPECT_EQ(image.opacity(), 1); // decoded at once: no fade
    EXPECT_EQ(image.errorView(), nullptr);
}

TEST(UiControlsOptimizedFileImageTest, WithoutAWidthTheFileDecodesAtFullSizeAndNeverUpscales) {
    const QString path = writePhoto(QStringLiteral("small.png"), QSize(40, 30));
    OptimizedFileImage full(path, {});
    // Asks for 100 from a file only 40 wide; the picture keeps its own size instead of being
    // enlarged.
    OptimizedFileImage asked(path, {.logicalWidth = 100});
    EXPECT_EQ(full.image().size(), QSize(40, 30));
    EXPECT_EQ(asked.image().size(), QSize(40, 30));
}

TEST(UiControlsOptimizedFileImageTest, DecodingThroughARunnerFadesThePictureIn) {
    const QString path = writePhoto(QStringLiteral("photo.jpg"), QSize(600, 600));
    auto runner = std::make_shared<test::InlineIsolateRunner>();
    OptimizedFileImage image(path, {.logicalWidth = 54, .runner = runner});
    // The constructor itself starts the decode, and this runner has finished the job by the time
    // it returns.
    EXPECT_EQ(runner->jobsRun(), 1);
    ASSERT_TRUE(image.hasImage());
    EXPECT_EQ(image.image().size(), QSize(54, 54));
    // A picture that came through a runner starts its fade below full opacity, unlike one decoded
    // directly.
    EXPECT_LT(image.opacity(), 1);
}

TEST(UiControlsOptimizedFileImageTest, AMissingFileShowsTheErrorViewWithFileNotFound) {
    ErrorSeen seen;
    const QString path = test::testDir() + QStringLiteral("/gone.jpg");
    OptimizedFileImage image(path, {.logicalWidth = 54, .errorBuilder = recordingBuilder(seen)});
    EXPECT_TRUE(image.hasFailed());
    // One failure builds one error view; a second call would leave an extra widget behind.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.error.message, QStringLiteral("File not found"));
    EXPECT_EQ(seen.error.path, path);
    ASSERT_NE(image.errorView(), nullptr);
    EXPECT_EQ(image.errorView()->objectName(), QStringLiteral("imageError"));
}

TEST(UiControlsOptimizedFileImageTest, AFileThatIsNoImageShowsTheErrorView) {
    ErrorSeen seen;
    const QString path = test::testDir() + QStringLiteral("/broken.jpg");
    test::writeTextFile(path, "this is not a picture");
    OptimizedFileImage image(path, {.logicalWidth = 54, .errorBuilder = recordingBuilder(seen)});
    EXPECT_TRUE(image.hasFailed());
    EXPECT_FALSE(image.hasImage());
    EXPECT_EQ(seen.calls, 1);
    // The file exists, so the message must be a different one. Its wording is left open and only
    // has to be present.
    EXPECT_NE(seen.error.message, QStringLiteral("File not found"));
    EXPECT_FALSE(seen.error.message.isEmpty());
    EXPECT_NE(image.errorView(), nullptr);
}

TEST(UiControlsOptimizedFileImageTest, WithoutAnErrorBuilderAFailureIsAnEmptyBox) {
    OptimizedFileImage image(test::testDir() + QStringLiteral("/gone.png"), {});
    EXPECT_TRUE(image.hasFailed());
    EXPECT_EQ(image.errorView(), nullptr);
    // A hint of zero lets a layout give the failed picture no room.
    EXPECT_EQ(image.sizeHint(), QSize(0, 0));
}

TEST(UiControlsOptimizedFileImageTest, AWidgetGoneBeforeItsDecodeEndsIsLeftAlone) {
    // Holds each job until the test lets it finish, as a busy worker would.
    class HeldRunner final : public IsolateRunnerInterface {
    public:
        // Completed by the test; until then each job handed to this runner waits.
        Completer<void> release;

    protected:
        // The job is taken by value so that it lives in the coroutine while it waits; a reference
        // could be dead by the time it is called.
        QCoro::Task<void> runJob(std::function<void()> job) override {
            co_await release.future();
            job();
        }
    };
    const QString path = writePhoto(QStringLiteral("late.png"), QSize(100, 100));
    auto runner = std::make_shared<HeldRunner>();
    // On the heap, so that the test can delete it while its decode is still held.
    auto* image = new OptimizedFileImage(path, {.runner = runner});
    EXPECT_FALSE(image->hasImage());
    delete image;
    runner->release.complete();
    // The decode ends only now, with the widget already deleted. Running the event loop lets its
    // continuation happen inside the test, and reaching the next line without a crash is the whole
    // check.
    test::drainEventLoop();
    SUCCEED();
}

TOVRIN_PICTURES_TEST(UiControlsOptimizedFileImageTest, GrabOfCoverFitWithRoundedCorners) {
    const QString wide = writePhoto(QStringLiteral("wide.png"), QSize(900, 300));
    const QString tall = writePhoto(QStringLiteral("tall.png"), QSize(300, 900));
    QWidget row;
    row.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    for (const QString& path : {wide, tall}) {
        auto* image = new OptimizedFileImage(path, {.logicalWidth = 120, .cornerRadius = 12});
        image->setFixedSize(120, 120);
        layout->addWidget(image);
    }
    auto* thumb = new OptimizedFileImage(wide, {.logicalWidth = 54, .cornerRadius = 6});
    thumb->setFixedSize(54, 54);
    layout->addWidget(thumb);
    // A path without a file, so the picture also shows the error view, here a label with the
    // message it was given.
    auto* missing =
        new OptimizedFileImage(test::testDir() + QStringLiteral("/none.png"),
                               {.logicalWidth = 120, .errorBuilder = [](QWidget* parent, const FileImageError& error) {
                                    auto* label = new QLabel(error.message, parent);
                                    label->setAlignment(Qt::AlignCenter);
                                    return label;
                                }});
    missing->setFixedSize(120, 120);
    layout->addWidget(missing);
    row.show();
    test::saveGrab(&row, QStringLiteral("optimized_file_image"));
}

// A view built again over an unchanged file shows the kept picture at once, without decoding; a change to
// the file, or another width, decodes anew.
TEST(UiControlsOptimizedFileImageTest, ACachedPictureIsShownAgainWithoutDecodingUntilTheFileChanges) {
    const QString path = writePhoto(QStringLiteral("cached-photo.png"), QSize(400, 300));
    auto cache = std::make_shared<FileImageCache>();
    auto runner = std::make_shared<test::InlineIsolateRunner>();
    OptimizedFileImage::Options options;
    options.logicalWidth = 100;
    options.cache = cache;
    options.runner = runner;

    OptimizedFileImage first(path, options);
    test::drainEventLoop();
    ASSERT_TRUE(first.hasImage());
    EXPECT_EQ(cache->count(), 1);
    // Later counts are compared with this one, so the test depends on how many decodes are added
    // and not on the total.
    const int decodes = runner->jobsRun();

    OptimizedFileImage again(path, options);
    // Checked without running the event loop first: a cached picture has to be there as soon as
    // the constructor returns.
    EXPECT_TRUE(again.hasImage());
    EXPECT_EQ(runner->jobsRun(), decodes);
    EXPECT_EQ(again.image().width(), first.image().width());

    // The copy shares the cache and the runner, so only the width tells the two requests apart.
    OptimizedFileImage::Options wider = options;
    wider.logicalWidth = 200;
    OptimizedFileImage other(path, wider);
    test::drainEventLoop();
    EXPECT_EQ(runner->jobsRun(), decodes + 1);

    // The same name with other contents is another picture.
    writePhoto(QStringLiteral("cached-photo.png"), QSize(500, 300));
    QFile(path).setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    OptimizedFileImage changed(path, options);
    test::drainEventLoop();
    // Two above the start: one for the wider view and one for the changed file.
    EXPECT_EQ(runner->jobsRun(), decodes + 2);
    // A file that does not exist has no key, so nothing can be cached for it.
    EXPECT_EQ(FileImageCache::keyFor(QStringLiteral("/nowhere/x.png"), 100), std::nullopt);
}

TEST(UiControlsFileImageCacheTest, TheLeastRecentlyUsedPicturesGoPastTheBudget) {
    // Room for exactly three tiles: 64 * 64 pixels at 4 bytes are 16384 bytes each, 49152
    // together. The 512 by 512 picture below needs 1048576 and exceeds the budget on its own.
    FileImageCache cache(3 * 64 * 64 * 4);
    QImage tile(64, 64, QImage::Format_ARGB32);
    tile.fill(Qt::red);
    cache.insert(QStringLiteral("a"), tile);
    cache.insert(QStringLiteral("b"), tile);
    cache.insert(QStringLiteral("c"), tile);
    // Finding a picture also marks it as used. The order from oldest is now b, c, a, so inserting
    // d pushes out b and not a.
    ASSERT_TRUE(cache.find(QStringLiteral("a")).has_value());
    cache.insert(QStringLiteral("d"), tile);
    EXPECT_TRUE(cache.find(QStringLiteral("a")).has_value());
    EXPECT_FALSE(cache.find(QStringLiteral("b")).has_value());
    // A picture larger than the whole budget is not kept.
    cache.insert(QStringLiteral("huge"), QImage(512, 512, QImage::Format_ARGB32));
    EXPECT_FALSE(cache.find(QStringLiteral("huge")).has_value());
}

} // namespace
} // namespace tovrin
