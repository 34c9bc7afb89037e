/*
 * Shows file and folder dialogs, opens paths with the desktop, reaches the clipboard and passes
 * sharing on to a share sheet. A picker sets up a dialog from makeDialog and awaits run, which
 * shows it, turns its closing into an optional list of paths and disposes of it. The two image
 * pickers only supply a filter and go through the general open pickers. The constructor fills
 * unset options, so later code uses the opener and the sheet without checking them.
 */
#include "core/presentation/services/qt_desktop_services.h"

#include "core/presentation/services/desktop_share_sheet.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/completer.h"
#include "core/util/json.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QWidget>

namespace tovrin {

namespace {

std::shared_ptr<TaggedLogger> desktopServicesLog() {
    static const auto log = AppLogger::tag(QStringLiteral("DesktopServices"));
    return log;
}

// A platform may report a Documents folder that is empty or does not exist on disk, so each
// candidate must be a real directory before it is used. The home path at the end is returned
// unchecked, so callers get some folder in every case.
QString documentsFolder() {
    for (const auto location : {QStandardPaths::DocumentsLocation, QStandardPaths::HomeLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            return folder;
        }
    }
    return QDir::homePath();
}

QStringList nameFilters(const QList<FileTypeFilter>& filters) {
    QStringList result;
    for (const FileTypeFilter& filter : filters) {
        result << QtDesktopServices::nameFilter(filter);
    }
    return result;
}

// The clipboard exists only in a GUI application; without one the clipboard is empty and ignored.
QClipboard* systemClipboard() {
    // qobject_cast accepts null, so this also covers a process that has no application object yet.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return nullptr;
    }
    return QGuiApplication::clipboard();
}

FileTypeFilter imageFilter() {
    return FileTypeFilter{QStringLiteral("Images"), DesktopServices::imageExtensions()};
}

} // namespace

QtDesktopServices::QtDesktopServices(QWidget* parent) : QtDesktopServices(parent, Options{}) {}

