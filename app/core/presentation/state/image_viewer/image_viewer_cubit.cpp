/*
 * Keeps the image viewer's photo list, current index and delete flag consistent. Each change
 * copies the present state, edits the copy and emits it through safeEmit, so a closed holder
 * ignores it. deleteCurrent uses the flag as its lock: it sets it before awaiting the callback and
 * clears it on every path where the holder is still open.
 */
#include "core/presentation/state/image_viewer/image_viewer_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <utility>

namespace tovrin {

namespace {

// With 3 photos, -1 becomes 0 and 7 becomes 2. An empty list gives 0, because std::clamp must not
// get an upper bound of -1.
int clampIndex(int index, int count) {
    return count <= 0 ? 0 : std::clamp(index, 0, count - 1);
}

ImageViewerViewState initialState(QStringList imagePaths, int initialIndex) {
    ImageViewerViewState state;
    // The index is worked out before the list is moved, while its size can still be read.
    state.currentIndex = clampIndex(initialIndex, static_cast<int>(imagePaths.size()));
    state.imagePaths = std::move(imagePaths);
    return state;
}

} // namespace

ImageViewerCubit::ImageViewerCubit(QStringList imagePaths, int initialIndex, QObject* parent)
    : Cubit(initialState(std::move(imagePaths), initialIndex), parent) {}

void ImageViewerCubit::setCurrentIndex(int index) {
    ImageViewerViewState next = state();
    next.currentIndex = clampIndex(index, next.imageCount());
    // emitState lets the first emission through even when it equals the initial state, so this
    // check is what keeps a move to the same photo silent.
    if (next != state()) {
        safeEmit(std::move(next));
    }
}

void ImageViewerCubit::startDeleting() {
    if (state().isDeleting) {
        return;
    }
    ImageViewerViewState next = state();
    next.isDeleting = true;
    safeEmit(std::move(next));
}

void ImageViewerCubit::stopDeleting() {
    if (!state().isDeleting) {
        return;
    }
    ImageViewerViewState next = state();
    next.isDeleting = false;
    safeEmit(std::move(next));
}

void ImageViewerCubit::removeImageAt(int index) {
    const ImageViewerViewState& current = state();
    if (index < 0 || index >= current.imageCount()) {
        AppLogger::tag(QStringLiteral("ImageViewerCubit"))
            ->w(QStringLiteral("Ignored removing a photo outside the list"),
                Json{{"index", index}, {"count", current.imageCount()}});
        return;
    }
    ImageViewerViewState next = current;
    next.imagePaths.removeAt(index);
    next.isDeleting = false;
    // Photos behind the removed one slide down by one. Showing 3 and removing 1 gives 2, the same
    // photo. Showing 3 of four and removing 3 keeps 3, which the clamp brings to 2, the new last
    // photo.
    const int shown = current.currentIndex > index ? current.currentIndex - 1 : current.currentIndex;
    next.currentIndex = clampIndex(shown, next.imageCount());
    safeEmit(std::move(next));
}

// The callback is taken by value so that it lives in the coroutine for as long as its task runs; a
// lambda's captures would otherwise be gone after the first suspension.
QCoro::Task<ImageViewerDeleteOutcome> ImageViewerCubit::deleteCurrent(DeleteCallback callback) {
    if (!callback || isClosed() || state().isDeleting || state().isEmpty()) {
        co_return ImageViewerDeleteOutcome::ignored;
    }
    const QPointer<ImageViewerCubit> guard(this);
    // Remembered now, since the current index may change while the callback runs, and the answer
    // is about this photo.
    const int index = state().currentIndex;
    startDeleting();

    bool deleted = false;
    bool failed = false;
    try {
        auto task = callback(index);
        deleted = co_await std::move(task);
    } catch (const std::exception& error) {
        // A throw skips the assignment, so deleted stays false and the code below ends the delete
        // as it does for a refusal.
        failed = true;
        AppLogger::tag(QStringLiteral("ImageViewerCubit"))
            ->w(QStringLiteral("Deleting a photo failed"),
                Json{{"index", index}, {"error", QString::fromUtf8(error.what())}});
    } catch (...) {
        failed = true;
        AppLogger::tag(QStringLiteral("ImageViewerCubit"))
            ->w(QStringLiteral("Deleting a photo failed"), Json{{"index", index}, {"error", "unknown"}});
    }

    // The guard is tested first, because nothing of the holder may be touched once it is
    // destroyed.
    if (guard.isNull() || guard->isClosed()) {
        co_return ImageViewerDeleteOutcome::abandoned;
    }
    if (deleted && index >= state().imageCount()) {
        // The list was cut down by someone else while the callback ran; the index means nothing now.
        deleted = false;
    }
    if (!deleted) {
        stopDeleting();
        co_return failed ? ImageViewerDeleteOutcome::failed : ImageViewerDeleteOutcome::kept;
    }

    // The photo after the deleted one moves into its place; deleting the last photo shows the new last.
    ImageViewerViewState next = state();
    next.imagePaths.removeAt(index);
    next.isDeleting = false;
    // Deleting 1 of four keeps index 1, now the former photo 2. Deleting 2 of three leaves two
    // photos and the clamp gives 1. An emptied list gives 0.
    next.currentIndex = clampIndex(index, next.imageCount());
    safeEmit(std::move(next));
    co_return state().isEmpty() ? ImageViewerDeleteOutcome::emptied : ImageViewerDeleteOutcome::removed;
}

} // namespace tovrin
