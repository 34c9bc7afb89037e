/*
 * Flattens the loaded media items into one list of photos, and reduces such a list to its file
 * paths.
 */
#include "features/node_info/presentation/state/nameplate_photos.h"

namespace tovrin {

QList<NameplatePhoto> nameplatePhotos(const MediaDataState& state,
                                      const std::function<QString(const QString&)>& resolve) {
    QList<NameplatePhoto> photos;
    const auto* loaded = state.as<MediaDataLoaded>();
    if (loaded == nullptr) {
        return photos;
    }
    for (const MediaData& media : loaded->dataList) {
        for (const Image& image : media.images()) {
            // An image whose path resolves to an empty text is still added.
            photos.append(NameplatePhoto{resolve(image.localPath()), image, media.id(), media.nodeId()});
        }
    }
    return photos;
}

QStringList nameplatePhotoPaths(const QList<NameplatePhoto>& photos) {
    QStringList paths;
    paths.reserve(photos.size());
    for (const NameplatePhoto& photo : photos) {
        // Empty paths are kept too, so a path has the same index as its photo.
        paths.append(photo.path);
    }
    return paths;
}

} // namespace tovrin
