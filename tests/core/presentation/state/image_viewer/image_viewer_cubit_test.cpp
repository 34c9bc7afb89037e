// The image viewer's state holder: the current photo, paging limits and the delete of the current
// photo, also when the answer is no, fails, or comes after the viewer went away.

#include "core/presentation/state/image_viewer/image_viewer_cubit.h"
#include "core/util/completer.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

// Exercises the photo viewer's state holder over generated paths, numbered from 0 so that a path
// tells its original index. Index changes, removals and the deleting mark are applied directly,
// while a delete of the current photo sets the mark, asks a callback with the index and turns the
// answer into an outcome. Tests that act between question and answer use PendingDelete to hold the
// answer back; the others get theirs at once. The holder may be closed or destroyed while it
// waits, and the delete must then still finish.
QStringList photos(int count) {
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths << QStringLiteral("/photos/p%1.png").arg(i);
    }
    return paths;
}

// A delete callback whose answer the test gives later; records the indexes it was asked for.
struct PendingDelete {
    Completer<bool> answer;
    std::vector<int> asked;

    ImageViewerCubit::DeleteCallback callback() {
        // Captures this, so the PendingDelete must outlive the delete that uses it.
        return [this](int index) -> QCoro::Task<bool> {
            asked.push_back(index);
            // A plain return, so the lambda is no coroutine: the index is recorded during the call
            // itself, and the task handed back waits for the answer.
            return answer.future();
        };
    }
};

ImageViewerCubit::DeleteCallback answering(bool value) {
    return [value](int) -> QCoro::Task<bool> { co_return value; };
}

TEST(ImageViewerCubitTest, StartsFromAClampedInitialIndexAndNotDeleting) {
    struct Case {
        int count;
        int initial;
        int expected;
    };
    // With 5 photos, 9 becomes 4 and -3 becomes 0. An empty list also gives 0, although no photo
    // is there.
    for (const Case c : {Case{5, 4, 4}, Case{5, 0, 0}, Case{5, 9, 4}, Case{5, -3, 0}, Case{0, 2, 0}}) {
        ImageViewerCubit cubit(photos(c.count), c.initial);
        EXPECT_EQ(cubit.currentIndex(), c.expected) << c.count << " photos from " << c.initial;
        EXPECT_EQ(cubit.state().imagePaths, photos(c.count));
        EXPECT_FALSE(cubit.state().isDeleting);
    }
}

TEST(ImageViewerCubitTest, ArrowsAndDotsFollowTheCountAndTheIndex) {
    struct Case {
        int count;
        int index;
        bool previous;
        bool next;
        bool dots;
    };
    // At 4 of 5 photos there is a previous one but no next. A single photo has neither arrow, and
    // dots need at least two photos.
    for (const Case c : {Case{5, 4, true, false, true}, Case{5, 0, false, true, true}, Case{5, 2, true, true, true},
                         Case{1, 0, false, false, false}, Case{2, 1, true, false, true}}) {
        ImageViewerCubit cubit(photos(c.count), c.index);
        EXPECT_EQ(cubit.state().hasPrevious(), c.previous) << c.count << "@" << c.index;
        EXPECT_EQ(cubit.state().hasNext(), c.next) << c.count << "@" << c.index;
        EXPECT_EQ(cubit.state().showsDots(), c.dots) << c.count << "@" << c.index;
    }
}

TEST(ImageViewerCubitTest, SetCurrentIndexClampsAndEmitsOnlyChanges) {
    ImageViewerCubit cubit(photos(3), 0);
    int emitted = 0;
    QObject::connect(&cubit, &CubitBase::stateChanged, [&] { ++emitted; });

    cubit.setCurrentIndex(2);
    EXPECT_EQ(cubit.currentIndex(), 2);
    // 7 is clamped to 2, which is already current, so nothing is emitted; together with the change
    // to 0 below that makes two emissions.
    cubit.setCurrentIndex(7);
    EXPECT_EQ(cubit.currentIndex(), 2);
    cubit.setCurrentIndex(-1);
    EXPECT_EQ(cubit.currentIndex(), 0);
    EXPECT_EQ(emitted, 2);
}

