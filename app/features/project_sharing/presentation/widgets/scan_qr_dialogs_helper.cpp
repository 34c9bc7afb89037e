/*
 * Runs the scan screen's dialogs and its picture import as coroutines that wait for the user or
 * the decoder and then drive the join cubit or leave the screen. Both failure dialogs go through
 * one shared routine, while the manual connection dialog comes from the screen's dependencies. The
 * dialogs set the shared dialog-open flag before they open and clear it after the answer, which is
 * what the body's result listener watches. Widgets can disappear during a wait, so they are held
 * by QPointer and checked again afterwards, while the cubit is kept alive by a shared pointer.
 */
#include "features/project_sharing/presentation/widgets/scan_qr_dialogs_helper.h"

#include "core/infrastructure/desktop/desktop_services.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/project_sharing/data/services/qr_image_decoder.h"
#include "features/project_sharing/domain/entities/qr_payload.h"
#include "features/project_sharing/presentation/state/join_project_cubit.h"
#include "features/project_sharing/presentation/widgets/scan_qr_flag.h"
#include "features/project_sharing/presentation/widgets/scan_qr_screen.h"
#include "features/project_sharing/presentation/widgets/sharing_step_style.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

namespace {

std::shared_ptr<TaggedLogger> scanQrDialogsLog() {
    return AppLogger::tag(QStringLiteral("ScanQrScreen"));
}

// The same toast serves an unreadable file, one that is too large and a picture without a usable
// code. For the first two the reason goes to the log.
void showScanQrDecodeFailure(QWidget* context) {
    AppToast::show(context, tovrin::tr(QStringLiteral("scanQrFromImageDescription")),
                   tovrin::tr(QStringLiteral("failedToDecodeQr")), ToastType::error);
}

} // namespace

// The join-failure dialog's content: an alert icon, the title and the message; its two buttons ("scanAgain",
// an outlined "cancel") finish the dialog with their choice.
class ScanQrDialogsHelper::JoinFailureDialogContent final : public QWidget {
public:
    JoinFailureDialogContent(const QString& title, const QString& message) {
        setObjectName(QStringLiteral("joinFailureDialog"));
        setAccessibleName(title);
        setAccessibleDescription(message);
        // The content has no parent yet, so the tokens are asked for without a widget.
        const AppColorTokens& tokens = widgetColorTokens(nullptr);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        auto* icon = new CIcon(48, QStringLiteral("assets/icons/alert-triangle.svg"), tokens.error, this);
        icon->setObjectName(QStringLiteral("joinFailureIcon"));
        column->addWidget(icon, 0, Qt::AlignHCenter);
        column->addWidget(SharingStepStyle::colouredLabel(QStringLiteral("joinFailureTitle"), title,
                                                          Font().w600().s18(), tokens.textPrimary, this));
        column->addWidget(SharingStepStyle::colouredLabel(QStringLiteral("joinFailureMessage"), message,
                                                          Font().w400().s14(), tokens.textSecondary, this));

        const QString scanAgain = tovrin::tr(QStringLiteral("scanAgain"));
        // The buttons are not added to the column. showJoinFailure fetches them through the
        // accessors and hands them to DialogOpener separately.
        m_scanAgain = new InkButton(scanAgain, [this] { finish(FailureChoice::scanAgain); });
        m_scanAgain->setObjectName(QStringLiteral("joinFailureScanAgain"));
        m_scanAgain->setAccessibleName(scanAgain);
        const QString cancel = tovrin::tr(QStringLiteral("cancel"));
        m_cancel = new InkButton(cancel, [this] { finish(FailureChoice::cancel); });
        m_cancel->setObjectName(QStringLiteral("joinFailureCancel"));
        m_cancel->setAccessibleName(cancel);
        m_cancel->setFillColor(QColor(Qt::transparent));
        m_cancel->setContentColor(tokens.textPrimary);
        m_cancel->setBorder(InkButtonBorder{tokens.border, 1});
    }

    InkButton* scanAgainButton() const { return m_scanAgain; }
    InkButton* cancelButton() const { return m_cancel; }
    void setDialog(QDialog* dialog) { m_dialog = dialog; }

private:
    // Ends the dialog with the choice as its result code, which showJoinFailure compares after its
    // wait. Until setDialog has been called, or once the dialog is gone, a press does nothing.
    void finish(FailureChoice choice) {
        if (m_dialog) {
            m_dialog->done(static_cast<int>(choice));
        }
    }

