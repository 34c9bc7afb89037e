#pragma once

#include "features/project_sharing/presentation/state/join_project_state.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace tovrin {

class CIcon;
class InkButton;
class SharingErrorDialogWidget;

// The frame of every overlay card: the surface colour over the whole scanner area with a full-width
// rounded card (radius 12) centred on it, 16 from the sides, holding the children in a column.
class QrOverlayCardWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSideInset = 16;
    static constexpr int kCornerRadius = 12;

    explicit QrOverlayCardWidget(QWidget* parent = nullptr);

    QWidget* card() const { return m_card; }
    QVBoxLayout* column() const { return m_column; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_card = nullptr;
    QVBoxLayout* m_column = nullptr;
};

// A rounded box with a soft shadow: the title centred on top, below it the icon, a small gap and the
// text in the given colour.
class QrInfoToastWidget final : public QWidget {
    Q_OBJECT
public:
    QrInfoToastWidget(const QString& title, const QString& text, const QString& iconPath, QColor iconColor,
                      QColor textColor, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QLabel* textLabel() const { return m_text; }
    void setTitle(const QString& title);
    void setText(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
};

// The choice without a camera: pick a picture of the code, or type the owner's details.
class DesktopQrConnectWidget final : public QWidget {
    Q_OBJECT
public:
    DesktopQrConnectWidget(std::function<void()> onImage, std::function<void()> onManual, QWidget* parent = nullptr);

    InkButton* imageButton() const { return m_image; }
    InkButton* manualButton() const { return m_manual; }

private:
    InkButton* m_image = nullptr;
    InkButton* m_manual = nullptr;
};

// Dialling the owner: a spinner, "connectingToProject" and its description.
class QrConnectingWidget final : public QWidget {
    Q_OBJECT
public:
    explicit QrConnectingWidget(QWidget* parent = nullptr);
};

// A failed join, presented by its error code (the state's own message is not shown). The primary button
// opens the settings for a refused local network, else runs the card's primary action.
class QrErrorWidget final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> primary;
        std::function<void()> cancel;
        std::function<void()> openSettings;
    };

    struct Presentation {
        QString titleKey;
        QString messageKey;
        QString primaryLabelKey;
        bool opensSettings = false;
    };
    static Presentation presentationFor(JoinProjectErrorCode code);

    QrErrorWidget(const JoinProjectError& error, Actions actions, QWidget* parent = nullptr);

    // Another error in place: texts and the primary action follow its code; the entrance does not re-run.
    void setError(const JoinProjectError& error);
    const JoinProjectError& error() const { return m_error; }
    SharingErrorDialogWidget* content() const { return m_content; }

private:
    void onPrimary();
    void applyTexts();

    JoinProjectError m_error;
    Actions m_actions;
    SharingErrorDialogWidget* m_content = nullptr;
};

// The owner went away during the transfer: how far it had come, when known, and a new attempt.
class QrDisconnectedWidget final : public QWidget {
    Q_OBJECT
public:
    QrDisconnectedWidget(const JoinProjectOwnerDisconnected& state, std::function<void()> onScanAgain,
                         std::function<void()> onCancel, QWidget* parent = nullptr);

    // Another disconnect in place: only the progress box follows it.
    void setState(const JoinProjectOwnerDisconnected& state);
    // Chunks done of the total as a whole percentage: 0 when the total is below 1.
    static int percentOf(const DbSyncProgress& progress);
    // Null without a progress.
    QrInfoToastWidget* progressBox() const { return m_progressBox; }

private:
    QVBoxLayout* m_column = nullptr;
    QrInfoToastWidget* m_progressBox = nullptr;
    int m_progressIndex = 0;
};

// The camera permission was refused (platforms with a camera only; kept for them).
class QrCameraPermissionWidget final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> primary;
        std::function<void()> manual;
        std::function<void()> cancel;
        std::function<void()> image;
    };

    QrCameraPermissionWidget(bool permanentlyDenied, Actions actions, QWidget* parent = nullptr);
};

} // namespace tovrin
