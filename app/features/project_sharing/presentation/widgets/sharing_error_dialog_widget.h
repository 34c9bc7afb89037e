#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tovrin {

// An error block sized to its content: the warning icon (shaking once, 400 ms, when it first appears),
// the title, the message, a primary button and an outlined secondary button, both always enabled.
class SharingErrorDialogWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kAlertIcon = "assets/icons/alert-triangle.svg";

    SharingErrorDialogWidget(const QString& title, const QString& message, const QString& primaryLabel,
                             std::function<void()> onPrimary, const QString& secondaryLabel,
                             std::function<void()> onSecondary, QWidget* parent = nullptr);

    QWidget* icon() const { return m_icon; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* secondaryButton() const { return m_secondary; }

private:
    QWidget* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_primary = nullptr;
    QPushButton* m_secondary = nullptr;
};

} // namespace tovrin
