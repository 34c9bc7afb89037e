#pragma once

#include "core/presentation/state/cubit.h"
#include "features/node_info/domain/entities/image.h"

#include <QList>
#include <QString>

namespace tovrin {

// The images chosen in a node-details screen; starts empty.
struct ImageSelectionInitial {
    QList<Image> selectedImages;

    bool operator==(const ImageSelectionInitial&) const = default;
    QString toString() const;
};

using ImageSelectionState = ImageSelectionInitial;

// Holds a selection of images for a node-details screen, which closes it with its other holders. No
// screen changes the selection yet.
class ImageSelectionCubit final : public Cubit<ImageSelectionState> {
    Q_OBJECT
public:
    explicit ImageSelectionCubit(QObject* parent = nullptr);
};

} // namespace tovrin
