#include "core/util/private_temp_folder.h"

#include "core/error/exceptions.h"

#include <QDir>
#include <QTemporaryDir>

namespace tovrin {

QString createPrivateTempFolder(const QString& root, const QString& prefix) {
    // mkdtemp semantics: a fresh name that nobody else can have made, mode 0700.
    QTemporaryDir folder(QDir(root).filePath(prefix + QStringLiteral("XXXXXX")));
    folder.setAutoRemove(false);
    if (!folder.isValid()) {
        throw TovrinException(QStringLiteral("Cannot create a folder in %1: %2")
                                  .arg(QDir::toNativeSeparators(root), folder.errorString()));
    }
    return folder.path();
}

} // namespace tovrin