    InkButton* m_scanAgain = nullptr;
    InkButton* m_cancel = nullptr;
    QPointer<QDialog> m_dialog;
};

QCoro::Task<void> ScanQrDialogsHelper::showInvalidQr(QWidget* context, QPointer<ScanQrFlag> dialogOpen,
                                                     QPointer<ScanQrScreen> screen) {
    auto showing = showJoinFailure(context, dialogOpen, tovrin::tr(QStringLiteral("invalidQrCode")),
                                   tovrin::tr(QStringLiteral("invalidQrCodeMessage")), screen);
    co_await std::move(showing);
}

QCoro::Task<void> ScanQrDialogsHelper::showUnableToConnect(QWidget* context, QPointer<ScanQrFlag> dialogOpen,
                                                           std::optional<QString> message, QString titleKey,
                                                           QPointer<ScanQrScreen> screen) {
    // Only a missing message brings the default text; one that is present but empty is shown as it
    // is.
    const QString text = message ? *message : tovrin::tr(QStringLiteral("unableToConnectQrMessage"));
    auto showing = showJoinFailure(context, dialogOpen, tovrin::tr(titleKey), text, screen);
    co_await std::move(showing);
}

QCoro::Task<void> ScanQrDialogsHelper::showJoinFailure(QWidget* context, QPointer<ScanQrFlag> dialogOpen, QString title,
                                                       QString message, QPointer<ScanQrScreen> screen) {
    // Checked before the flag is touched, so a refused call leaves the flag to the dialog that set
    // it.
    if (!dialogOpen || dialogOpen->value() || !screen || !screen->isShown()) {
        co_return;
    }
    // Set before opening, so that a failure or completion arriving from here on already sees a
    // dialog.
    dialogOpen->setValue(true);
    auto* content = new JoinFailureDialogContent(title, message);
    InkButton* scanAgain = content->scanAgainButton();
    InkButton* cancel = content->cancelButton();
    QDialog* dialog = DialogOpener::openDialog(context, scanAgain, cancel, content);
    if (dialog == nullptr) {
        // The flag is taken back when no dialog came up. Left set, it would block later failure
        // dialogs and keep a completed join waiting for a dialog that never closes.
        dialogOpen->setValue(false);
        co_return;
    }
    content->setDialog(dialog);
    auto answering = DialogOpener::result(dialog);
    const int answer = co_await std::move(answering);
    // Cleared before the answer is acted on, because the result listener may be waiting for this
    // change to close the screen. The screen pointer is therefore checked only afterwards.
    if (dialogOpen) {
        dialogOpen->setValue(false);
    }
    if (!screen) {
        co_return;
    }
    const std::shared_ptr<JoinProjectCubit> cubit = screen->cubit();
    if (answer == static_cast<int>(FailureChoice::cancel)) {
        screen->leave(std::nullopt);
        co_return;
    }
    // "scanAgain", or closed by a tap outside or back: the choices again.
    if ((answer == static_cast<int>(FailureChoice::scanAgain) || screen->isShown()) && !cubit->isClosed()) {
        cubit->startScanning();
    }
}

QCoro::Task<void> ScanQrDialogsHelper::showManualConnect(QPointer<ScanQrFlag> dialogOpen,
                                                         std::function<bool()> isStillShown, QString deviceId,
                                                         QString deviceName, QString userId, QWidget* context) {
    QPointer<ScanQrScreen> screen = ScanQrScreen::of(context);
    if (!dialogOpen || !screen) {
        co_return;
    }
    // The cubit and the dialog function are copied out of the screen before the wait, so they
    // remain usable if the screen is destroyed meanwhile.
    const std::shared_ptr<JoinProjectCubit> cubit = screen->cubit();
    const ScanQrManualDialog manualDialog = screen->dependencies().manualDialog;
    dialogOpen->setValue(true);
    auto dialog = manualDialog(context, cubit, deviceId, deviceName, userId);
    const std::optional<QString> result = co_await std::move(dialog);
    if (dialogOpen) {
        dialogOpen->setValue(false);
    }
    // If the join completed while the dialog was open, clearing the flag may already have made the
    // result listener leave the screen. Asking again here prevents a second leave or a restart of
    // scanning. An empty predicate counts as not shown.
    if (!isStillShown || !isStillShown()) {
        co_return;
    }
    if (!result) {
        if (!cubit->isClosed()) {
            // The join is cancelled before scanning starts again, so that what was begun in the
            // dialog does not carry on behind the scanner.
            cubit->cancel();
            cubit->startScanning();
        }
        co_return;
    }
    if (screen) {
        screen->leave(*result);
    }
}

