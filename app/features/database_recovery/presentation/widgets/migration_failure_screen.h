#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QStackedWidget;

namespace tovrin {

class RecoveryProgressView;

class RecoveryCubit;
class RecoveryScrollColumn;
class RecoveryState;

// The only screen of the recovery application started when the database could not be opened: it
// explains the problem and offers retry, restore of a backup, sending the log and a reset. Owns its
// state holder and closes it when it goes away.
class MigrationFailureScreen final : public QWidget {
    Q_OBJECT
public:
    explicit MigrationFailureScreen(std::shared_ptr<RecoveryCubit> cubit, QWidget* parent = nullptr);
    ~MigrationFailureScreen() override;

    RecoveryCubit& cubit() const { return *m_cubit; }

private:
    void render();
    void showToastFor(const RecoveryState& state);

    std::shared_ptr<RecoveryCubit> m_cubit;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    RecoveryProgressView* m_progressView;
    RecoveryScrollColumn* m_content;
};

} // namespace tovrin
