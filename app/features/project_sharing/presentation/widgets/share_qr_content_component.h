#pragma once

#include "features/project_sharing/presentation/state/share_project_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tovrin {

class DesktopServices;
class LocalBlockWarningWidget;
class ShareInfoNoteWidget;
class ShareQrButtonsSectionComponent;
class ShareQrCountdownSectionComponent;

// The ready offer: title, subtitle, the QR code black on a white square (the square is what the share
// button captures), the warning when other devices may not reach this one, the note after a restore,
// the countdown and the buttons. It scrolls when the window is short.
class ShareQrContentComponent final : public QWidget {
    Q_OBJECT
public:
    // The QR code's drawn side (the code area, without the white margin).
    static constexpr int kQrCodeSide = 232;
    static constexpr const char* kRestoredNoteId = "shareRestoredAfterSuspensionNote";

    // `onResolveBlock` is the warning panel's action.
    ShareQrContentComponent(ShareProjectReady state, std::function<void()> onResolveBlock,
                            std::shared_ptr<DesktopServices> desktop, QWidget* parent = nullptr);

    const ShareProjectReady& state() const { return m_state; }
    // The white square with the code; its capture is the shared picture.
    QWidget* captureArea() const { return m_captureArea; }
    ShareQrCountdownSectionComponent* countdown() const { return m_countdown; }
    ShareQrButtonsSectionComponent* buttons() const { return m_buttons; }
    // Null when the state names no cause.
    LocalBlockWarningWidget* warning() const { return m_warning; }
    // Null unless the offer replaced one lost during a suspension.
    ShareInfoNoteWidget* restoredNote() const { return m_note; }

    // As tall as the whole column; the scroll area takes over only when the dialog is cut by the window.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    ShareProjectReady m_state;
    QWidget* m_body = nullptr;
    QWidget* m_captureArea = nullptr;
    LocalBlockWarningWidget* m_warning = nullptr;
    ShareInfoNoteWidget* m_note = nullptr;
    ShareQrCountdownSectionComponent* m_countdown = nullptr;
    ShareQrButtonsSectionComponent* m_buttons = nullptr;
};

} // namespace tovrin
