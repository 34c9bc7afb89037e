#pragma once

#include "core/infrastructure/desktop/desktop_services.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace tovrin::test {

// Desktop services without a desktop: every dialog answers from a queue the test fills (an empty
// queue answers as a cancelled dialog), and every call is recorded for assertions.
class FakeDesktopServices final : public DesktopServices {
public:
    enum class DialogKind { OpenFile, OpenFiles, Save, Folder, Image, Images };

    struct DialogCall {
        DialogKind kind;
        QString title;
        QList<FileTypeFilter> filters;
        QString suggestedNameOrFolder;
    };

    struct ShareCall {
        QStringList paths;
        QString subject;
    };

    // The answers of the next dialogs, in order; std::nullopt answers as a cancelled dialog. A list
    // answer serves the dialogs that return several paths.
    QQueue<std::optional<QStringList>> dialogAnswers;
    // Thrown by the next shareFiles, once.
    std::exception_ptr nextShareError;
    // Runs inside each shareFiles, while the shared files are still there.
    std::function<void(const ShareCall& call)> onShare;
    // What openWithDefaultApplication answers.
    bool openSucceeds = true;

    QList<DialogCall> dialogs;
    QList<ShareCall> shares;
    QStringList opened;
    QString clipboard;

    void answerNext(const QString& path) { dialogAnswers.enqueue(QStringList{path}); }
    void answerNext(const QStringList& paths) { dialogAnswers.enqueue(paths); }
    void cancelNext() { dialogAnswers.enqueue(std::nullopt); }

    QCoro::Task<std::optional<QString>> pickFileToOpen(QString title, QList<FileTypeFilter> filters) override {
        dialogs.append(DialogCall{DialogKind::OpenFile, title, filters, QString()});
        co_return first(nextAnswer());
    }

    QCoro::Task<QStringList> pickFilesToOpen(QString title, QList<FileTypeFilter> filters) override {
        dialogs.append(DialogCall{DialogKind::OpenFiles, title, filters, QString()});
        co_return nextAnswer().value_or(QStringList());
    }

    QCoro::Task<std::optional<QString>> pickSaveLocation(QString title, QString suggestedName,
                                                         QList<FileTypeFilter> filters) override {
        dialogs.append(DialogCall{DialogKind::Save, title, filters, suggestedName});
        co_return first(nextAnswer());
    }

    QCoro::Task<std::optional<QString>> pickFolder(QString title, QString startFolder) override {
        dialogs.append(DialogCall{DialogKind::Folder, title, {}, startFolder});
        co_return first(nextAnswer());
    }

    QCoro::Task<std::optional<QString>> pickImage(QString title) override {
        dialogs.append(DialogCall{DialogKind::Image, title, {}, QString()});
        co_return first(nextAnswer());
    }

    QCoro::Task<QStringList> pickImages(QString title, QList<FileTypeFilter> filters) override {
        dialogs.append(DialogCall{DialogKind::Images, title, filters, QString()});
        co_return nextAnswer().value_or(QStringList());
    }

    QCoro::Task<void> shareFiles(QStringList paths, QString subject) override {
        shares.append(ShareCall{paths, subject});
        if (onShare) {
            onShare(shares.last());
        }
        if (nextShareError) {
            std::exception_ptr error = nextShareError;
            nextShareError = nullptr;
            std::rethrow_exception(error);
        }
        co_return;
    }

    bool openWithDefaultApplication(const QString& path) override {
        opened.append(path);
        return openSucceeds;
    }

    void setClipboardText(const QString& text) override { clipboard = text; }
    QString clipboardText() const override { return clipboard; }

private:
    std::optional<QStringList> nextAnswer() {
        if (dialogAnswers.isEmpty()) {
            return std::nullopt;
        }
        return dialogAnswers.dequeue();
    }

    static std::optional<QString> first(const std::optional<QStringList>& answer) {
        if (!answer || answer->isEmpty()) {
            return std::nullopt;
        }
        return answer->first();
    }
};

} // namespace tovrin::test
