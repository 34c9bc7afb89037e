#pragma once

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace tovrin {

class ScanQrFlag;
class ScanQrScreen;

// The scan screen's dialogs. Each keeps the dialog-open flag set while it is shown.
class ScanQrDialogsHelper {
public:
    ScanQrDialogsHelper() = delete;

    // How a join-failure dialog ended.
    enum class FailureChoice { dismissed = 0, scanAgain = 1, cancel = 2 };

    // "invalidQrCode" with "invalidQrCodeMessage".
    static QCoro::Task<void> showInvalidQr(QWidget* context, QPointer<ScanQrFlag> dialogOpen,
                                           QPointer<ScanQrScreen> screen);
    // The translated title key with the message, or "unableToConnectQrMessage" without one.
    static QCoro::Task<void> showUnableToConnect(QWidget* context, QPointer<ScanQrFlag> dialogOpen,
                                                 std::optional<QString> message, QString titleKey,
                                                 QPointer<ScanQrScreen> screen);
    // The manual connection dialog over the screen's join holder: no result brings the choices back, a
    // project id closes the screen with it (unless it has closed already).
    static QCoro::Task<void> showManualConnect(QPointer<ScanQrFlag> dialogOpen, std::function<bool()> isStillShown,
                                               QString deviceId, QString deviceName, QString userId, QWidget* context);

private:
    class JoinFailureDialogContent;

    // Only when no dialog is open and the screen is shown: "scanAgain" starts scanning, "cancel" leaves
    // without a result, a tap outside (or back) starts scanning too.
    static QCoro::Task<void> showJoinFailure(QWidget* context, QPointer<ScanQrFlag> dialogOpen, QString title,
                                             QString message, QPointer<ScanQrScreen> screen);
};

// The picture path of the scan screen.
class QrGalleryPickerHelper {
public:
    QrGalleryPickerHelper() = delete;

    // Picks one picture, reads the code in it and, when that is an offer, starts the join; anything else
    // shows the "failedToDecodeQr" toast. A cancelled pick, or a screen gone meanwhile, does nothing.
    static QCoro::Task<void> scanFromImage(QWidget* context, QString deviceId, QString deviceName, QString userId);
    // The part of the file name after its last ".", in lower case; empty without one.
    static QString extensionOf(const QString& path);
};

} // namespace tovrin
