/*
 * Finds an asset file by its relative name, looking from the program's folder upwards and, in
 * builds that define it, in the source folder last. A name is first reduced to a clean form, which
 * is both the path searched for and the key under which a hit is remembered. The remembered hits
 * and the folder override are shared by all threads under one mutex. An empty result means the
 * name was refused or no such file exists.
 */
#include "core/infrastructure/app/asset_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <mutex>

namespace tovrin {

namespace {

struct State {
    std::mutex mutex;
    std::optional<QString> programDirOverride;
    // Only hits are kept, so a file that appears later is still found.
    QHash<QString, QString> found;
};

State& state() {
    static State instance;
    return instance;
}

// A clean relative path under "assets/", or nothing for names that could reach other files: the
// search walks up to the file system's root, so "etc/passwd" or "../x" must never be looked for.
std::optional<QString> normalised(const QString& assetPath) {
    // The colon test also refuses drive names such as "C:x" and resource paths such as ":/x",
    // whatever the platform's own idea of an absolute path.
    if (assetPath.trimmed().isEmpty() || QDir::isAbsolutePath(assetPath) || assetPath.startsWith(QLatin1Char('/')) ||
        assetPath.startsWith(QLatin1Char('\\')) || assetPath.contains(QLatin1Char(':'))) {
        return std::nullopt;
    }
    const QString slashes = QString(assetPath).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Skipping empty parts makes "assets//a.png" and "assets\a.png" both end as "assets/a.png", so
    // they share one entry among the hits.
    const QStringList segments = slashes.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& segment : segments) {
        if (segment == QLatin1String("..") || segment == QLatin1String(".")) {
            return std::nullopt;
        }
    }
    // "assets" alone is refused too, since at least one name must follow it.
    if (segments.size() < 2 || segments.first() != QLatin1String("assets")) {
        return std::nullopt;
    }
    return segments.join(QLatin1Char('/'));
}

QString programDir(const std::optional<QString>& override) {
    if (override) {
        return *override;
    }
    return QCoreApplication::applicationDirPath();
}

} // namespace

QString AssetPaths::resolve(const QString& assetPath) {
    const std::optional<QString> relative = normalised(assetPath);
    if (!relative) {
        return QString();
    }
    State& current = state();
    std::optional<QString> override;
    {
        // The lock covers just the lookup and the copy of the override; the walk through the
        // folders runs without it, so a slow disk doesn't hold up other threads.
        std::lock_guard lock(current.mutex);
        const auto hit = current.found.constFind(*relative);
        // A remembered file may have been deleted since, so it is checked again; if it is gone,
        // the search starts afresh.
        if (hit != current.found.constEnd() && QFileInfo(*hit).isFile()) {
            return *hit;
        }
        override = current.programDirOverride;
    }
    QString start = programDir(override);
    if (start.isEmpty()) {
        start = QDir::currentPath();
    }
    QDir dir(QDir::cleanPath(QDir(start).absolutePath()));
    QString result;
    // From "/opt/t/bin" the name "assets/a.png" is tried in "/opt/t/bin", "/opt/t", "/opt" and
    // "/", so the nearest file wins. cdUp fails at the root, which ends the loop.
    while (true) {
        const QString candidate = dir.filePath(*relative);
        if (QFileInfo(candidate).isFile()) {
            result = QDir::cleanPath(candidate);
            break;
        }
        if (!dir.cdUp()) {
            break;
        }
    }
#ifdef TOVRIN_SOURCE_DIR
    if (result.isEmpty()) {
        const QString candidate = QDir(QStringLiteral(TOVRIN_SOURCE_DIR)).filePath(*relative);
        if (QFileInfo(candidate).isFile()) {
            result = QDir::cleanPath(candidate);
        }
    }
#endif
    if (!result.isEmpty()) {
        std::lock_guard lock(current.mutex);
        current.found.insert(*relative, result);
    }
    return result;
}

void AssetPaths::setProgramDirOverride(const std::optional<QString>& dir) {
    State& current = state();
    std::lock_guard lock(current.mutex);
    current.programDirOverride = dir;
    // Hits found from the former folder still exist on disk and would pass the check in resolve,
    // so they must be dropped for the new folder to count.
    current.found.clear();
}

} // namespace tovrin
