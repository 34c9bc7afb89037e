#include "core/util/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tovrin {

bool writeWholeBody(QIODevice& device, const QByteArray& data) {
    return device.write(data) == data.size();
}

bool commitSaveFile(QSaveFile& file, QString* reason) {
    const auto fail = [&file, reason](const QString& why) {
        if (reason != nullptr) {
            *reason = why;
        }
        file.cancelWriting();
        return false;
    };
    // QSaveFile::commit() renames the temporary file even when the flush inside it failed (a disk that
    // fills up takes the buffered bytes and refuses them): the target would become an empty or cut
    // file. So the bytes go out, and to the disk, before the rename, and any failure stops it.
    if (!file.flush()) {
        return fail(file.errorString());
    }
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0) {
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
#endif
    if (!file.commit()) {
        const QString why = file.errorString();
        if (reason != nullptr) {
            *reason = why;
        }
        return false;
    }
    return true;
}

bool syncFileToDisk(const QString& path, QString* reason) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (reason != nullptr) {
            *reason = file.errorString();
        }
        return false;
    }
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0) {
        if (reason != nullptr) {
            *reason = QString::fromLocal8Bit(std::strerror(errno));
        }
        return false;
    }
#endif
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error, const FileBodyWriter& writer) {
    const auto fail = [error](const QString& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        return fail(QStringLiteral("Cannot create folder %1").arg(info.absolutePath()));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return fail(QStringLiteral("Cannot open %1 for writing: %2").arg(path, file.errorString()));
    }
    if (!writer(file, data)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(QStringLiteral("Writing %1 failed: %2").arg(path, reason));
    }
    QString reason;
    if (!commitSaveFile(file, &reason)) {
        return fail(QStringLiteral("Saving %1 failed: %2").arg(path, reason));
    }
    return true;
}

} // namespace tovrin