TEST(ImageViewerCubitTest, StartAndStopDeletingOnlyEmitOnChange) {
    ImageViewerCubit cubit(photos(2), 0);
    int emitted = 0;
    QObject::connect(&cubit, &CubitBase::stateChanged, [&] { ++emitted; });

    // Not deleting yet, so there is nothing to change and nothing to emit.
    cubit.stopDeleting();
    EXPECT_EQ(emitted, 0);
    cubit.startDeleting();
    cubit.startDeleting();
    EXPECT_TRUE(cubit.state().isDeleting);
    EXPECT_EQ(emitted, 1);
    cubit.stopDeleting();
    EXPECT_FALSE(cubit.state().isDeleting);
    EXPECT_EQ(emitted, 2);
}

TEST(ImageViewerCubitTest, RemoveImageAtKeepsTheShownPhotoInFront) {
    struct Case {
        int current;
        int removed;
        int expectedIndex;
    };
    // Removing 0 while 2 is shown moves the index to 1, where the same photo now sits. Removing
    // the shown photo 1 keeps the index, so the following photo takes its place. Removing the
    // shown last photo 2 steps back to 1.
    for (const Case c : {Case{2, 0, 1}, Case{0, 2, 0}, Case{1, 1, 1}, Case{2, 2, 1}}) {
        ImageViewerCubit cubit(photos(3), c.current);
        // Sets the mark first, so that the check below proves the removal clears it.
        cubit.startDeleting();
        cubit.removeImageAt(c.removed);
        QStringList expected = photos(3);
        expected.removeAt(c.removed);
        EXPECT_EQ(cubit.state().imagePaths, expected);
        EXPECT_EQ(cubit.currentIndex(), c.expectedIndex) << "at " << c.current << " removing " << c.removed;
        EXPECT_FALSE(cubit.state().isDeleting);
    }
}

TEST(ImageViewerCubitTest, RemoveImageAtOutsideTheListChangesNothing) {
    test::LogCapture logs;
    ImageViewerCubit cubit(photos(2), 1);
    const ImageViewerViewState before = cubit.state();
    // The first index past the end of two photos; the next call tries the one before the start.
    cubit.removeImageAt(2);
    cubit.removeImageAt(-1);
    EXPECT_EQ(cubit.state(), before);
    // Each refused call leaves its own log entry.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Ignored removing a photo outside the list")).size(), 2);
}

TEST(ImageViewerCubitTest, ConfirmedDeleteTakesThePhotoOutAndPicksTheNextToShow) {
    struct Case {
        int count;
        int index;
        int expectedIndex;
        ImageViewerDeleteOutcome outcome;
    };
    // Deleting the last of three photos steps back from 2 to 1, while 0 and 1 stay and show the
    // following photo. Deleting the only photo reports emptied instead of removed and leaves the
    // index at 0.
    for (const Case c :
         {Case{3, 2, 1, ImageViewerDeleteOutcome::removed}, Case{3, 0, 0, ImageViewerDeleteOutcome::removed},
          Case{3, 1, 1, ImageViewerDeleteOutcome::removed}, Case{1, 0, 0, ImageViewerDeleteOutcome::emptied}}) {
        ImageViewerCubit cubit(photos(c.count), c.index);
        const auto outcome = test::await(cubit.deleteCurrent(answering(true)));
        EXPECT_EQ(outcome, c.outcome) << c.count << "@" << c.index;
        QStringList expected = photos(c.count);
        expected.removeAt(c.index);
        EXPECT_EQ(cubit.state().imagePaths, expected);
        EXPECT_EQ(cubit.currentIndex(), c.expectedIndex);
        EXPECT_FALSE(cubit.state().isDeleting);
    }
}

TEST(ImageViewerCubitTest, DeleteIsMarkedWhileTheCallbackIsOpenAndASecondOneIsRefused) {
    ImageViewerCubit cubit(photos(3), 1);
    PendingDelete pending;

    auto first = cubit.deleteCurrent(pending.callback());
    // Gives the delete time to reach its callback, where it then waits.
    test::drainEventLoop();
    EXPECT_TRUE(cubit.state().isDeleting);

    PendingDelete other;
    // Refused because of the first delete, before its own callback is asked; otherwise two answers
    // could remove two photos.
    EXPECT_EQ(test::await(cubit.deleteCurrent(other.callback())), ImageViewerDeleteOutcome::ignored);
    EXPECT_TRUE(other.asked.empty());

    pending.answer.complete(true);
    EXPECT_EQ(test::await(std::move(first)), ImageViewerDeleteOutcome::removed);
    // The callback was asked exactly once, with the index that was current when the delete began.
    EXPECT_EQ(pending.asked, std::vector<int>{1});
    EXPECT_FALSE(cubit.state().isDeleting);
    EXPECT_EQ(cubit.imageCount(), 2);
}

