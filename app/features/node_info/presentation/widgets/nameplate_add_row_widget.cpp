/*
 * Fills the leading column of the shared input row with an empty widget, which keeps the fields
 * aligned with rows that have a drag handle.
 */
#include "features/node_info/presentation/widgets/nameplate_add_row_widget.h"

namespace tovrin {

NameplateAddRowWidget::NameplateAddRowWidget(NameplateParameterField* keyField, NameplateParameterField* valueField,
                                             std::function<void()> onSubmit, QWidget* parent)
    : NameplateInputRow(new QWidget, keyField, valueField, std::move(onSubmit), parent) {
    setObjectName(QStringLiteral("nameplateAddRow"));
}

} // namespace tovrin
