/*
 * Turns the paths stored in rows into files to open and back, and copies new attachments into
 * place. The folder providers are asked asynchronously; resolveBaseDir() caches their answers, and
 * the synchronous conversions read only that cache, so initialize() or a directory getter must
 * finish before they are of use. resolveStoredPath() splits absolute from relative paths, and each
 * branch ends in a check that the result lies in the images or attachments folder.
 */
#include "core/infrastructure/storage/image_storage_service.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/sync_protocol/sync_file_path_validator.h"
#include "core/util/json.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstring>

namespace tovrin {

namespace {

const QString kImages = QString::fromLatin1(ImageStorageService::kImagesFolder);
const QString kAttachments = QString::fromLatin1(ImageStorageService::kAttachmentsFolder);

// Rows written on Windows separate with "\"; on this side both separators mean the same.
QString withForwardSlashes(QString path) {
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

// Absolute on any platform a row may come from: "/…", "//server/…" or a drive letter ("C:…").
bool isAbsoluteOnAnyPlatform(const QString& forwardSlashed) {
    if (forwardSlashed.startsWith(QLatin1Char('/'))) {
        return true;
    }
    // A drive letter has to be recognised by hand, since Qt on other systems takes
    // "C:/Old/images/x.jpg" for a relative path. One character is too short to hold a letter and
    // its colon, hence the size test before indexing.
    return forwardSlashed.size() >= 2 && forwardSlashed[1] == QLatin1Char(':') &&
           ((forwardSlashed[0] >= QLatin1Char('a') && forwardSlashed[0] <= QLatin1Char('z')) ||
            (forwardSlashed[0] >= QLatin1Char('A') && forwardSlashed[0] <= QLatin1Char('Z')));
}

// Turns the validator's exception into an empty result, so that a caller can go on to its next
// candidate folder instead of stopping at the first refusal.
std::optional<QString> within(const QString& base, const QString& name) {
    try {
        return SyncFilePathValidator::resolveWithin(base, name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Only the two subfolders hold the user's files; the storage folder itself may be the
// application-support folder, next to the database and the preferences, which no row may name.
std::optional<QString> insideSubfolders(const QString& root, const QString& absolutePath) {
    // Cleaning drops a trailing slash, so adding "/" and the subfolder name below gives a single
    // separator.
    const QString cleanRoot = QDir::cleanPath(root);
    for (const QString& sub : {kImages, kAttachments}) {
        if (auto confined = within(cleanRoot + QLatin1Char('/') + sub, absolutePath)) {
            return confined;
        }
    }
    return std::nullopt;
}

// Two checks in a row: the name must first stay within the root, then fall in one of the two
// subfolders. A file lying directly in the root passes the first and is refused by the second.
std::optional<QString> joinedInsideSubfolders(const QString& root, const QString& relative) {
    const std::optional<QString> joined = within(root, relative);
    return joined ? insideSubfolders(root, *joined) : std::nullopt;
}

// "images/…" or "attachments/…" at the end of a path written under another storage folder.
std::optional<QString> subfolderTail(const QString& forwardSlashed) {
    const QStringList parts = forwardSlashed.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Searches from the end, so the innermost matching folder wins, and starts at the last but one
    // part, because a match needs a file name after it. "C:/Old/images/x.jpg" has four parts;
    // index 2 matches and gives "images/x.jpg". With a single part the index starts at -1 and the
    // loop does not run.
    for (qsizetype i = parts.size() - 2; i >= 0; --i) {
        if (parts[i] == kImages || parts[i] == kAttachments) {
            return parts.mid(i).join(QLatin1Char('/'));
        }
    }
    return std::nullopt;
}

// The system's words for the last failed call (a read-only disk, a refused permission), so the user is
// told what is wrong; read right after the failing call.
QString systemCause() {
    const int error = errno;
    return error != 0 ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) : QString();
}

// Keeps the last extension with its dot: "a.tar.gz" gives ".gz". A dot in first place, as in
// ".profile", begins a hidden name and gives no extension.
QString extensionOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot) : QString();
}

} // namespace

ImageStorageService::ImageStorageService(FolderProvider folderProvider, FolderProvider defaultFolderProvider,
                                         std::shared_ptr<TaggedLogger> logger)
    : m_folderProvider(std::move(folderProvider)), m_defaultFolderProvider(std::move(defaultFolderProvider)),
      m_logger(std::move(logger)) {}

std::shared_ptr<TaggedLogger> ImageStorageService::logger() const {
    return m_logger ? m_logger : AppLogger::tag(QStringLiteral("ImageStorageService"));
}

// Asks the providers on every call, so the directory getters also renew the cached folders. The
// base is cached only once the folder exists; a throw before that leaves the earlier value in
// place.
QCoro::Task<QDir> ImageStorageService::resolveBaseDir() {
    const QString path = co_await m_folderProvider();
    if (path.isEmpty()) {
        throw StateError(QStringLiteral("the storage folder provider answered no folder"));
    }
    if (m_defaultFolderProvider) {
        const QString defaultPath = co_await m_defaultFolderProvider();
        m_defaultFolder = defaultPath.isEmpty() ? std::nullopt : std::optional<QString>(defaultPath);
    }
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) {
        throw TovrinException(QStringLiteral("cannot create the storage folder: ") + path + systemCause());
    }
    m_baseFolder = path;
    co_return QDir(path);
}

// The name is taken by value because a coroutine may resume after its caller's arguments are gone;
// the frame then owns its copy.
QCoro::Task<QDir> ImageStorageService::subfolder(QString name) {
    const QDir base = co_await resolveBaseDir();
    const QString path = base.filePath(name);
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) {
        throw TovrinException(QStringLiteral("cannot create the storage subfolder: ") + path + systemCause());
    }
    co_return QDir(path);
}

