#pragma once

#include "features/project_sharing/presentation/state/connection_text_formatters.h"

#include <QWidget>

#include <functional>

class QPushButton;

namespace tovrin {

class ConnectionTextFormFieldWidget;

// The form step of the manual connection dialog: address, port and one-time access code, each kept
// well-formed while typing, with the note on the code's lifetime and the connect and cancel buttons.
// Connect always runs the submit action (which validates the form); pasting connection details into any
// field fills all three. The form owns its three fields; the dialog reaches them through
// ConnectionFieldTexts (clipboard auto-fill, reading the typed values).
class FlowDialogFormStepComponent final : public QWidget, public ConnectionFieldTexts {
    Q_OBJECT
public:
    FlowDialogFormStepComponent(std::function<void()> onSubmit, std::function<void()> onCancel,
                                QWidget* parent = nullptr);

    QString fieldText(ConnectionFieldSlot slot) const override;
    void setFieldText(ConnectionFieldSlot slot, const QString& text) override;

    // Validates the three fields and shows their messages; after a message, every change revalidates.
    bool validate();

    ConnectionTextFormFieldWidget* field(ConnectionFieldSlot slot) const;
    QPushButton* connectButton() const { return m_connect; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Whether the connect button shows the primary colour (all three fields hold text).
    bool connectLooksEnabled() const { return m_connectLooksEnabled; }

    // The whole form, buttons included: the dialog is made that tall where the window allows, and the
    // form only scrolls in a window too short for it.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

private:
    void submit();
    void updateConnectButton();

    std::function<void()> m_onSubmit;
    std::function<void()> m_onCancel;
    ConnectionTextFormFieldWidget* m_ip = nullptr;
    ConnectionTextFormFieldWidget* m_port = nullptr;
    ConnectionTextFormFieldWidget* m_accessCode = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_cancel = nullptr;
    QWidget* m_content = nullptr;
    bool m_connectLooksEnabled = false;
};

} // namespace tovrin
