#pragma once

#include "core/infrastructure/database/tables.h"
#include "features/node_info/domain/entities/image.h"

namespace tovrin {

// A photo in its storage form, a row of `images`.
class ImageModel : public Image {
public:
    using Image::Image;
    explicit ImageModel(const Image& entity) : Image(entity) {}

    static ImageModel fromEntity(const Image& entity) { return ImageModel(entity); }
    static ImageModel fromRow(const db::Image& row);
    Image toEntity() const { return *this; }
    // Every column of the row, for an insert or for an update that rewrites the whole row.
    db::ImagesCompanion toCompanion() const;

    bool operator==(const ImageModel&) const = default;
};

} // namespace tovrin
