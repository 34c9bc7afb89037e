/*
 * Fills the shared input row with a drag handle that has callbacks, and keeps the row's index.
 */
#include "features/node_info/presentation/widgets/nameplate_parameter_editing_row_widget.h"

namespace tovrin {

// The handle is created without a parent because the base class is not built yet; the base
// constructor takes it as its leading widget and becomes its parent.
NameplateParameterEditingRowWidget::NameplateParameterEditingRowWidget(int index, NameplateParameterField* keyField,
                                                                       NameplateParameterField* valueField,
                                                                       std::function<void()> onSubmit,
                                                                       NameplateDragHandle::Callbacks drag,
                                                                       QWidget* parent)
    : NameplateInputRow(new NameplateDragHandle(std::move(drag)), keyField, valueField, std::move(onSubmit), parent),
      m_index(index) {
    setObjectName(QStringLiteral("nameplateEditingRow"));
}

} // namespace tovrin
