/*
 * Renders the viewer state as one line of text, with the photo paths joined by commas and the flag
 * spelled out.
 */
#include "core/presentation/state/image_viewer/image_viewer_view_state.h"

namespace tovrin {

QString ImageViewerViewState::toString() const {
    return QStringLiteral("ImageViewerViewState(imagePaths: [%1], isDeleting: %2, currentIndex: %3)")
        .arg(imagePaths.join(QStringLiteral(", ")), isDeleting ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(currentIndex);
}

} // namespace tovrin
