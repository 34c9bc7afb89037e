/*
 * Gives a picture source its fixed, untranslated name; a value outside the enum reads as
 * "gallery".
 */
#include "features/image_picker/domain/entities/picture_source.h"

namespace tovrin {

QString pictureSourceName(PictureSource source) {
    switch (source) {
    case PictureSource::gallery:
        return QStringLiteral("gallery");
    case PictureSource::camera:
        return QStringLiteral("camera");
    }
    return QStringLiteral("gallery");
}

} // namespace tovrin
