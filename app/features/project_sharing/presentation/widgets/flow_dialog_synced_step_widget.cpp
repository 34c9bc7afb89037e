/*
 * Wraps SyncedStepContentWidget in a widget of its own for the dialog's last step, without added
 * margins, and passes the sync feature flag through unchanged.
 */
#include "features/project_sharing/presentation/widgets/flow_dialog_synced_step_widget.h"

#include "features/project_sharing/presentation/widgets/join_flow_step_widgets.h"

#include <QVBoxLayout>

namespace tovrin {

FlowDialogSyncedStepWidget::FlowDialogSyncedStepWidget(bool syncFeatureOn, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FlowDialogSyncedStepWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new SyncedStepContentWidget(syncFeatureOn, this);
    layout->addWidget(m_content);
}

} // namespace tovrin
