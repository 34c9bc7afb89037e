#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

class QWidget;

namespace tovrin {

class DesktopServices;
class ImageStorageService;
class TaggedLogger;

// What the event screens share for asking and for opening an attachment file.
class EventAttachmentOpener {
public:
    // A confirmation dialog named `name` (buttons "<name>Confirm" and "<name>Cancel"): a destructive one
    // confirms with "yesDelete", another with `confirmLabel`; the cancelling button says "cancel" unless
    // `cancelLabel` is given. True only when the confirming button was pressed.
    static QCoro::Task<bool> confirm(QWidget* context, QString name, QString title, QString text, QString confirmLabel,
                                     bool destructive, QString cancelLabel = QString());

    // Opens a stored attachment with the desktop's default application: only a file inside the storage
    // folder (else the error toast "fileNotAvailable"), and a program or script only after the user
    // confirmed it. `name` is the name the user knows the file by. When no program on the desktop opens
    // it, the user is told so and offered to save a copy.
    static QCoro::Task<void> openFile(QWidget* context, std::shared_ptr<ImageStorageService> storage,
                                      std::shared_ptr<DesktopServices> desktop, QString storedPath, QString name,
                                      std::shared_ptr<TaggedLogger> log);

    // Asks where to save a copy of the file at `path` (suggesting `name`) and writes it there whole or
    // not at all; a toast tells how it went.
    static QCoro::Task<void> saveCopyOf(QWidget* context, std::shared_ptr<DesktopServices> desktop, QString path,
                                        QString name, std::shared_ptr<TaggedLogger> log);
};

} // namespace tovrin
