#pragma once

#include "core/presentation/util/dropdown_opener.h"
#include "features/node_info/domain/entities/general_data.h"
#include "features/node_info/presentation/widgets/double_input_bottom_sheet_widget.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace tovrin {

class BottomSheet;
class InfoActionsService;

// The row actions of a nameplate parameter (edit, duplicate, delete) and the sheet and confirmation
// behind them. Changes are started without waiting: their results reach the tab through the
// nameplate state holder.
class InfoActionsInteractor {
public:
    InfoActionsInteractor(std::shared_ptr<InfoActionsService> service, bool isCut);

    // In this order: edit (the two-field sheet), duplicate, delete (after a confirmation).
    QList<DropdownMenuEntry> buildActions(QWidget* context, const GeneralData& row) const;

    // The two-field parameter sheet with the given initial texts; the submit function gets the trimmed
    // texts of a valid form and closes the sheet itself (BottomSheet::of). Null without a window.
    BottomSheet* openParameterSheet(QWidget* context, const std::optional<QString>& initialKey,
                                    const std::optional<QString>& initialValue,
                                    DoubleInputBottomSheetWidget::SubmitCallback onSubmit) const;

    const std::shared_ptr<InfoActionsService>& service() const { return m_service; }
    bool isCut() const { return m_isCut; }

private:
    void onEditGeneralData(QWidget* context, const GeneralData& row) const;
    void onDelete(QWidget* context, const GeneralData& row) const;

    std::shared_ptr<InfoActionsService> m_service;
    bool m_isCut;
};

} // namespace tovrin
