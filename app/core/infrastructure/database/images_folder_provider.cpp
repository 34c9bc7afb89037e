/*
 * Answers with the images folder under the application-support directory, creating it and any
 * missing parents on each call.
 */
#include "core/infrastructure/database/images_folder_provider.h"

#include "core/infrastructure/app/app_paths.h"

#include <QDir>

namespace tovrin::db {

QString DefaultImagesFolderProvider::imagesFolder() {
    const QString folder = AppPaths::applicationSupportDir() + QStringLiteral("/images");
    QDir().mkpath(folder);
    return folder;
}

} // namespace tovrin::db
