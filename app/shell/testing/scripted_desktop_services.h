#pragma once

#include "core/infrastructure/desktop/desktop_services.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tovrin {

// The desktop as an end-to-end test scripts it, over the real one: an image pick answers with the next
// path the test queued (the real dialog only when none is queued), and while the test names a capture
// folder every shared file is copied into it and the share counts as done, where a person would have
// saved the copy. Everything else goes to the real desktop. Installed only with the test control channel.
class ScriptedDesktopServices final : public DesktopServices {
public:
    // Picks a test may queue ahead; a further one is refused.
    static constexpr qsizetype kMaxQueuedPicks = 32;
    // Files larger than this are not copied into the capture folder: the share fails.
    static constexpr qint64 kMaxCapturedFileBytes = 64LL * 1024 * 1024;

    explicit ScriptedDesktopServices(std::shared_ptr<DesktopServices> real);

    // Queues a path for the next image pick; false when the queue is full or the path is empty.
    bool queueImagePick(const QString& path);
    qsizetype queuedImagePicks() const { return m_picks.size(); }
    // Copies shared files into `folder` from now on; an empty folder hands shares to the real desktop
    // again. The error text, empty when it was taken (the folder must exist).
    QString setCaptureFolder(const QString& folder);
    const QString& captureFolder() const { return m_captureFolder; }
    // The copies made so far, in order.
    const QStringList& capturedFiles() const { return m_captured; }

    QCoro::Task<std::optional<QString>> pickFileToOpen(QString title, QList<FileTypeFilter> filters) override;
    QCoro::Task<QStringList> pickFilesToOpen(QString title, QList<FileTypeFilter> filters) override;
    QCoro::Task<std::optional<QString>> pickSaveLocation(QString title, QString suggestedName,
                                                         QList<FileTypeFilter> filters) override;
    QCoro::Task<std::optional<QString>> pickFolder(QString title, QString startFolder) override;
    QCoro::Task<std::optional<QString>> pickImage(QString title) override;
    QCoro::Task<QStringList> pickImages(QString title, QList<FileTypeFilter> filters) override;
    QCoro::Task<void> shareFiles(QStringList paths, QString subject) override;
    bool openWithDefaultApplication(const QString& path) override;
    void setClipboardText(const QString& text) override;
    QString clipboardText() const override;

private:
    // Copies one file into the capture folder under a name not taken yet; the copy's path. Throws when
    // the file cannot be read or the copy not written.
    QString capture(const QString& path);

    std::shared_ptr<DesktopServices> m_real;
    QList<QString> m_picks;
    QString m_captureFolder;
    QStringList m_captured;
    qint64 m_nextCapture = 0;
};

} // namespace tovrin
