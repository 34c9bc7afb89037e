#pragma once

#include <QWidget>

namespace tovrin {

class SyncedStepContentWidget;

// The manual connection dialog's synced step: the join flow's synced content (check-circle icon with its
// entrance, the title by the sync feature, the box at 100 %).
class FlowDialogSyncedStepWidget final : public QWidget {
    Q_OBJECT
public:
    explicit FlowDialogSyncedStepWidget(bool syncFeatureOn, QWidget* parent = nullptr);

    SyncedStepContentWidget* content() const { return m_content; }

private:
    SyncedStepContentWidget* m_content = nullptr;
};

} // namespace tovrin
