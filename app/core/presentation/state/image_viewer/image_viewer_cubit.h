#pragma once

#include "core/presentation/state/cubit.h"
#include "core/presentation/state/image_viewer/image_viewer_view_state.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>

namespace tovrin {

// How a delete of the current photo ended.
enum class ImageViewerDeleteOutcome {
    // Not started: no photo left, or a delete already waiting.
    ignored,
    // The callback answered false: nothing changed.
    kept,
    // The photo went and others remain.
    removed,
    // The last photo went; the viewer has nothing left to show.
    emptied,
    // The callback failed; treated like kept.
    failed,
    // The holder was closed or destroyed while the callback ran; nothing was touched.
    abandoned,
};

// The state holder of the image viewer: the photos still shown, the current one and the delete of
// the current photo. The deleting itself (asking the user, removing the file) belongs to whoever
// opened the viewer; this holder only waits for the answer and updates the list.
class ImageViewerCubit final : public Cubit<ImageViewerViewState> {
public:
    // Asked to delete the photo at the index; answers true when it is gone.
    using DeleteCallback = std::function<QCoro::Task<bool>(int index)>;

    // An initial index outside the list is brought inside it.
    ImageViewerCubit(QStringList imagePaths, int initialIndex, QObject* parent = nullptr);

    int currentIndex() const { return state().currentIndex; }
    int imageCount() const { return state().imageCount(); }

    // Moves to the photo at the index, clamped to the list.
    void setCurrentIndex(int index);

    // isDeleting on / off; each does nothing when already there.
    void startDeleting();
    void stopDeleting();

    // Drops the photo at the index and ends any delete. The current photo stays in front when another
    // one goes; when the current one goes, its successor takes its place (the new last photo when it was
    // the last). An index outside the list changes nothing.
    void removeImageAt(int index);

    // Deletes the current photo through the callback: marks the delete as running, waits for the answer
    // and then removes the photo (true) or ends the delete (false or a failure). Refuses to start while
    // another delete waits or when no photo is left. When the holder is closed meanwhile it stops
    // without touching anything.
    QCoro::Task<ImageViewerDeleteOutcome> deleteCurrent(DeleteCallback callback);
};

} // namespace tovrin
