#pragma once

#include "features/project_sharing/presentation/state/share_project_state.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class DesktopServices;
class InkButton;

// The share dialog's three actions: share the QR picture, close the dialog while sharing goes on, and
// show the connection details of the offer this section was built with. All three are always enabled.
class ShareQrButtonsSectionComponent final : public QWidget {
    Q_OBJECT
public:
    // `captureArea` is the QR code's white square, captured as the shared picture; `desktop` hands the
    // picture to the user (none: sharing the picture only logs that it cannot).
    ShareQrButtonsSectionComponent(ShareProjectReady state, QPointer<QWidget> captureArea,
                                   std::shared_ptr<DesktopServices> desktop, QWidget* parent = nullptr);

    InkButton* shareButton() const { return m_share; }
    InkButton* closeButton() const { return m_close; }
    InkButton* detailsButton() const { return m_details; }

    // Captures the QR square, writes it as a private temporary PNG and hands it to the share sheet with
    // the invitation text; the file is removed once the sheet returns. Failures are logged only.
    void shareQrImage();

    // The capture of the QR square as PNG bytes; empty when it cannot be made (logged).
    static QByteArray captureQrPng(QWidget* captureArea);

private:
    ShareProjectReady m_state;
    QPointer<QWidget> m_captureArea;
    std::shared_ptr<DesktopServices> m_desktop;
    InkButton* m_share = nullptr;
    InkButton* m_close = nullptr;
    InkButton* m_details = nullptr;
};

} // namespace tovrin
