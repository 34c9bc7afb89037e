/*
 * Stacks three buttons and carries out their actions for one offer, held as a copy in m_state.
 * Sharing runs in two parts: shareQrImage captures the square and checks its inputs synchronously,
 * then a detached coroutine writes the file and waits for the desktop service. Anything the
 * coroutine needs is therefore passed to it by value, not read from the widget. Failures on this
 * path end in the log, and the user sees no message from here.
 */
#include "features/project_sharing/presentation/widgets/share_qr_buttons_section_component.h"

#include "core/infrastructure/desktop/desktop_services.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/widgets/connection_details_bottom_sheet_component.h"
#include "features/project_sharing/presentation/widgets/share_qr_image_file.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>

#include <exception>

namespace tovrin {

namespace {

std::shared_ptr<TaggedLogger> shareQrButtonsLog() {
    return AppLogger::tag(QStringLiteral("ShareQrButtons"));
}

// Runs after the section may be gone: it holds only what it was given.
QCoro::Task<void> shareQrButtonsSendPicture(QByteArray png, QString text, std::shared_ptr<DesktopServices> desktop) {
    try {
        QString error;
        // The file object lives in the coroutine frame, so it outlasts the wait below and is
        // destroyed when the coroutine ends, whether by success or by an exception.
        std::unique_ptr<ShareQrImageFile> file = ShareQrImageFile::write(png, &error);
        if (!file) {
            shareQrButtonsLog()->e(QStringLiteral("Failed to share QR code"), Json::object(), LogError(error));
            co_return;
        }
        auto sharing = desktop->shareFiles(QStringList{file->path()}, text);
        // An exception from the sharing task is rethrown here, so it skips the success line and
        // reaches the handler below.
        co_await std::move(sharing);
        shareQrButtonsLog()->i(QStringLiteral("QR code shared successfully"));
    } catch (const std::exception& exception) {
        shareQrButtonsLog()->e(QStringLiteral("Failed to share QR code"), Json::object(), LogError(exception));
    }
}

} // namespace

// The capture area belongs to another widget, so it is held by QPointer, which turns null if that
// widget is deleted first.
ShareQrButtonsSectionComponent::ShareQrButtonsSectionComponent(ShareProjectReady state, QPointer<QWidget> captureArea,
                                                               std::shared_ptr<DesktopServices> desktop,
                                                               QWidget* parent)
    : QWidget(parent), m_state(std::move(state)), m_captureArea(std::move(captureArea)), m_desktop(std::move(desktop)) {
    setObjectName(QStringLiteral("shareQrButtons"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_share = new InkButton(
        tovrin::tr(QStringLiteral("shareQrCode")), [this] { shareQrImage(); }, this);
    m_share->setObjectName(QStringLiteral("shareQrCodeButton"));
    column->addWidget(m_share);

    m_close = new InkButton(tovrin::tr(QStringLiteral("close")), {}, this);
    m_close->setObjectName(QStringLiteral("shareQrCloseButton"));
    m_close->setFillColor(tokens.surface);
    m_close->setContentColor(tokens.textPrimary);
    m_close->setBorder(InkButtonBorder{tokens.border, 1});
    // The toast comes before the close because both use this section as their context, and it may
    // be destroyed once its route has gone.
    m_close->setOnTap([this] {
        // Sharing goes on: the owner session keeps the offer open after the dialog has gone.
        AppToast::show(this, tovrin::tr(QStringLiteral("sharingActiveInBackgroundSubtitle")),
                       tovrin::tr(QStringLiteral("sharingActiveInBackground")), ToastType::success);
        RouteCloser::closeCurrentRoute(this);
    });
    column->addWidget(m_close);

    m_details = new InkButton(tovrin::tr(QStringLiteral("showConnectionDetails")), {}, this);
    m_details->setObjectName(QStringLiteral("shareQrShowDetailsButton"));
    m_details->setFillColor(Qt::transparent);
    m_details->setContentColor(tokens.primary);
    // The sheet opens asynchronously, so its task is detached; the payload is read from m_state at
    // the time of the tap.
    m_details->setOnTap([this] {
        detach(ConnectionDetailsBottomSheetComponent::show(this, m_state.payload),
               QStringLiteral("ConnectionDetailsBottomSheetComponent::show"));
    });
    column->addWidget(m_details);
}

// The widget must not be null; shareQrImage checks that first. grab() renders at the widget's
// device pixel ratio, so a square 200 wide on a display with ratio 2 gives a picture 400 pixels
// wide.
QByteArray ShareQrButtonsSectionComponent::captureQrPng(QWidget* captureArea) {
    const QImage image = captureArea->grab().toImage();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The order matters: the image is saved only into a buffer that opened. Any failure returns an
    // empty array, even if some bytes were already written, and that is what the caller tests for.
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        return {};
    }
    return bytes;
}

// Each check returns early with its own log entry, so the coroutine starts only with a non-empty
// picture and a desktop service.
void ShareQrButtonsSectionComponent::shareQrImage() {
    const QString text =
        tovrin::tr(QStringLiteral("shareQrCodeMessage"), {{QStringLiteral("name"), m_state.payload.projectName}});
    if (m_captureArea.isNull()) {
        shareQrButtonsLog()->w(QStringLiteral("RepaintBoundary not found — cannot capture QR image"));
        return;
    }
    const QByteArray png = captureQrPng(m_captureArea.data());
    if (png.isEmpty()) {
        shareQrButtonsLog()->w(QStringLiteral("Failed to convert QR image to byte data"));
        return;
    }
    if (!m_desktop) {
        shareQrButtonsLog()->e(QStringLiteral("Failed to share QR code"), Json::object(),
                               LogError(QStringLiteral("No desktop services to share the picture with")));
        return;
    }
    // The coroutine gets its own shared pointer, which keeps the desktop service alive until
    // sharing finishes even if this section is closed meanwhile.
    detach(shareQrButtonsSendPicture(png, text, m_desktop), QStringLiteral("shareQrImage"));
}

} // namespace tovrin
