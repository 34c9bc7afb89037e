#pragma once

#include "features/node_info/domain/entities/general_data.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_display_row_widget.h"

#include <QWidget>

#include <memory>

namespace tovrin {

class NameplateParameterEditingRowWidget;
class NameplateParameterField;

// One row of the nameplate table: shown, or open for editing with the table's two fields.
class NameplateParameterRowWidget final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onStartEditing;
        std::function<void()> onSubmitEdit;
        std::function<void(QPoint globalPosition)> onOptions;
        NameplateDragHandle::Callbacks drag;
        std::function<void(int step)> onMove;
    };

    // keyField and valueField are given only when the row is being edited.
    NameplateParameterRowWidget(const GeneralData& row, int index, bool isEditing, NameplateParameterField* keyField,
                                NameplateParameterField* valueField, Actions actions,
                                std::shared_ptr<Scheduler> scheduler, QWidget* parent = nullptr);

    const QString& rowId() const { return m_rowId; }
    int index() const { return m_index; }
    bool isEditing() const { return m_editing != nullptr; }
    NameplateParameterDisplayRowWidget* displayRow() const { return m_display; }
    NameplateParameterEditingRowWidget* editingRow() const { return m_editing; }

private:
    QString m_rowId;
    int m_index;
    NameplateParameterDisplayRowWidget* m_display = nullptr;
    NameplateParameterEditingRowWidget* m_editing = nullptr;
};

} // namespace tovrin
