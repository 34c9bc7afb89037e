/*
 * Wraps either a display row or an editing row, chosen once in the constructor; switching between
 * them means building a new widget. The row's callbacks are moved into whichever child is made,
 * and the ones it has no use for are dropped.
 */
#include "features/node_info/presentation/widgets/nameplate_parameter_row_widget.h"

#include "features/node_info/presentation/widgets/nameplate_parameter_editing_row_widget.h"

#include <QVBoxLayout>

namespace tovrin {

NameplateParameterRowWidget::NameplateParameterRowWidget(const GeneralData& row, int index, bool isEditing,
                                                         NameplateParameterField* keyField,
                                                         NameplateParameterField* valueField, Actions actions,
                                                         std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent), m_rowId(row.id()), m_index(index) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Editing needs both fields. If either is null the row falls back to the display form, so of
    // m_display and m_editing exactly one is set, which is what isEditing relies on.
    if (isEditing && keyField != nullptr && valueField != nullptr) {
        m_editing = new NameplateParameterEditingRowWidget(index, keyField, valueField, std::move(actions.onSubmitEdit),
                                                           std::move(actions.drag), this);
        layout->addWidget(m_editing);
        return;
    }
    NameplateParameterDisplayRowWidget::Actions shown;
    shown.onStartEditing = std::move(actions.onStartEditing);
    shown.onOptions = std::move(actions.onOptions);
    shown.drag = std::move(actions.drag);
    shown.onMove = std::move(actions.onMove);
    m_display = new NameplateParameterDisplayRowWidget(row, index, std::move(shown), std::move(scheduler), this);
    layout->addWidget(m_display);
}

} // namespace tovrin
