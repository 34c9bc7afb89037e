#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// One entry of a file dialog's type list: a description and the extensions it admits, without dots
// ("Log files", {"jsonl", "log", "txt"}). No extensions admits every file.
struct FileTypeFilter {
    QString description;
    QStringList extensions;

    bool operator==(const FileTypeFilter&) const = default;
};

// What the program asks of the desktop it runs on: file dialogs, the share stand-in, opening files
// with their default application, the clipboard and picking images. The dialogs answer nothing when
// the user cancels; cancelling is never an error.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // One existing file, limited to the filters' extensions (the first filter is preselected).
    virtual QCoro::Task<std::optional<QString>> pickFileToOpen(QString title, QList<FileTypeFilter> filters) = 0;
    // Any number of existing files; an empty list when cancelled.
    virtual QCoro::Task<QStringList> pickFilesToOpen(QString title, QList<FileTypeFilter> filters) = 0;
    // Where to save a file; the dialog starts with the suggested name (a bare name starts in the
    // user's documents folder). The file itself is not written.
    virtual QCoro::Task<std::optional<QString>> pickSaveLocation(QString title, QString suggestedName,
                                                                 QList<FileTypeFilter> filters) = 0;
    // One existing folder; the dialog starts at startFolder when it exists.
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString title, QString startFolder) = 0;
    // One image file of a format the program reads.
    virtual QCoro::Task<std::optional<QString>> pickImage(QString title) = 0;
    // Several image files at once, limited to the filters' extensions; no filters offers the formats of
    // imageExtensions. An empty list when cancelled.
    virtual QCoro::Task<QStringList> pickImages(QString title, QList<FileTypeFilter> filters) = 0;

    // Hands files to the user the way the platform shares them; on a desktop without a share sheet
    // each file is offered for saving a copy. Throws when a file cannot be offered or copied.
    virtual QCoro::Task<void> shareFiles(QStringList paths, QString subject) = 0;

    // Opens a file or folder with the application the desktop uses for it. False when the path does
    // not exist or the desktop refused.
    virtual bool openWithDefaultApplication(const QString& path) = 0;

    virtual void setClipboardText(const QString& text) = 0;
    // The clipboard's plain text; empty when it holds none.
    virtual QString clipboardText() const = 0;

    // The image extensions pickImage admits, lower case, without dots.
    static QStringList imageExtensions() {
        return {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                QStringLiteral("gif"), QStringLiteral("bmp"), QStringLiteral("webp")};
    }
};

} // namespace tovrin
