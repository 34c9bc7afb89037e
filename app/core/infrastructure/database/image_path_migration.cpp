#include "core/infrastructure/database/image_path_migration.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <optional>
#include <stdexcept>
#include <vector>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tovrin::db {
namespace {

const QString kImagePathMigrationTag = QStringLiteral("DbMigration-v8");
constexpr qint64 kChunkSize = 64 * 1024;

// A file that could not be checked, read or written; the text goes into the log line.
class FileError : public std::runtime_error {
public:
    explicit FileError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

struct MoveEntry {
    QString imageId;
    QString newPath;
    QString oldPath;
};

bool isInsideFolder(const QString& cleanPath, const QString& folder) {
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return cleanPath == folder || cleanPath.startsWith(prefix);
}

// "a.jpg", "a-1.jpg", "a-2.jpg", …; a leading dot is part of the name, not a suffix.
QString numberedName(const QString& fileName, int number) {
    if (number == 0) {
        return fileName;
    }
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral("-%1").arg(number);
    return dot > 0 ? fileName.left(dot) + suffix + fileName.mid(dot) : fileName + suffix;
}

void openForReading(QFile& file) {
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError(QStringLiteral("Cannot read %1: %2").arg(file.fileName(), file.errorString()));
    }
}

// Whether other holds exactly the bytes of source. A source that cannot be read throws; an other file
// that cannot be read is not the same.
bool sameBytes(const QString& source, const QString& other) {
    QFile sourceFile(source);
    openForReading(sourceFile);
    QFile otherFile(other);
    if (!otherFile.open(QIODevice::ReadOnly) || otherFile.size() != sourceFile.size()) {
        return false;
    }
    while (true) {
        const QByteArray sourceChunk = sourceFile.read(kChunkSize);
        if (sourceFile.error() != QFileDevice::NoError) {
            throw FileError(QStringLiteral("Cannot read %1: %2").arg(source, sourceFile.errorString()));
        }
        const QByteArray otherChunk = otherFile.read(kChunkSize);
        if (otherFile.error() != QFileDevice::NoError || sourceChunk != otherChunk) {
            return false;
        }
        if (sourceChunk.isEmpty()) {
            return true;
        }
    }
}

// Copies through "<to>.part" and renames into place, so the final name only ever holds a whole file;
// the rename refuses to replace a file that appeared meanwhile.
void copyFile(const QString& from, const QString& to) {
    const QString partPath = to + QStringLiteral(".part");
    QFile part(partPath);
    if (part.exists() && !part.remove()) {
        throw FileError(QStringLiteral("Cannot remove %1: %2").arg(partPath, part.errorString()));
    }
    QFile source(from);
    openForReading(source);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw FileError(QStringLiteral("Cannot write %1: %2").arg(partPath, part.errorString()));
    }
    const auto abandon = [&](const QString& text) {
        part.close();
        part.remove();
        throw FileError(text);
    };
    while (true) {
        const QByteArray chunk = source.read(kChunkSize);
        if (source.error() != QFileDevice::NoError) {
            abandon(QStringLiteral("Cannot read %1: %2").arg(from, source.errorString()));
        }
        if (chunk.isEmpty()) {
            break;
        }
        if (part.write(chunk) != chunk.size()) {
            abandon(QStringLiteral("Cannot write %1: %2").arg(partPath, part.errorString()));
        }
    }
    if (!part.flush()) {
        abandon(QStringLiteral("Cannot write %1: %2").arg(partPath, part.errorString()));
    }
#ifdef Q_OS_UNIX
    // The old file is deleted later; the copy must be on disk before then.
    if (::fsync(part.handle()) != 0) {
        abandon(QStringLiteral("Cannot sync %1").arg(partPath));
    }
#endif
    part.close();
    if (!QFile::rename(partPath, to)) {
        QFile::remove(partPath);
        throw FileError(QStringLiteral("Cannot rename %1 to %2").arg(partPath, to));
    }
}

// Chooses the new file of each old file, copying where needed. Names handed out in this run are
// remembered so that one old file maps to one new file and no two contents share a name.
class TargetResolver {
public:
    TargetResolver(QString folder, QSet<QString> reserved)
        : m_folder(std::move(folder)), m_reserved(std::move(reserved)) {}