TEST(ImageViewerCubitTest, DeclinedDeleteLeavesThePhotosAndEndsTheDelete) {
    ImageViewerCubit cubit(photos(3), 2);
    EXPECT_EQ(test::await(cubit.deleteCurrent(answering(false))), ImageViewerDeleteOutcome::kept);
    EXPECT_EQ(cubit.state().imagePaths, photos(3));
    EXPECT_EQ(cubit.currentIndex(), 2);
    EXPECT_FALSE(cubit.state().isDeleting);
}

TEST(ImageViewerCubitTest, FailingDeleteCallbackIsLoggedAndLeavesTheViewerUsable) {
    // Two ways to fail: with co_return the lambda is a coroutine and the exception is kept in the
    // task, without it the exception leaves the call before any task exists. Both have to end as
    // failed.
    const std::vector<ImageViewerCubit::DeleteCallback> failing = {
        [](int) -> QCoro::Task<bool> {
            throw std::runtime_error("disk gone");
            co_return true;
        },
        [](int) -> QCoro::Task<bool> { throw std::runtime_error("disk gone"); },
    };
    for (const auto& callback : failing) {
        // Created anew for each callback, so the count of one below covers a single failure.
        test::LogCapture logs;
        ImageViewerCubit cubit(photos(3), 1);
        EXPECT_EQ(test::await(cubit.deleteCurrent(callback)), ImageViewerDeleteOutcome::failed);
        EXPECT_EQ(cubit.state().imagePaths, photos(3));
        // A mark left behind would make the next delete be ignored.
        EXPECT_FALSE(cubit.state().isDeleting);
        ASSERT_EQ(logs.withMessage(QStringLiteral("Deleting a photo failed")).size(), 1);

        // Still works afterwards.
        EXPECT_EQ(test::await(cubit.deleteCurrent(answering(true))), ImageViewerDeleteOutcome::removed);
        EXPECT_EQ(cubit.imageCount(), 2);
    }
}

TEST(ImageViewerCubitTest, DeleteIsRefusedWithoutPhotosOrCallback) {
    ImageViewerCubit empty(QStringList(), 0);
    PendingDelete pending;
    // With no current photo the delete ends before the callback is asked.
    EXPECT_EQ(test::await(empty.deleteCurrent(pending.callback())), ImageViewerDeleteOutcome::ignored);
    EXPECT_TRUE(pending.asked.empty());

    ImageViewerCubit cubit(photos(2), 0);
    EXPECT_EQ(test::await(cubit.deleteCurrent(nullptr)), ImageViewerDeleteOutcome::ignored);
    // An absent callback is refused before the mark is set, so no delete is left open.
    EXPECT_FALSE(cubit.state().isDeleting);
}

TEST(ImageViewerCubitTest, AnswerAfterCloseOrDestructionTouchesNothing) {
    {
        ImageViewerCubit cubit(photos(2), 0);
        PendingDelete pending;
        auto task = cubit.deleteCurrent(pending.callback());
        test::drainEventLoop();
        // The holder still exists but can no longer emit, so even a yes leaves both photos in its
        // state.
        cubit.close();
        pending.answer.complete(true);
        EXPECT_EQ(test::await(std::move(task)), ImageViewerDeleteOutcome::abandoned);
        EXPECT_EQ(cubit.state().imagePaths, photos(2));
    }
    {
        auto cubit = std::make_unique<ImageViewerCubit>(photos(2), 0);
        PendingDelete pending;
        auto task = cubit->deleteCurrent(pending.callback());
        test::drainEventLoop();
        // The delete is waiting for its answer when the holder goes; it has to notice that on
        // resuming and give its outcome without reading any member.
        cubit.reset();
        pending.answer.complete(true);
        EXPECT_EQ(test::await(std::move(task)), ImageViewerDeleteOutcome::abandoned);
    }
}

TEST(ImageViewerCubitTest, StateTextNamesEveryField) {
    ImageViewerCubit cubit(photos(2), 1);
    // The list is written in brackets with commas between the paths, and the mark as a word.
    EXPECT_EQ(cubit.state().toString(),
              QStringLiteral("ImageViewerViewState(imagePaths: [/photos/p0.png, /photos/p1.png], isDeleting: false, "
                             "currentIndex: 1)"));
}

} // namespace
} // namespace tovrin
