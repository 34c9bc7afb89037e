/*
 * Creates uniquely named folders under a root and removes them again. The scoped class ties one
 * folder to an object's lifetime, while the stale sweep finds leftovers by name prefix and age.
 */
#include "core/util/private_temp_folder.h"

#include "core/error/exceptions.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace tovrin {

QString createPrivateTempFolder(const QString& root, const QString& prefix) {
    // mkdtemp semantics: a fresh name that nobody else can have made, mode 0700.
    QTemporaryDir folder(QDir(root).filePath(prefix + QStringLiteral("XXXXXX")));
    // Without this the QTemporaryDir destructor would delete the folder on return, and the
    // returned path would name nothing.
    folder.setAutoRemove(false);
    if (!folder.isValid()) {
        throw TovrinException(QStringLiteral("Cannot create a folder in %1: %2")
                                  .arg(QDir::toNativeSeparators(root), folder.errorString()));
    }
    return folder.path();
}

ScopedPrivateTempFolder::ScopedPrivateTempFolder(const QString& root, const QString& prefix)
    : m_path(createPrivateTempFolder(root, prefix)) {}

ScopedPrivateTempFolder::~ScopedPrivateTempFolder() {
    // Best effort: what cannot go now goes at the next start.
    QDir(m_path).removeRecursively();
}

QString ScopedPrivateTempFolder::filePath(const QString& name) const {
    return QDir(m_path).filePath(name);
}

QStringList removeStalePrivateTempFolders(const QString& root, const QStringList& prefixes, const DateTime& olderThan) {
    QStringList removed;
    // An empty filter list matches every name, so going on would remove every old folder in root.
    if (prefixes.isEmpty()) {
        return removed;
    }
    QStringList patterns;
    for (const QString& prefix : prefixes) {
        patterns << prefix + QLatin1Char('*');
    }
    const QDir dir(root);
    for (const QFileInfo& entry :
         dir.entryInfoList(patterns, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
        const QDateTime changed = entry.lastModified();
        // A folder whose time cannot be read is kept, and so is one changed exactly at olderThan.
        if (!changed.isValid() || !DateTime::fromQDateTime(changed).isBefore(olderThan)) {
            continue;
        }
        // A folder that cannot be removed completely is left out of the result, and the sweep goes
        // on with the next.
        if (QDir(entry.absoluteFilePath()).removeRecursively()) {
            removed << entry.fileName();
        }
    }
    return removed;
}

} // namespace tovrin