QCoro::Task<void> ImageStorageService::initialize() {
    co_await resolveBaseDir();
}

QCoro::Task<QDir> ImageStorageService::getImagesDirectory() {
    return subfolder(kImages);
}

QCoro::Task<QDir> ImageStorageService::getAttachmentsDirectory() {
    return subfolder(kAttachments);
}

QCoro::Task<void> ImageStorageService::refreshBaseDirAfterChange() {
    // Dropped before the first suspension, so while the new folder is being resolved, or if that
    // fails, stored paths answer empty rather than pointing into the old folder.
    m_baseFolder.reset();
    co_await resolveBaseDir();
}

// Gives the part of a path after the base folder, or nothing for the base itself. With base
// "/data/T", "/data/T/images/a.jpg" leaves "/images/a.jpg", and dropping the separator gives
// "images/a.jpg".
std::optional<QString> ImageStorageService::relativeSuffix(const QString& path) const {
    if (m_baseFolder && path.startsWith(*m_baseFolder, Qt::CaseSensitive)) {
        const QString rest = path.mid(m_baseFolder->size());
        const bool baseEndsWithSeparator =
            m_baseFolder->endsWith(QLatin1Char('/')) || m_baseFolder->endsWith(QLatin1Char('\\'));
        if (rest.startsWith(QLatin1Char('/')) || rest.startsWith(QLatin1Char('\\'))) {
            const QString suffix = rest.mid(1);
            return suffix.isEmpty() ? std::nullopt : std::optional<QString>(suffix);
        }
        // A base such as "D:/" already contains the separator, so "D:/images/a.jpg" leaves
        // "images/a.jpg" with none in front.
        if (baseEndsWithSeparator && !rest.isEmpty()) {
            return rest;
        }
        // Otherwise the base is only a text prefix of a sibling folder ("…/Tovrin" of "…/Tovrin2").
        if (rest.isEmpty()) {
            return std::nullopt;
        }
    }
    // Paths outside the base are cut after the first "Application Support/" they contain:
    // "/old/Application Support/images/a.jpg" becomes "images/a.jpg".
    static const QString marker = QStringLiteral("Application Support/");
    const qsizetype at = path.indexOf(marker);
    if (at >= 0) {
        return path.mid(at + marker.size());
    }
    return std::nullopt;
}

QString ImageStorageService::toRelativePath(const QString& path) const {
    // Absolute here is judged by the running platform's rules, so a drive-letter path on a system
    // without drives comes back unchanged.
    if (!QDir::isAbsolutePath(path) || !m_baseFolder) {
        return path;
    }
    return relativeSuffix(path).value_or(path);
}

// Tries the current folder, then the default one, then the path's tail. Needs m_baseFolder to be
// set, which resolveStoredPath() checks first. A hit in the current folder is returned even when
// the file does not exist.
std::optional<QString> ImageStorageService::resolveAbsolute(const QString& forwardSlashed) const {
    const QString cleaned = QDir::cleanPath(forwardSlashed);
    if (auto current = insideSubfolders(*m_baseFolder, cleaned)) {
        return current;
    }
    if (m_defaultFolder) {
        // The default folder counts only if the file is really there; otherwise the tail step
        // below looks for it under the current folder, where it may have been moved.
        if (auto underDefault = insideSubfolders(*m_defaultFolder, cleaned);
            underDefault && QFile::exists(*underDefault)) {
            return underDefault;
        }
    }
    // Written under another storage folder or on another device: the same file now lives under ours.
    if (const auto tail = subfolderTail(cleaned)) {
        return joinedInsideSubfolders(*m_baseFolder, *tail);
    }
    return std::nullopt;
}

