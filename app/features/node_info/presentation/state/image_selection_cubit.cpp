/*
 * Starts the image selection empty and renders it as text, joining the images with commas, so an
 * empty selection prints "ImageSelectionInitial(selectedImages: [])".
 */
#include "features/node_info/presentation/state/image_selection_cubit.h"

#include <QStringList>

namespace tovrin {

QString ImageSelectionInitial::toString() const {
    QStringList items;
    for (const Image& image : selectedImages) {
        items << image.toString();
    }
    return QStringLiteral("ImageSelectionInitial(selectedImages: [") + items.join(QStringLiteral(", ")) +
           QStringLiteral("])");
}

ImageSelectionCubit::ImageSelectionCubit(QObject* parent) : Cubit(ImageSelectionInitial{}, parent) {}

} // namespace tovrin
