#pragma once

#include <QString>

namespace tovrin::db {

// Where the image files of the database live; the storage-folder service answers this once it exists.
class ImagesFolderProvider {
public:
    virtual ~ImagesFolderProvider() = default;
    // The absolute path of the images folder, created when missing.
    virtual QString imagesFolder() = 0;
};

// "<application-support folder>/images".
class DefaultImagesFolderProvider final : public ImagesFolderProvider {
public:
    QString imagesFolder() override;
};

} // namespace tovrin::db