std::optional<QString> ImageStorageService::resolveRelative(const QString& forwardSlashed) const {
    const QString& base = *m_baseFolder;
    const std::optional<QString> joined = joinedInsideSubfolders(base, forwardSlashed);
    // An existing file settles the matter before the folder name is stripped, which matters when
    // the storage folder is itself called "images": "images/x.jpg" must not lose its real
    // subfolder.
    if (joined && QFile::exists(*joined)) {
        return joined;
    }
    // Some rows repeat the storage folder's own name in front ("<folder name>/images/x.jpg").
    const QString folderName = QFileInfo(QDir::cleanPath(base)).fileName();
    const QString repeated = folderName + QLatin1Char('/');
    if (!folderName.isEmpty() && forwardSlashed.startsWith(repeated)) {
        if (auto rest = joinedInsideSubfolders(base, forwardSlashed.mid(repeated.size()))) {
            return rest;
        }
    }
    // No stripped form fitted, so the plain join is returned even though its file is missing, or
    // nothing if it lay outside the subfolders.
    return joined;
}

QString ImageStorageService::resolveStoredPath(const QString& storedPath) const {
    if (storedPath.isEmpty()) {
        return QString();
    }
    // Must come before the branches below, which dereference m_baseFolder without a test.
    if (!m_baseFolder) {
        logger()->w(QStringLiteral("Stored path resolved before the storage folder is known"),
                    Json{{"storedPath", storedPath}});
        return QString();
    }
    const QString forwardSlashed = withForwardSlashes(storedPath);
    const std::optional<QString> resolved =
        isAbsoluteOnAnyPlatform(forwardSlashed) ? resolveAbsolute(forwardSlashed) : resolveRelative(forwardSlashed);
    if (!resolved) {
        logger()->w(QStringLiteral("Stored path lies outside the storage folder"), Json{{"storedPath", storedPath}});
        return QString();
    }
    return *resolved;
}

std::function<QString(const QString&)> ImageStorageService::resolver() const {
    // The function holds a bare pointer to this service, so it must not be called after the
    // service is destroyed. It reads the cache at each call and therefore follows a change of
    // folder.
    return [this](const QString& storedPath) { return resolveStoredPath(storedPath); };
}

QCoro::Task<QString> ImageStorageService::copyFileToPermanentStorage(QString sourcePath, QString id) {
    // The id becomes a file name, so it must be a single path component; this is checked before
    // any folder is created.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\'))) {
        throw FormatException(QStringLiteral("invalid attachment id: ") + id);
    }
    const QDir attachments = co_await getAttachmentsDirectory();
    const QString target = SyncFilePathValidator::resolveWithin(attachments.path(), id + extensionOf(sourcePath));
    // Copied on a worker (a file may be hundreds of megabytes), beside the target and renamed, so a
    // failed copy never leaves a half-written attachment.
    QFuture<QString> copying = QtConcurrent::run([sourcePath, target]() -> QString {
        const QString partial = target + QStringLiteral(".part");
        // QFile::copy refuses an existing destination, so a ".part" left by an interrupted copy
        // would block each new attempt.
        QFile::remove(partial);
        QFile source(sourcePath);
        if (!source.copy(partial)) {
            QFile::remove(partial);
            return QStringLiteral("cannot copy ") + sourcePath + QStringLiteral(" to ") + target +
                   QStringLiteral(": ") + source.errorString();
        }
        // QFile::rename does not overwrite either, so an earlier attachment with the same id and
        // extension has to go first. By now the new content is complete in the ".part" file.
        QFile::remove(target);
        QFile copy(partial);
        if (!copy.rename(target)) {
            QFile::remove(partial);
            return QStringLiteral("cannot move the copy into place: ") + target + QStringLiteral(": ") +
                   copy.errorString();
        }
        return QString();
    });
    const QString failure = co_await std::move(copying);
    // The worker reports failure as text, and an empty text means success; the exception is raised
    // here, in the coroutine.
    if (!failure.isEmpty()) {
        throw TovrinException(failure);
    }
    co_return target;
}

} // namespace tovrin
