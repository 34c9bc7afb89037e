#pragma once

#include <QString>

namespace tovrin {

// Where a photo is picked from.
enum class PictureSource { gallery, camera };

// "gallery" or "camera", as the logs name it.
QString pictureSourceName(PictureSource source);

} // namespace tovrin
