/*
 * Lists, deletes and trims the ".log" files that lie directly in one folder. listFiles reads the
 * disk afresh at each call and returns the newest file first, an order that latest and
 * applyRetention depend on. Removals, whether of a single file, of the whole list or by retention,
 * go through deleteFile, which compares the path's parent with the folder before it touches
 * anything.
 */
#include "core/shared/logger/files/disk_log_file_store.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/files/log_file_name_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace tovrin {

namespace {

// Status read without following links; none when it cannot be read or the entry is not a plain file.
std::optional<LogFileMetadata> readMetadata(const QFileInfo& info) {
    const std::filesystem::path path = info.filesystemFilePath();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) {
        return std::nullopt;
    }
    // The error_code overloads report instead of throwing: a file that vanishes between these
    // calls is left out of the listing and does not end it.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return std::nullopt;
    }
    const std::filesystem::file_time_type modified = std::filesystem::last_write_time(path, error);
    if (error) {
        return std::nullopt;
    }
    // QFileInfo keeps milliseconds only; the age limit is exact to the microsecond.
    const auto system = std::chrono::file_clock::to_sys(modified);
    const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(system.time_since_epoch()).count();
    LogFileMetadata metadata;
    metadata.name = info.fileName();
    metadata.modified = DateTime::fromMicrosecondsSinceEpoch(micros, false);
    metadata.size = static_cast<qint64>(size);
    return metadata;
}

} // namespace

DiskLogFileStore::DiskLogFileStore(QString folder, std::shared_ptr<const WallClock> clock, LogRetentionPolicy policy)
    : m_folder(std::move(folder)), m_clock(std::move(clock)), m_policy(policy) {}

QString DiskLogFileStore::resolveDirectory() {
    // mkpath also succeeds when the folder already exists, so calling this repeatedly does no
    // harm.
    if (!QDir().mkpath(m_folder)) {
        throw TovrinException(QStringLiteral("Cannot create log folder %1").arg(m_folder));
    }
    return m_folder;
}

QList<LogFileMetadata> DiskLogFileStore::listFiles() {
    QList<LogFileMetadata> files;
    const QDir dir(m_folder);
    if (!dir.exists()) {
        return files;
    }
    // Links are left out here, so they neither count towards the retention limits nor get deleted
    // by it; hidden files do take part.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (!entry.fileName().endsWith(QStringLiteral(".log"), Qt::CaseSensitive)) {
            continue;
        }
        std::optional<LogFileMetadata> metadata = readMetadata(entry);
        if (!metadata) {
            continue;
        }
        metadata->path = logFilePath(m_folder, entry.fileName());
        files.append(std::move(*metadata));
    }
    // Newest first; the name settles ties so that the order does not depend on the directory.
    std::sort(files.begin(), files.end(), [](const LogFileMetadata& a, const LogFileMetadata& b) {
        if (a.modified.microsecondsSinceEpoch() != b.modified.microsecondsSinceEpoch()) {
            return a.modified.isAfter(b.modified);
        }
        return a.name > b.name;
    });
    return files;
}

std::optional<LogFileMetadata> DiskLogFileStore::latest() {
    const QList<LogFileMetadata> files = listFiles();
    if (files.isEmpty()) {
        return std::nullopt;
    }
    return files.first();
}

bool DiskLogFileStore::isInsideFolder(const QString& path) const {
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    // Only the direct parent counts: with the folder "/logs", "/logs/a.log" passes and
    // "/logs/old/a.log" does not.
    const QString parent = QDir::cleanPath(info.absolutePath());
    if (parent == QDir::cleanPath(QDir(m_folder).absolutePath())) {
        return true;
    }
    // The same folder reached through a link or another spelling.
    const QString canonicalFolder = QFileInfo(m_folder).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist. Without the isEmpty test, a
    // missing folder and a missing parent would compare as equal.
    return !canonicalFolder.isEmpty() && QFileInfo(parent).canonicalFilePath() == canonicalFolder;
}

bool DiskLogFileStore::deleteFile(const QString& path) {
    // Paths come from screens: nothing outside the log folder is ever deleted through here.
    if (!isInsideFolder(path)) {
        return false;
    }
    const QFileInfo info(path);
    // A file already gone counts as deleted. exists() follows links and is false for a dangling
    // one, so isSymLink keeps such a link from being reported as gone while it is still there.
    if (!info.exists() && !info.isSymLink()) {
        return true;
    }
    if (info.isDir()) {
        return false;
    }
    return QFile::remove(path);
}

int DiskLogFileStore::deleteAll() {
    int deleted = 0;
    for (const LogFileMetadata& file : listFiles()) {
        if (deleteFile(file.path)) {
            ++deleted;
        }
    }
    return deleted;
}

// Three passes in order: age, count, total size. Returns the paths removed; a file that cannot be
// deleted is passed over and the rest goes on.
QStringList DiskLogFileStore::applyRetention() {
    QStringList deleted;
    const QList<LogFileMetadata> files = listFiles();
    if (files.isEmpty()) {
        return deleted;
    }
    const DateTime now = m_clock->now();
    QList<LogFileMetadata> kept;
    for (const LogFileMetadata& file : files) {
        // A file exactly maxAge old stays. One that is too old but could not be deleted takes no
        // place in the count below.
        if (now.difference(file.modified) > m_policy.maxAge) {
            if (deleteFile(file.path)) {
                deleted.append(file.path);
            }
        } else {
            kept.append(file);
        }
    }
    // kept is still newest first, so the surplus at its end is the oldest: with a limit of 3 and 5
    // files, indexes 3 and 4 go.
    for (qsizetype i = m_policy.maxFileCount; i < kept.size(); ++i) {
        if (deleteFile(kept[i].path)) {
            deleted.append(kept[i].path);
        }
    }
    // Listed again so that the sum includes files that an earlier pass failed to delete.
    const QList<LogFileMetadata> remaining = listFiles();
    qint64 total = 0;
    for (const LogFileMetadata& file : remaining) {
        total += file.size;
    }
    // Walks from the oldest file until the sum fits: sizes 50, 40, 30 (newest first) with a limit
    // of 100 lose the 30 and stop at 90. A failed deletion leaves the sum as it was, so the next
    // newer file is tried.
    for (auto it = remaining.crbegin(); it != remaining.crend() && total > m_policy.maxTotalBytes; ++it) {
        if (deleteFile(it->path)) {
            deleted.append(it->path);
            total -= it->size;
        }
    }
    return deleted;
}

} // namespace tovrin
