#pragma once

#include "features/node_info/presentation/widgets/nameplate_drag_handle.h"
#include "features/node_info/presentation/widgets/nameplate_input_row.h"

namespace tovrin {

// A nameplate parameter open for editing: its drag handle (a press starts dragging at once), the key
// and value fields and the check icon.
class NameplateParameterEditingRowWidget final : public NameplateInputRow {
    Q_OBJECT
public:
    NameplateParameterEditingRowWidget(int index, NameplateParameterField* keyField,
                                       NameplateParameterField* valueField, std::function<void()> onSubmit,
                                       NameplateDragHandle::Callbacks drag, QWidget* parent = nullptr);

    int index() const { return m_index; }

private:
    int m_index;
};

} // namespace tovrin
