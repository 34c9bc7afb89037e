#pragma once

#include <QString>
#include <QStringList>

namespace tovrin {

// What the image viewer shows: the photos still in it, the one in front, and whether a delete of
// the current photo is waiting for its answer. Compared by value.
struct ImageViewerViewState {
    QStringList imagePaths;
    bool isDeleting = false;
    // 0-based; 0 when no photo is left.
    int currentIndex = 0;

    int imageCount() const { return static_cast<int>(imagePaths.size()); }
    bool isEmpty() const { return imagePaths.isEmpty(); }
    // The arrows: only with at least two photos, and not past either end.
    bool hasPrevious() const { return imageCount() >= 2 && currentIndex >= 1; }
    bool hasNext() const { return imageCount() >= 2 && currentIndex < imageCount() - 1; }
    // One dot per photo, and none for a single photo.
    bool showsDots() const { return imageCount() >= 2; }

    QString toString() const;

    bool operator==(const ImageViewerViewState&) const = default;
};

} // namespace tovrin
