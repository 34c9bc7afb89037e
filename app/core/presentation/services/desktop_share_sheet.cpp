/*
 * Shares files on the desktop by saving copies where the user chooses. shareFiles() checks the
 * whole list first, then asks for one folder when there are several files or for a target name
 * when there is one, and copies through copyFile(). Cancelling gives dismissed, while a file that
 * cannot be read or written ends in an exception. The two questions are replaceable functions with
 * Qt's file dialogs as defaults.
 */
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
        // writableLocation() can name a folder that does not exist, so it is tested before being
        // offered; the home folder is the last resort.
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
        // Copying in pieces keeps memory use flat for large files: 150 KiB goes over as 64, 64 and
        // 22 KiB.
        const QByteArray chunk = in.read(64 * 1024);
        // read() returns an empty array both on failure and when nothing is left, so only the
        // error state tells the two apart.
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
    // Until this commit the data sits in a temporary file; an exception thrown earlier leaves the
    // target as it was.
    if (!commitSaveFile(out, &reason)) {
        throw TovrinException(QStringLiteral("Cannot write %1: %2").arg(target, reason));
    }
}

// name, or "name (2).ext", "name (3).ext", ... when the folder already holds it.
QString freeNameIn(const QDir& folder, const QFileInfo& source) {
    QString candidate = folder.filePath(source.fileName());
    const QString base = source.completeBaseName();
    // Only the last extension counts as the suffix, so a second "a.tar.gz" becomes "a.tar (2).gz".
    const QString suffix = source.suffix().isEmpty() ? QString() : QLatin1Char('.') + source.suffix();
    for (int n = 2; QFileInfo::exists(candidate); ++n) {
        candidate = folder.filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
    }
    return candidate;
}

} // namespace

DesktopShareSheet::DesktopShareSheet(QWidget* parent, AskTarget askTarget, AskFolder askFolder)
    : m_parent(parent), m_askTarget(std::move(askTarget)), m_askFolder(std::move(askFolder)) {
    if (!m_askTarget) {
        m_askTarget = [](QWidget* owner, const QString& title, const QString& suggested) {
            return QFileDialog::getSaveFileName(owner, title, suggested);
        };
    }
    if (!m_askFolder) {
        m_askFolder = [](QWidget* owner, const QString& title, const QString& start) {
            return QFileDialog::getExistingDirectory(owner, title, start);
        };
    }
}

QCoro::Task<ShareResult> DesktopShareSheet::shareFiles(QStringList paths, QString subject) {
    // Checked for the whole list before any question is asked, so one missing file stops the share
    // before anything is copied.
    for (const QString& path : paths) {
        if (!QFileInfo(path).isFile()) {
            throw TovrinException(QStringLiteral("%1 does not exist").arg(path));
        }
    }
    if (paths.size() > 1) {
        const QString folderPath = m_askFolder(m_parent.data(), subject, defaultFolder());
        if (folderPath.isEmpty()) {
            co_return ShareResult::dismissed;
        }
        const QDir folder(folderPath);
        for (const QString& path : paths) {
            const QFileInfo source(path);
            // A file that already lies in the chosen folder counts as shared; copying it would
            // only add a "(2)" twin beside it.
            if (QFileInfo(folder.filePath(source.fileName())).absoluteFilePath() == source.absoluteFilePath()) {
                continue;
            }
            // The free name is looked up right before each copy, so two sources both called
            // "a.txt" end up as "a.txt" and "a (2).txt". If a copy throws, the ones made before it
            // stay.
            copyFile(path, freeNameIn(folder, source));
        }
        co_return ShareResult::shared;
    }
    // At most one path gets here. An empty list skips the loop, so it asks nothing and returns
    // dismissed.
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
        // Choosing the source itself as the target leaves nothing to copy, yet still counts as
        // shared.
        if (QFileInfo(target).absoluteFilePath() == source.absoluteFilePath()) {
            continue;
        }
        // The chosen name is used as it is, without freeNameIn(), so an existing file there is
        // replaced.
        copyFile(path, target);
    }
    co_return result;
}

} // namespace tovrin
