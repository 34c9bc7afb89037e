#pragma once

#include <QWidget>

#include <memory>

class QLabel;

namespace tovrin {

class DowngradeRecoveryCubit;

// The bordered panel naming the version found in the file and the one this build needs; shown only
// while the state holder waits in its initial state.
class VersionInfoComponent final : public QWidget {
    Q_OBJECT
public:
    explicit VersionInfoComponent(std::shared_ptr<DowngradeRecoveryCubit> cubit, QWidget* parent = nullptr);

private:
    void render();

    std::shared_ptr<DowngradeRecoveryCubit> m_cubit;
    QLabel* m_subtitle;
    QLabel* m_actual;
    QLabel* m_required;
};

} // namespace tovrin
