#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class RecoveryButton;
class RecoveryCubit;

// The destructive reset, as a text button in the error colour. It asks twice — the first question
// leads to a final one — and resets only when both are confirmed.
class ResetDatabaseButtonComponent final : public QWidget {
    Q_OBJECT
public:
    explicit ResetDatabaseButtonComponent(std::shared_ptr<RecoveryCubit> cubit, QWidget* parent = nullptr);

    RecoveryButton* button() const { return m_button; }

private:
    QCoro::Task<void> confirmAndReset();

    std::shared_ptr<RecoveryCubit> m_cubit;
    RecoveryButton* m_button;
};

} // namespace tovrin