QtDesktopServices::QtDesktopServices(QWidget* parent, Options options)
    : m_parent(parent), m_options(std::move(options)) {
    // Calling an empty std::function throws std::bad_function_call, so the default goes in here
    // and openWithDefaultApplication needs no test of its own.
    if (!m_options.urlOpener) {
        m_options.urlOpener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
    if (!m_options.shareSheet) {
        m_options.shareSheet = std::make_shared<DesktopShareSheet>(parent);
    }
}

// Cleans each extension, drops duplicates and joins the rest behind the description. For "Logs"
// with "*.log", ".log" and "txt" the first two both become "*.log", which is kept once, and the
// result is "Logs (*.log *.txt)".
QString QtDesktopServices::nameFilter(const FileTypeFilter& filter) {
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_+\\-]"));
    QStringList patterns;
    for (QString extension : filter.extensions) {
        extension = extension.trimmed();
        // Strips the whole leading run, so "*.png", ".png" and "png" end alike. An entry of just
        // "*" becomes empty and adds no pattern; if nothing else is left, the fallback below
        // admits every file.
        while (extension.startsWith(QLatin1Char('*')) || extension.startsWith(QLatin1Char('.'))) {
            extension.remove(0, 1);
        }
        extension.remove(unsafe);
        const QString pattern = QStringLiteral("*.") + extension;
        if (!extension.isEmpty() && !patterns.contains(pattern)) {
            patterns << pattern;
        }
    }
    if (patterns.isEmpty()) {
        patterns << QStringLiteral("*");
    }
    // Parentheses and ";;" would split or end the entry in Qt's filter syntax.
    QString description = filter.description;
    description.replace(QLatin1Char('('), QLatin1Char(' ')).replace(QLatin1Char(')'), QLatin1Char(' '));
    description.replace(QLatin1Char(';'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Collapses the blanks left by the replacements: "Logs (old)" became "Logs  old " and is now
    // "Logs old". A description made only of such characters ends up empty, and the bare patterns
    // are returned.
    description = description.simplified();
    const QString joined = patterns.join(QLatin1Char(' '));
    return description.isEmpty() ? joined : description + QStringLiteral(" (") + joined + QLatin1Char(')');
}

// The parent is looked up on each call because it may have been destroyed since construction,
// which the QPointer shows as null. The active window then takes its place, and that can be null
// too. The caller must pass the dialog to run, which disposes of it.
QFileDialog* QtDesktopServices::makeDialog(const QString& title) {
    QWidget* parent = m_parent ? m_parent.data() : QApplication::activeWindow();
    auto* dialog = new QFileDialog(parent, title);
    dialog->setObjectName(QStringLiteral("desktopServicesFileDialog"));
    dialog->setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // Set before the picker configures the dialog, since Qt wants this option in place before
    // other properties are changed.
    if (!m_options.nativeDialogs) {
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    }
    return dialog;
}

// Turns the dialog's signals into one awaited result. The two handlers hold copies of the same
// completer, so whichever signal comes first settles it, and the isCompleted checks keep the other
// from completing it again. The function is static and so does not depend on the service staying
// alive.
QCoro::Task<std::optional<QStringList>> QtDesktopServices::run(QFileDialog* dialog) {
    QPointer<QFileDialog> guard(dialog);
    Completer<std::optional<QStringList>> closed;
    QObject::connect(dialog, &QDialog::finished, dialog, [closed, dialog](int result) mutable {
        if (closed.isCompleted()) {
            return;
        }
        if (result == QDialog::Accepted) {
            closed.complete(dialog->selectedFiles());
        } else {
            closed.complete(std::nullopt);
        }
    });
    // A dialog that goes with its parent never finishes; without this the caller would wait forever.
    QObject::connect(dialog, &QObject::destroyed, [closed]() mutable {
        // Captures only the completer: when destroyed is emitted the QFileDialog part is already
        // gone, so the dialog must not be asked for its files here.
        if (!closed.isCompleted()) {
            closed.complete(std::nullopt);
        }
    });
    // Both handlers are connected before this, so no close can be missed. open returns at once,
    // and the waiting is done by the co_await.
    dialog->open();
    std::optional<QStringList> chosen = co_await closed.future();
    // The dialog may have gone with its parent during the await, which would leave the raw pointer
    // dangling, so only the guard is used from here on. deleteLater leaves the deletion to the
    // event loop, in case one of the dialog's own signal handlers is still on the stack.
    if (guard) {
        guard->deleteLater();
    }
    // An accepted dialog without a selection counts as cancelled. The single-path pickers rely on
    // this: they call first() on the list without testing whether it is empty.
    if (chosen && chosen->isEmpty()) {
        chosen.reset();
    }
    co_return chosen;
}

// Like the other pickers, it uses this object only before the await, so the service may be
// destroyed while the dialog is open.
QCoro::Task<std::optional<QString>> QtDesktopServices::pickFileToOpen(QString title, QList<FileTypeFilter> filters) {
    QFileDialog* dialog = makeDialog(title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!filters.isEmpty()) {
        dialog->setNameFilters(nameFilters(filters));
    }
    const std::optional<QStringList> chosen = co_await run(dialog);
    if (!chosen) {
        co_return std::nullopt;
    }
    co_return chosen->first();
}

QCoro::Task<QStringList> QtDesktopServices::pickFilesToOpen(QString title, QList<FileTypeFilter> filters) {
    QFileDialog* dialog = makeDialog(title);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!filters.isEmpty()) {
        dialog->setNameFilters(nameFilters(filters));
    }
    const std::optional<QStringList> chosen = co_await run(dialog);
    // Cancelling comes out as an empty list, so callers need only one check.
    co_return chosen.value_or(QStringList());
}

QCoro::Task<std::optional<QString>> QtDesktopServices::pickSaveLocation(QString title, QString suggestedName,
                                                                        QList<FileTypeFilter> filters) {
    QFileDialog* dialog = makeDialog(title);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    if (!filters.isEmpty()) {
        dialog->setNameFilters(nameFilters(filters));
    }
    // The suggestion may be a bare name or a full path. "/data/logs/a.txt" opens in /data/logs if
    // that folder exists. "a.txt", "logs/a.txt" or a full path into a missing folder opens in the
    // documents folder. The name field gets "a.txt" each time.
    const QFileInfo suggested(suggestedName);
    if (suggested.isAbsolute() && suggested.absoluteDir().exists()) {
        dialog->setDirectory(suggested.absolutePath());
        dialog->selectFile(suggested.fileName());
    } else {
        dialog->setDirectory(documentsFolder());
        dialog->selectFile(suggested.fileName());
    }
    const std::optional<QStringList> chosen = co_await run(dialog);
    if (!chosen) {
        co_return std::nullopt;
    }
    co_return chosen->first();
}

QCoro::Task<std::optional<QString>> QtDesktopServices::pickFolder(QString title, QString startFolder) {
    QFileDialog* dialog = makeDialog(title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A start folder that is empty, missing or really a file is replaced by the documents folder.
    dialog->setDirectory(!startFolder.isEmpty() && QFileInfo(startFolder).isDir() ? startFolder : documentsFolder());
    const std::optional<QStringList> chosen = co_await run(dialog);
    if (!chosen) {
        co_return std::nullopt;
    }
    co_return chosen->first();
}

QCoro::Task<std::optional<QString>> QtDesktopServices::pickImage(QString title) {
    QList<FileTypeFilter> filters{imageFilter()};
    co_return co_await pickFileToOpen(std::move(title), std::move(filters));
}

QCoro::Task<QStringList> QtDesktopServices::pickImages(QString title, QList<FileTypeFilter> filters) {
    // Filters from the caller replace the image filter; they are not added to it.
    if (filters.isEmpty()) {
        filters.append(imageFilter());
    }
    co_return co_await pickFilesToOpen(std::move(title), std::move(filters));
}

QCoro::Task<void> QtDesktopServices::shareFiles(QStringList paths, QString subject) {
    // The local pointer keeps the sheet alive until sharing ends, even if this object and its
    // options are destroyed during the await. The share's result is not passed on.
    std::shared_ptr<ShareSheet> sheet = m_options.shareSheet;
    auto sharing = sheet->shareFiles(std::move(paths), std::move(subject));
    co_await std::move(sharing);
}

bool QtDesktopServices::openWithDefaultApplication(const QString& path) {
    // exists is also true for a directory, so folders can be opened this way as well.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        desktopServicesLog()->w(QStringLiteral("Cannot open a path that does not exist"), Json{{"path", path}});
        return false;
    }
    // Made absolute first, because a relative path would not give a complete file URL.
    const bool opened = m_options.urlOpener(QUrl::fromLocalFile(info.absoluteFilePath()));
    if (!opened) {
        desktopServicesLog()->w(QStringLiteral("The desktop did not open the path"), Json{{"path", path}});
    }
    return opened;
}

void QtDesktopServices::setClipboardText(const QString& text) {
    if (QClipboard* clipboard = systemClipboard()) {
        clipboard->setText(text);
    }
}

QString QtDesktopServices::clipboardText() const {
    if (const QClipboard* clipboard = systemClipboard()) {
        return clipboard->text();
    }
    return QString();
}

} // namespace tovrin
