#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;

namespace tovrin {

class RecoveryProgressView;

class DiagnosticsExpansionCubit;
class DowngradeRecoveryCubit;
class DowngradeRecoveryState;
class RecoveryCubit;
class RecoveryScrollColumn;
class RecoveryState;

// The only screen of the recovery application started when the database file has another schema
// version than this build: both versions, the ways out, the pre-migration backups to restore and the
// file's diagnostics. Owns its state holders and closes them when it goes away.
class DowngradeRecoveryScreen final : public QWidget {
    Q_OBJECT
public:
    // Makes the expansion state holder of each diagnostics panel (the registry factory in the app).
    using ExpansionCubitFactory = std::function<std::shared_ptr<DiagnosticsExpansionCubit>()>;

    // `backups` lists and restores the backups, as on the migration-failure screen.
    DowngradeRecoveryScreen(std::shared_ptr<DowngradeRecoveryCubit> cubit, std::shared_ptr<RecoveryCubit> backups,
                            ExpansionCubitFactory expansionFactory, QWidget* parent = nullptr);
    ~DowngradeRecoveryScreen() override;

    DowngradeRecoveryCubit& cubit() const { return *m_cubit; }

private:
    void render();
    // The column is made anew whenever it comes back after a progress view, so the diagnostics are
    // read again after an action changed the file.
    void buildContent();
    void showToastFor(const DowngradeRecoveryState& state);
    void showToastFor(const RecoveryState& state);

    std::shared_ptr<DowngradeRecoveryCubit> m_cubit;
    std::shared_ptr<RecoveryCubit> m_backups;
    ExpansionCubitFactory m_expansionFactory;
    QStackedWidget* m_stack;
    RecoveryProgressView* m_progressView;
    RecoveryScrollColumn* m_content = nullptr;
};

} // namespace tovrin
