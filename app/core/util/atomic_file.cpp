#include "core/util/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

namespace tovrin {

bool writeWholeBody(QIODevice& device, const QByteArray& data) {
    return device.write(data) == data.size();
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
    if (!file.commit()) {
        return fail(QStringLiteral("Saving %1 failed: %2").arg(path, file.errorString()));
    }
    return true;
}

} // namespace tovrin
