#pragma once

#include "features/node_info/domain/entities/image.h"
#include "features/node_info/presentation/state/media_data_state.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tovrin {

// One photo of a node as the photos section shows it: the file to open (empty when its stored path
// leads outside the storage folder) and where its row belongs.
struct NameplatePhoto {
    QString path;
    Image image;
    QString mediaDataId;
    QString nodeId;

    bool operator==(const NameplatePhoto&) const = default;
};

// The photos of the loaded media items, in order, each image of each item in order; none in any other
// state. `resolve` turns a stored path into the file to open.
QList<NameplatePhoto> nameplatePhotos(const MediaDataState& state,
                                      const std::function<QString(const QString&)>& resolve);
QStringList nameplatePhotoPaths(const QList<NameplatePhoto>& photos);

} // namespace tovrin
