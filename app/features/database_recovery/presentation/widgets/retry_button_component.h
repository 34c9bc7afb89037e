#pragma once

#include <QWidget>

#include <memory>

namespace tovrin {

class RecoveryButton;
class RecoveryCubit;

// The raised "try again" button: it asks the state holder to retry (which ends in asking the user to restart).
class RetryButtonComponent final : public QWidget {
    Q_OBJECT
public:
    explicit RetryButtonComponent(std::shared_ptr<RecoveryCubit> cubit, QWidget* parent = nullptr);

    RecoveryButton* button() const { return m_button; }

private:
    std::shared_ptr<RecoveryCubit> m_cubit;
    RecoveryButton* m_button;
};

} // namespace tovrin
