#pragma once

#include "features/node_info/presentation/widgets/nameplate_input_row.h"

namespace tovrin {

// The row for a new nameplate parameter, under the table's rows: a blank under the drag column, the key
// and value fields and the check icon.
class NameplateAddRowWidget final : public NameplateInputRow {
    Q_OBJECT
public:
    NameplateAddRowWidget(NameplateParameterField* keyField, NameplateParameterField* valueField,
                          std::function<void()> onSubmit, QWidget* parent = nullptr);
};

} // namespace tovrin