    // The new path for the old file, or none when neither it nor its namesake in the folder exists.
    // attempted is the last name considered, for the log line of a failure.
    std::optional<QString> resolve(const QString& oldPath, QString& attempted) {
        const QString fileName = QFileInfo(oldPath).fileName();
        attempted = m_folder + QLatin1Char('/') + fileName;
        if (fileName.isEmpty()) {
            throw FileError(QStringLiteral("No file name in %1").arg(oldPath));
        }
        if (const auto known = m_assigned.constFind(oldPath); known != m_assigned.cend()) {
            attempted = *known;
            return *known;
        }
        const QFileInfo old(oldPath);
        if (!old.exists()) {
            // Moved by an earlier run that ended before the rows were rewritten, unless this run already
            // gave the name to another file.
            if (QFileInfo(attempted).isFile() && !m_claims.contains(attempted)) {
                claim(attempted, oldPath);
                return attempted;
            }
            return std::nullopt;
        }
        if (!old.isFile()) {
            throw FileError(QStringLiteral("Not a regular file: %1").arg(oldPath));
        }
        for (int number = 0;; ++number) {
            attempted = m_folder + QLatin1Char('/') + numberedName(fileName, number);
            const QFileInfo candidate(attempted);
            if (candidate.exists() || candidate.isSymLink()) {
                if (candidate.isFile() && sameBytes(oldPath, attempted)) {
                    claim(attempted, oldPath);
                    return attempted;
                }
                continue;
            }
            // Its ".part" would overwrite a file some row uses.
            const QString partPath = attempted + QStringLiteral(".part");
            if (m_claims.contains(partPath) || m_reserved.contains(partPath)) {
                continue;
            }
            copyFile(oldPath, attempted);
            claim(attempted, oldPath);
            return attempted;
        }
    }

private:
    void claim(const QString& newPath, const QString& oldPath) {
        m_claims.insert(newPath, oldPath);
        m_assigned.insert(oldPath, newPath);
    }

    QString m_folder;
    QSet<QString> m_reserved;
    QHash<QString, QString> m_claims;   // new path → old path
    QHash<QString, QString> m_assigned; // old path → new path
};

} // namespace

ImagePathMigration::ImagePathMigration(SqliteConnection& connection, QString targetFolder)
    : m_connection(connection), m_targetFolder(QDir::cleanPath(targetFolder)) {}

ImagePathMigrationResult ImagePathMigration::run() {
    const auto log = AppLogger::crud();
    QDir().mkpath(m_targetFolder);

    const std::vector<SqlRow> rows = m_connection.select(QStringLiteral("SELECT id, local_path FROM images"));
    Json started = Json::object();
    started["count"] = static_cast<qint64>(rows.size());
    started["targetDir"] = m_targetFolder;
    log->i(QStringLiteral("Starting image path migration"), started, kImagePathMigrationTag);

    QSet<QString> reserved;
    for (const SqlRow& row : rows) {
        const QString path = QDir::cleanPath(row.value(QStringLiteral("local_path")).toText());
        if (QDir::isAbsolutePath(path) && isInsideFolder(path, m_targetFolder)) {
            reserved.insert(path);
        }
    }

    ImagePathMigrationResult result;
    TargetResolver resolver(m_targetFolder, reserved);
    std::vector<MoveEntry> entries;
    for (const SqlRow& row : rows) {
        const QString imageId = row.value(QStringLiteral("id")).toText();
        const QString oldPath = row.value(QStringLiteral("local_path")).toText();
        // A relative path cannot be located without guessing what it was relative to.
        if (!QDir::isAbsolutePath(oldPath)) {
            ++result.skipped;
            continue;
        }
        const QString cleanOld = QDir::cleanPath(oldPath);
        if (isInsideFolder(cleanOld, m_targetFolder)) {
            ++result.skipped;
            continue;
        }
        QString attempted;
        try {
            const std::optional<QString> newPath = resolver.resolve(cleanOld, attempted);
            if (!newPath) {
                ++result.skipped;
                continue;
            }
            entries.push_back({imageId, *newPath, oldPath});
        } catch (const FileError& error) {
            Json data = Json::object();
            data["imageId"] = imageId;
            data["oldPath"] = oldPath;
            data["newPath"] = attempted;
            log->e(QStringLiteral("Failed to copy image file — keeping original path"), data, LogError(error),
                   kImagePathMigrationTag);
            ++result.failed;
        }
    }

    if (!entries.empty()) {
        result.updated = m_connection.transaction([&] {
            int changed = 0;
            for (const MoveEntry& entry : entries) {
                changed += m_connection.execute(QStringLiteral("UPDATE images SET local_path = ? WHERE id = ?"),
                                                {entry.newPath, entry.imageId}, QueryKind::update);
            }
            return changed;
        });
    }

    // Only now do the rows point at the copies; an old file whose copy differs is kept.
    for (const MoveEntry& entry : entries) {
        try {
            if (!QFileInfo::exists(entry.oldPath)) {
                ++result.moved;
                continue;
            }
            if (!sameBytes(entry.oldPath, entry.newPath)) {
                continue;
            }
            QFile old(entry.oldPath);
            if (!old.remove()) {
                throw FileError(QStringLiteral("Cannot delete %1: %2").arg(entry.oldPath, old.errorString()));
            }
            ++result.moved;
        } catch (const FileError& error) {
            Json data = Json::object();
            data["imageId"] = entry.imageId;
            data["oldPath"] = entry.oldPath;
            log->w(QStringLiteral("Failed to delete old image file after migration"), data, LogError(error),
                   kImagePathMigrationTag);
        }
    }

    Json completed = Json::object();
    completed["moved"] = result.moved;
    completed["skipped"] = result.skipped;
    completed["failed"] = result.failed;
    completed["updated"] = result.updated;
    log->i(QStringLiteral("Image path migration complete"), completed, kImagePathMigrationTag);
    return result;
}

} // namespace tovrin::db
