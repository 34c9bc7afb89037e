#include "core/shared/sync_protocol/sync_file_path_validator.h"

#include "core/shared/sync_protocol/unsafe_sync_file_path_exception.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

namespace tovrin {
namespace {

// anchoredPattern ends in \z: a plain "$" would also match before a trailing line feed.
const QRegularExpression& idPattern() {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-HJKMNP-TV-Za-hjkmnp-tv-z]{26}")));
    return pattern;
}

const QRegularExpression& extensionPattern() {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("\\.[A-Za-z0-9]{1,12}")));
    return pattern;
}

const QStringList& imageExtensions() {
    static const QStringList extensions{QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                        QStringLiteral(".pdf"),  QStringLiteral(".heic"), QStringLiteral(".heif"),
                                        QStringLiteral(".webp"), QStringLiteral(".gif")};
    return extensions;
}

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity pathCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity pathCase = Qt::CaseSensitive;
#endif

QString quotedPathPart(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

bool isAsciiLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Rooted ("/x", and "\x" or "\\server\x" once separators are converted) or carrying a drive ("C:").
bool isAbsoluteName(const QString& path) {
    return path.startsWith(QLatin1Char('/')) ||
           (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == QLatin1Char(':'));
}

// Both paths are cleaned. The base itself is not inside itself.
bool liesStrictlyInside(const QString& base, const QString& path) {
    QString rest;
    if (base == QLatin1String(".")) {
        if (isAbsoluteName(path)) {
            return false;
        }
        rest = path;
    } else {
        const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
        if (!path.startsWith(prefix, pathCase)) {
            return false;
        }
        rest = path.mid(prefix.size());
    }
    // A ".." left at the start after cleaning climbs out of a base such as "." or "..".
    return !rest.isEmpty() && rest != QLatin1String(".") && rest != QLatin1String("..") &&
           !rest.startsWith(QLatin1String("../"));
}

} // namespace

bool SyncFilePathValidator::isValidId(const QString& id) {
    return idPattern().match(id).hasMatch();
}

bool SyncFilePathValidator::isValidExtension(const QString& extension) {
    return extension.isEmpty() || extensionPattern().match(extension).hasMatch();
}

QString SyncFilePathValidator::safeFileName(const QString& id, const QString& extension, bool requireImageExtension) {
    if (!isValidId(id)) {
        throw UnsafeSyncFilePathException(QStringLiteral("invalid file id: ") + quotedPathPart(id));
    }
    if (!isValidExtension(extension)) {
        throw UnsafeSyncFilePathException(QStringLiteral("invalid extension: ") + quotedPathPart(extension));
    }
    if (requireImageExtension && !extension.isEmpty() && !imageExtensions().contains(extension.toLower())) {
        throw UnsafeSyncFilePathException(QStringLiteral("disallowed image extension: ") + quotedPathPart(extension));
    }
    return id + extension;
}

QString SyncFilePathValidator::resolveWithin(const QString& baseDirectory, const QString& name) {
    // A sender on Windows separates with "\": it must not hide a parent reference from us.
    QString relative = name;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString base = QDir::cleanPath(baseDirectory.isEmpty() ? QStringLiteral(".") : baseDirectory);
    const QString resolved = QDir::cleanPath(isAbsoluteName(relative) ? relative : base + QLatin1Char('/') + relative);
    // The file system would stop reading a name at a NUL character, somewhere we did not check.
    if (!liesStrictlyInside(base, resolved) || resolved.contains(QChar(u'\0'))) {
        throw UnsafeSyncFilePathException(QStringLiteral("resolved path escapes base directory: ") +
                                          quotedPathPart(resolved));
    }
    return resolved;
}

QString SyncFilePathValidator::safePathWithin(const QString& baseDirectory, const QString& id, const QString& extension,
                                              bool requireImageExtension) {
    return resolveWithin(baseDirectory, safeFileName(id, extension, requireImageExtension));
}

} // namespace tovrin
