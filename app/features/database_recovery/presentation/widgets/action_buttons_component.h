#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class DowngradeRecoveryCubit;

// The four ways out of a version mismatch: retry the migration and reset to defaults (each after a
// question), export the data and contact support (at once).
class ActionButtonsComponent final : public QWidget {
    Q_OBJECT
public:
    explicit ActionButtonsComponent(std::shared_ptr<DowngradeRecoveryCubit> cubit, QWidget* parent = nullptr);

private:
    QCoro::Task<void> confirmRetry();
    QCoro::Task<void> confirmReset();

    std::shared_ptr<DowngradeRecoveryCubit> m_cubit;
};

} // namespace tovrin