QString QrGalleryPickerHelper::extensionOf(const QString& path) {
    // Taking the file name first keeps dots in folder names out: "/v1.2/code" gives an empty
    // result. "photo.PNG" gives "png", "a.tar.gz" gives "gz" and "code." gives an empty string.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QCoro::Task<void> QrGalleryPickerHelper::scanFromImage(QWidget* context, QString deviceId, QString deviceName,
                                                       QString userId) {
    // The strings are parameters by value and live in the coroutine's frame, but context is a bare
    // pointer, so this QPointer tells after each wait whether the widget still exists.
    QPointer<QWidget> guard(context);
    QPointer<ScanQrScreen> screen = ScanQrScreen::of(context);
    if (!screen) {
        co_return;
    }
    const std::shared_ptr<DesktopServices> desktop = screen->dependencies().desktop;
    const std::shared_ptr<QrImageDecoder> decoder = screen->dependencies().decoder;
    const std::shared_ptr<JoinProjectCubit> cubit = screen->cubit();
    if (!desktop || !decoder) {
        scanQrDialogsLog()->w(QStringLiteral("Scanning from an image is not available"));
        co_return;
    }
    auto picking = desktop->pickImage(tovrin::tr(QStringLiteral("scanQrFromImage")));
    const std::optional<QString> path = co_await std::move(picking);
    // Covers a cancelled pick as well as a screen that was left while the picker was open; both
    // end without a toast.
    if (!path || !screen || !screen->isShown() || !guard) {
        co_return;
    }
    // Bounded read: a file larger than any picture of a code is refused before it is read whole.
    QFile file(*path);
    QByteArray bytes;
    if (!file.open(QIODevice::ReadOnly)) {
        scanQrDialogsLog()->w(QStringLiteral("Cannot read the picked image"), Json{{"error", file.errorString()}});
        showScanQrDecodeFailure(guard);
        co_return;
    }
    // The reported size settles the usual case without reading anything.
    if (file.size() > QrImageDecoder::kMaxFileBytes) {
        scanQrDialogsLog()->w(QStringLiteral("Picked image refused: file too large"),
                              Json{{"sizeBytes", static_cast<qint64>(file.size())}});
        showScanQrDecodeFailure(guard);
        co_return;
    }
    // One byte more than the limit is requested because the file can grow after the size check, or
    // report a size that is too small. Getting exactly the limit is accepted; getting the extra
    // byte proves that the file is too large, and memory use stays bounded either way.
    bytes = file.read(QrImageDecoder::kMaxFileBytes + 1);
    file.close();
    if (bytes.size() > QrImageDecoder::kMaxFileBytes) {
        scanQrDialogsLog()->w(QStringLiteral("Picked image refused: file too large"),
                              Json{{"sizeBytes", static_cast<qint64>(bytes.size())}});
        showScanQrDecodeFailure(guard);
        co_return;
    }
    auto decoding = decoder->decodeFromBytes(bytes, extensionOf(*path));
    const QrImageDecodeResult result = co_await std::move(decoding);
    // Decoding is a second wait, so the same checks are repeated. The cubit may have been closed
    // in the meantime too, and it must not receive a code then.
    if (!screen || !screen->isShown() || !guard || cubit->isClosed()) {
        co_return;
    }
    // Parsing only tests that the text is a valid payload. The cubit receives the original string,
    // not the parsed result.
    if (result.qrData && QrPayload::fromQrString(*result.qrData).has_value()) {
        cubit->onQrScanned(deviceId, deviceName, userId, *result.qrData);
        co_return;
    }
    showScanQrDecodeFailure(guard);
}

} // namespace tovrin
