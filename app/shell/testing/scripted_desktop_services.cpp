/*
 * Stands between the application and the real desktop so that a test can answer an image pick and
 * collect shared files without a dialog. Two pieces of state steer it: the queue of picks, used up
 * one per pickImage, and the capture folder, which decides whether shareFiles copies or forwards.
 * The remaining calls pass straight to the wrapped object.
 */
#include "shell/testing/scripted_desktop_services.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/atomic_file.h"
#include "core/util/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tovrin {

namespace {

std::shared_ptr<TaggedLogger> scriptedDesktopLog() {
    return AppLogger::tag(QStringLiteral("ScriptedDesktop"));
}

} // namespace

ScriptedDesktopServices::ScriptedDesktopServices(std::shared_ptr<DesktopServices> real) : m_real(std::move(real)) {}

bool ScriptedDesktopServices::queueImagePick(const QString& path) {
    // With 32 paths waiting the next is refused, until a pickImage takes one out.
    if (path.isEmpty() || m_picks.size() >= kMaxQueuedPicks) {
        return false;
    }
    m_picks.append(path);
    return true;
}

QString ScriptedDesktopServices::setCaptureFolder(const QString& folder) {
    if (folder.isEmpty()) {
        m_captureFolder.clear();
        return {};
    }
    const QFileInfo info(folder);
    // False for a missing path as well as for a plain file. The folder set before stays in force
    // after a refusal.
    if (!info.isDir()) {
        return QStringLiteral("no such folder");
    }
    // Stored as an absolute path, so a later change of the working directory does not move the
    // captures.
    m_captureFolder = info.absoluteFilePath();
    return {};
}

QCoro::Task<std::optional<QString>> ScriptedDesktopServices::pickFileToOpen(QString title,
                                                                            QList<FileTypeFilter> filters) {
    auto picking = m_real->pickFileToOpen(std::move(title), std::move(filters));
    co_return co_await std::move(picking);
}

QCoro::Task<QStringList> ScriptedDesktopServices::pickFilesToOpen(QString title, QList<FileTypeFilter> filters) {
    auto picking = m_real->pickFilesToOpen(std::move(title), std::move(filters));
    co_return co_await std::move(picking);
}

QCoro::Task<std::optional<QString>> ScriptedDesktopServices::pickSaveLocation(QString title, QString suggestedName,
                                                                              QList<FileTypeFilter> filters) {
    auto picking = m_real->pickSaveLocation(std::move(title), std::move(suggestedName), std::move(filters));
    co_return co_await std::move(picking);
}

QCoro::Task<std::optional<QString>> ScriptedDesktopServices::pickFolder(QString title, QString startFolder) {
    auto picking = m_real->pickFolder(std::move(title), std::move(startFolder));
    co_return co_await std::move(picking);
}

QCoro::Task<std::optional<QString>> ScriptedDesktopServices::pickImage(QString title) {
    if (!m_picks.isEmpty()) {
        // First in, first out. The path is not checked here, so a test can also queue a file that
        // does not exist.
        const QString path = m_picks.takeFirst();
        scriptedDesktopLog()->i(QStringLiteral("Image pick answered from the queue"), Json{{"path", path}});
        co_return path;
    }
    auto picking = m_real->pickImage(std::move(title));
    co_return co_await std::move(picking);
}

QCoro::Task<QStringList> ScriptedDesktopServices::pickImages(QString title, QList<FileTypeFilter> filters) {
    // Does not look at the queue: queued paths answer pickImage alone.
    auto picking = m_real->pickImages(std::move(title), std::move(filters));
    co_return co_await std::move(picking);
}

QCoro::Task<void> ScriptedDesktopServices::shareFiles(QStringList paths, QString subject) {
    if (m_captureFolder.isEmpty()) {
        auto sharing = m_real->shareFiles(std::move(paths), std::move(subject));
        co_await std::move(sharing);
        co_return;
    }
    // Each file is copied before the next, so a failure leaves the earlier copies and names the file.
    for (const QString& path : paths) {
        // capture throws on failure, which ends the loop and reaches whoever awaits the share;
        // m_captured then lists just the files copied before.
        const QString copy = capture(path);
        m_captured.append(copy);
        scriptedDesktopLog()->i(QStringLiteral("Shared file captured"), Json{{"source", path}, {"copy", copy}});
    }
}

QString ScriptedDesktopServices::capture(const QString& path) {
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        throw TovrinException(QStringLiteral("Cannot read %1: %2").arg(path, source.errorString()));
    }
    // Refuses by the reported size first, before any bytes are read into memory.
    if (source.size() > kMaxCapturedFileBytes) {
        throw TovrinException(QStringLiteral("%1 is too large to capture").arg(path));
    }
    // Asks for one byte over the limit, since the file may have grown after the size check:
    // 67108864 bytes pass, while 67108865 show that there is more and are refused.
    const QByteArray bytes = source.read(kMaxCapturedFileBytes + 1);
    if (bytes.size() > kMaxCapturedFileBytes) {
        throw TovrinException(QStringLiteral("%1 is too large to capture").arg(path));
    }
    // A failed read returns a short array, not an error, so without this test a truncated copy
    // would be written.
    if (source.error() != QFileDevice::NoError) {
        throw TovrinException(QStringLiteral("Cannot read %1: %2").arg(path, source.errorString()));
    }
    // A number in front keeps copies of files with the same name apart, in the order they came.
    const QDir folder(m_captureFolder);
    QString target;
    do {
        // Two shares of a.png give 1-a.png and 2-a.png; a number whose name is already taken in
        // the folder is skipped. The file name is filled in last, so a %1 inside it stays as it
        // is.
        target = folder.filePath(QStringLiteral("%1-%2").arg(++m_nextCapture).arg(QFileInfo(path).fileName()));
    } while (QFileInfo::exists(target));
    QString error;
    if (!writeFileAtomically(target, bytes, &error)) {
        throw TovrinException(QStringLiteral("Cannot write %1: %2").arg(target, error));
    }
    return target;
}

bool ScriptedDesktopServices::openWithDefaultApplication(const QString& path) {
    return m_real->openWithDefaultApplication(path);
}

void ScriptedDesktopServices::setClipboardText(const QString& text) {
    m_real->setClipboardText(text);
}

QString ScriptedDesktopServices::clipboardText() const {
    return m_real->clipboardText();
}

} // namespace tovrin
