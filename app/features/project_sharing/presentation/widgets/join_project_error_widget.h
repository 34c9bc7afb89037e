#pragma once

#include "features/project_sharing/presentation/state/join_project_state.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace tovrin {

class ScaledIcon;
class InkButton;

// A failed join: an icon, a title, a message and one full-width button, all chosen by the error code.
// The button opens the system settings for a denied local network when a settings action is given, and
// runs the retry action otherwise.
class JoinProjectErrorWidget final : public QWidget {
    Q_OBJECT
public:
    // How one code is shown. Without a message key the given message is shown as it is.
    struct Presentation {
        QString titleKey;
        std::optional<QString> messageKey;
        QString iconPath;
        QString buttonKey;
    };
    static Presentation presentationFor(JoinProjectErrorCode code);

    JoinProjectErrorWidget(const QString& message, JoinProjectErrorCode code, std::function<void()> onRetry,
                           std::function<void()> onSettings = {}, QWidget* parent = nullptr);

    JoinProjectErrorCode code() const { return m_code; }
    ScaledIcon* icon() const { return m_icon; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    InkButton* button() const { return m_button; }

private:
    JoinProjectErrorCode m_code;
    ScaledIcon* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    InkButton* m_button = nullptr;
};

} // namespace tovrin
