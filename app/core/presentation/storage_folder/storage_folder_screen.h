#pragma once

#include "core/infrastructure/storage/migration_decision.h"
#include "core/presentation/state/storage_folder/storage_folder_state.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tovrin {

class InkButton;
class StorageFolderCubit;

// Where images and attachments are stored, how many there are, and the controls to choose another
// folder or go back to the default. Owns its state holder and closes it when it goes away; a move
// in progress then still runs to its end.
class StorageFolderScreen final : public QWidget {
    Q_OBJECT
public:
    explicit StorageFolderScreen(std::shared_ptr<StorageFolderCubit> cubit, QWidget* parent = nullptr);
    ~StorageFolderScreen() override;

    StorageFolderCubit& cubit() const { return *m_cubit; }

    // Asks whether to change the folder: no question for an empty folder, else the modal dialog.
    QCoro::Task<MigrationDecision> confirmChange(int fileCount, qint64 totalBytes);

Q_SIGNALS:
    // The back arrow was pressed; the router goes back one route.
    void backRequested();

private:
    void render();
    void showToastFor(const StorageFolderState& state);
    void rebuildLoadedView(const StorageFolderLoaded& loaded);
    void chooseFolder();
    void resetToDefault();

    std::shared_ptr<StorageFolderCubit> m_cubit;
    QStackedWidget* m_stack;
    QWidget* m_busy;
    QWidget* m_loadedView;
    QVBoxLayout* m_loadedLayout;
    QWidget* m_progressView;
    QLabel* m_progressLabel;
    QProgressBar* m_progressBar;
    QLabel* m_progressPath;
    QPushButton* m_progressCancel;
    std::optional<StorageFolderLoaded> m_renderedLoaded;
};

} // namespace tovrin
