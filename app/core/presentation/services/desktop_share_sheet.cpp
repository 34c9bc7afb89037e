#include "core/presentation/services/desktop_share_sheet.h"

#include "core/error/exceptions.h"
#include "core/util/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QWidget>

namespace tovrin {

namespace {

QString defaultFolder() {
    for (const auto location : {QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            return folder;
        }
    }
    return QDir::homePath();
}

// Written through QSaveFile so that a failed copy leaves an existing file at the target untouched.
void copyFile(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw TovrinException(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        throw TovrinException(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
    }
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(64 * 1024);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            out.cancelWriting();
            throw TovrinException(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
        }
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            throw TovrinException(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
        }
    }
    QString reason;
    if (!commitSaveFile(out, &reason)) {
        throw TovrinException(QStringLiteral("Cannot write %1: %2").arg(target, reason));
    }
}

} // namespace

DesktopShareSheet::DesktopShareSheet(QWidget* parent, AskTarget askTarget)
    : m_parent(parent), m_askTarget(std::move(askTarget)) {
    if (!m_askTarget) {
        m_askTarget = [](QWidget* owner, const QString& title, const QString& suggested) {
            return QFileDialog::getSaveFileName(owner, title, suggested);
        };
    }
}

QCoro::Task<ShareResult> DesktopShareSheet::shareFiles(QStringList paths, QString subject) {
    ShareResult result = ShareResult::dismissed;
    for (const QString& path : paths) {
        const QFileInfo source(path);
        if (!source.isFile()) {
            throw TovrinException(QStringLiteral("%1 does not exist").arg(path));
        }
        const QString suggested = QDir(defaultFolder()).filePath(source.fileName());
        const QString target = m_askTarget(m_parent.data(), subject, suggested);
        if (target.isEmpty()) {
            continue; // cancelled
        }
        result = ShareResult::shared;
        if (QFileInfo(target).absoluteFilePath() == source.absoluteFilePath()) {
            continue;
        }
        copyFile(path, target);
    }
    co_return result;
}

} // namespace tovrin
