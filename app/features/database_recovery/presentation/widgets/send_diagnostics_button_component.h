#pragma once

#include <QWidget>

#include <memory>

namespace tovrin {

class RecoveryButton;
class RecoveryCubit;

// The outlined button that shares the current session's log file.
class SendDiagnosticsButtonComponent final : public QWidget {
    Q_OBJECT
public:
    explicit SendDiagnosticsButtonComponent(std::shared_ptr<RecoveryCubit> cubit, QWidget* parent = nullptr);

    RecoveryButton* button() const { return m_button; }

private:
    std::shared_ptr<RecoveryCubit> m_cubit;
    RecoveryButton* m_button;
};

} // namespace tovrin
