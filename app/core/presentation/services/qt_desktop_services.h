#pragma once

#include "core/infrastructure/desktop/desktop_services.h"
#include "core/shared/logger/export/share_sheet.h"

#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QFileDialog;
class QWidget;

namespace tovrin {

// The desktop services of a Qt Widgets program. Dialogs are window-modal to the parent (or the active
// window) and awaited without a nested event loop. Sharing goes through the share sheet, which on
// this desktop offers each file for saving a copy (DesktopShareSheet).
class QtDesktopServices final : public DesktopServices {
public:
    struct Options {
        // The platform's own dialogs; Qt's dialogs when false (tests drive those).
        bool nativeDialogs = true;
        // Opens a URL with the desktop's default application; QDesktopServices::openUrl when unset.
        std::function<bool(const QUrl&)> urlOpener;
        // The share stand-in; a DesktopShareSheet over the same parent when unset.
        std::shared_ptr<ShareSheet> shareSheet;
    };

    explicit QtDesktopServices(QWidget* parent = nullptr);
    QtDesktopServices(QWidget* parent, Options options);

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

    // The Qt name filter of one entry, e.g. "Log files (*.jsonl *.log)". Extensions may come with or
    // without "*." and are reduced to letters, digits, "_", "+" and "-"; a filter without a usable
    // extension admits every file.
    static QString nameFilter(const FileTypeFilter& filter);

private:
    QFileDialog* makeDialog(const QString& title);
    // Shows the dialog and waits until it closes; the chosen paths, or nothing when it was cancelled
    // or destroyed with its parent.
    static QCoro::Task<std::optional<QStringList>> run(QFileDialog* dialog);

    QPointer<QWidget> m_parent;
    Options m_options;
};

} // namespace tovrin
