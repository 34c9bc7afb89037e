/*
 * Builds the menu entries of a parameter row and runs what they lead to. Editing opens a two-field
 * sheet filled with the row's texts, deleting opens a confirmation dialog, and duplicating calls
 * the service directly. The resulting service calls are detached, so the sheet or dialog closes
 * without waiting for them. Callbacks hold copies of the service pointer and the row, because they
 * run long after the method that made them has returned.
 */
#include "features/node_info/presentation/widgets/info_actions_interactor.h"

#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/delete_button.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/info_actions_service.h"
#include "features/node_info/presentation/widgets/delete_parameter_dialogue_content_widget.h"

#include <QDialog>
#include <QPointer>

#include <utility>

namespace tovrin {

InfoActionsInteractor::InfoActionsInteractor(std::shared_ptr<InfoActionsService> service, bool isCut)
    : m_service(std::move(service)), m_isCut(isCut) {}

QList<DropdownMenuEntry> InfoActionsInteractor::buildActions(QWidget* context, const GeneralData& row) const {
    // The context may be gone by the time an entry is chosen: each action checks it. The actions hold
    // their own copy of this interactor.
    const QPointer<QWidget> guard(context);
    // Duplicating opens nothing and needs no context, so its entry captures just the service and
    // the row, not the whole interactor.
    const std::shared_ptr<InfoActionsService> service = m_service;
    QList<DropdownMenuEntry> entries;
    entries.append(
        {tovrin::tr(QStringLiteral("edit")), QStringLiteral("assets/icons/rename.svg"), [self = *this, guard, row] {
             if (guard) {
                 self.onEditGeneralData(guard, row);
             }
         }});
    entries.append(
        {tovrin::tr(QStringLiteral("duplicate")), QStringLiteral("assets/icons/duplicate.svg"),
         [service, row] { detach(service->duplicateGeneralData(row), QStringLiteral("duplicateGeneralData")); }});
    entries.append(
        {tovrin::tr(QStringLiteral("delete")), QStringLiteral("assets/icons/delete.svg"), [self = *this, guard, row] {
             if (guard) {
                 self.onDelete(guard, row);
             }
         }});
    return entries;
}

BottomSheet* InfoActionsInteractor::openParameterSheet(QWidget* context, const std::optional<QString>& initialKey,
                                                       const std::optional<QString>& initialValue,
                                                       DoubleInputBottomSheetWidget::SubmitCallback onSubmit) const {
    DoubleInputBottomSheetWidget::Options options;
    options.title = tovrin::tr(QStringLiteral("addNewParameter"));
    options.firstLabel = tovrin::tr(QStringLiteral("key"));
    options.firstInitialValue = initialKey;
    options.secondLabel = tovrin::tr(QStringLiteral("value"));
    options.secondInitialValue = initialValue;
    options.onSubmit = std::move(onSubmit);
    // The key is the one field given a validator here; the value gets none from these options.
    options.firstValidator =
        ValidatorFormExtension::toFormValidator(DoubleInputBottomSheetWidget::parameterKeyValidator());
    options.submitLabel = tovrin::tr(QStringLiteral("add"));
    auto* content = new DoubleInputBottomSheetWidget(std::move(options));
    return BottomSheetService::openCustomBottomSheet(context, content);
}

void InfoActionsInteractor::onEditGeneralData(QWidget* context, const GeneralData& row) const {
    const std::shared_ptr<InfoActionsService> service = m_service;
    // The sheet is made after its submit function: the function finds it again through this.
    auto sheet = std::make_shared<QPointer<BottomSheet>>();
    // Captures the shared holder, not its content: the holder is still empty at this point and is
    // filled once openParameterSheet() returns. Capturing a plain QPointer by value would freeze
    // it at null, and the sheet would stay open after submitting.
    auto onSubmit = [service, row, sheet](const QString& key, const QString& value) {
        GeneralData::Changes changes;
        changes.key = key;
        changes.value = value;
        detach(service->updateGeneralData(row.copyWith(changes)), QStringLiteral("updateGeneralData"));
        // Null when the sheet has already been destroyed; the update above has been started either
        // way.
        if (!sheet->isNull()) {
            (*sheet)->dismiss();
        }
    };
    *sheet = openParameterSheet(context, row.key(), row.value(), std::move(onSubmit));
}

void InfoActionsInteractor::onDelete(QWidget* context, const GeneralData& row) const {
    const std::shared_ptr<InfoActionsService> service = m_service;
    auto* content = new DeleteParameterDialogueContentWidget();
    // Created with an empty handler because the real one needs the button's own pointer to find
    // the dialog to close. The button holds that handler, so the raw pointer is valid whenever a
    // tap runs it.
    auto* confirm = new DeleteButton({});
    confirm->setObjectName(QStringLiteral("deleteParameterConfirm"));
    confirm->setOnTap([confirm, service, row] {
        detach(service->deleteGeneralData(row), QStringLiteral("deleteGeneralData"));
        // Comes last, after the deletion has been started: closing the dialog may take the button,
        // and this handler with it.
        RouteCloser::closeCurrentRoute(confirm, QDialog::Accepted);
    });
    auto* cancel = new CancelButton();
    DialogOpener::openDialog(context, confirm, cancel, content);
}

} // namespace tovrin
