/*
 * Carries out the actions a user can take on templates: create, rename, duplicate, share, delete
 * and scan a QR code. Creating, sharing and scanning first need a loaded user. Changes go to
 * CreateTemplateCubit without waiting, and their outcome shows through its states, not here.
 * Sheets, dialogs and the scanner can stay open longer than this object, so their callbacks hold
 * copies of the state holders and values they need and never capture this.
 */
#include "features/template/presentation/widgets/template_actions_interactor.h"

#include "core/domain/services/device/device_identity_service.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/routing/navigation_extensions.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/widgets/share_qr_dialog_component.h"
#include "features/template/presentation/state/create_template_cubit.h"
#include "features/template/presentation/state/template_cubit.h"
#include "features/template/presentation/widgets/delete_template_dialogue_content_widget.h"
#include "features/template/presentation/widgets/template_semantics_ids.h"
#include "features/user/presentation/state/user_cubit.h"

#include <QPointer>

namespace tovrin {
namespace {

std::shared_ptr<TaggedLogger> templateActionsLog() {
    return AppLogger::tag(QStringLiteral("TemplateActionsInteractor"));
}

// The submit callback is handed over before the sheet exists; it closes the sheet through this.
using SheetRef = std::shared_ptr<QPointer<BottomSheet>>;

void closeSheet(const SheetRef& sheet) {
    // The outer pointer is shared with the submit callback, and the QPointer inside turns null
    // when the sheet is destroyed. A sheet that was never set or is already gone is skipped.
    if (sheet && !sheet->isNull()) {
        (*sheet)->dismiss();
    }
}

// Opens the QR screen and waits until it closes with the joined project's id, or with nothing; then reads
// the list again, whatever it closed with, so that a project joined meanwhile shows.
QCoro::Task<void> scanQrFromTemplates(QPointer<QWidget> context, std::shared_ptr<TemplateCubit> templateCubit,
                                      QString deviceId, QString deviceName, QString userId) {
    // The widget is used only here, before the first wait, so it may disappear while the scanner
    // is open. The user id is copied, not moved, because the reload below needs it again.
    auto scanning = NavigationExtensions::pushScanQr(NavigationContext(context.data()), std::move(deviceId),
                                                     std::move(deviceName), userId);
    const std::optional<QString> projectId = co_await std::move(scanning);
    templateActionsLog()->i(QStringLiteral("onScanQr: scanner closed"),
                            Json{{"joined", projectId.has_value()}, {"projectId", projectId.value_or(QString())}});
    if (templateCubit) {
        // The parameters of this coroutine are its own copies, so the holder and the user id are
        // still valid after the long wait.
        auto reloading = templateCubit->getTemplatesForUser(userId);
        co_await std::move(reloading);
    }
}

} // namespace

// Returns the user's id, or logs the problem under the caller's name, shows a toast and returns
// nothing. Callers just stop on an empty result, as the user has already been told.
std::optional<QString> TemplateActionsInteractor::ensureUserLoaded(QWidget* context, const QString& callerName) const {
    const UserState& state = m_userCubit->state();
    if (state.isLoaded() && state.user().has_value()) {
        return state.user()->userId();
    }
    templateActionsLog()->e(callerName + QStringLiteral(": user not loaded"), Json{{"userState", state.typeName()}});
    AppToast::show(context, tovrin::tr(QStringLiteral("userNotLoaded")), tovrin::tr(QStringLiteral("error")),
                   ToastType::error);
    return std::nullopt;
}

std::shared_ptr<DeviceIdentityService> TemplateActionsInteractor::deviceIdentity() const {
    // A service given to this object wins over the one in the registry. The registry is asked
    // whether it has one before get is called, and null means that neither source has it.
    if (m_deviceIdentity) {
        return m_deviceIdentity;
    }
    ServiceLocator& registry = sl();
    return registry.isRegistered<DeviceIdentityService>() ? registry.get<DeviceIdentityService>() : nullptr;
}

void TemplateActionsInteractor::onCreateTemplate(QWidget* context) const {
    if (!ensureUserLoaded(context, QStringLiteral("onCreateTemplate"))) {
        return;
    }
    // An empty holder, captured by the callback below and filled when the sheet is opened. Both
    // share the same holder, so the callback sees the sheet at submit time; capturing a plain
    // pointer now would keep a null.
    auto sheet = std::make_shared<QPointer<BottomSheet>>();
    // The sheet may outlive this interactor (the screen can go while it is open): it holds the state
    // holders itself.
    auto createCubit = m_createTemplateCubit;
    auto userCubit = m_userCubit;
    auto onSubmit = [sheet, createCubit, userCubit](const QString& name) {
        // The owner is read again: it is the one at submit time that owns the template.
        const UserState& state = userCubit->state();
        if (state.isLoaded() && state.user().has_value()) {
            detach(createCubit->createTemplate(state.user()->userId(), name), QStringLiteral("createTemplate"));
        } else {
            templateActionsLog()->e(QStringLiteral("_createTemplate: user not loaded at submit time"),
                                    Json{{"userState", state.typeName()}});
        }
        // Runs in both cases, so the sheet closes even when no user was loaded and nothing was
        // created.
        closeSheet(sheet);
    };
    *sheet = BottomSheetService::openInputBottomSheet(context, tovrin::tr(QStringLiteral("create")),
                                                      tovrin::tr(QStringLiteral("templateName")), onSubmit,
                                                      tovrin::tr(QStringLiteral("createNewTemplate")), QString());
}

void TemplateActionsInteractor::onRenameTemplate(QWidget* context, const TemplateEntity& templateEntity) const {
    auto sheet = std::make_shared<QPointer<BottomSheet>>();
    auto createCubit = m_createTemplateCubit;
    // The entity is copied into the callback, because the reference passed to this method may be
    // gone by the time the user submits. No user is needed here: the template already has its
    // owner.
    auto onSubmit = [sheet, createCubit, templateEntity](const QString& newName) {
        detach(createCubit->renameTemplate(templateEntity, newName), QStringLiteral("renameTemplate"));
        closeSheet(sheet);
    };
    *sheet = BottomSheetService::openInputBottomSheet(
        context, tovrin::tr(QStringLiteral("rename")), tovrin::tr(QStringLiteral("templateName")), onSubmit,
        tovrin::tr(QStringLiteral("renameTemplate")), templateEntity.name);
}

void TemplateActionsInteractor::onDuplicateTemplate(const TemplateEntity& templateEntity) const {
    // Needs no widget, as nothing is opened and a failure is reported through the state holder.
    detach(m_createTemplateCubit->duplicateTemplateWithDependencies(templateEntity),
           QStringLiteral("duplicateTemplateWithDependencies"));
}

void TemplateActionsInteractor::onShareTemplate(QWidget* context, const TemplateEntity& templateEntity) const {
    const std::optional<QString> userId = ensureUserLoaded(context, QStringLiteral("onShareTemplate"));
    if (!userId) {
        return;
    }
    const std::shared_ptr<DeviceIdentityService> identity = deviceIdentity();
    // Sharing cannot go on without a device identity, so it stops here with a log entry and a
    // toast.
    if (!identity) {
        templateActionsLog()->e(QStringLiteral("onShareTemplate: no device identity"),
                                Json{{"templateId", templateEntity.id}});
        AppToast::show(context, tovrin::tr(QStringLiteral("error")), tovrin::tr(QStringLiteral("error")),
                       ToastType::error);
        return;
    }
    const QString deviceId = identity->getDeviceId().value();
    const QString deviceName = identity->getDeviceName();
    // Nothing is opened over a screen that is missing or hidden.
    if (context == nullptr || !context->isVisible()) {
        return;
    }
    detach(ShareQrDialogComponent::show(context, deviceId, deviceName, *userId, templateEntity.id, templateEntity.name),
           QStringLiteral("ShareQrDialogComponent::show"));
}

void TemplateActionsInteractor::onDeleteTemplate(QWidget* context, const TemplateEntity& templateEntity) const {
    const AppColorTokens& tokens = widgetColorTokens(context);
    auto* content = new DeleteTemplateDialogueContentWidget(templateEntity.name);
    // Replaces the object name set in the widget's constructor with the dialog's id from
    // TemplateSemanticsIds.
    content->setObjectName(QString::fromLatin1(TemplateSemanticsIds::kDeleteTemplateDialog));

    auto createCubit = m_createTemplateCubit;
    const QString templateId = templateEntity.id;
    // Created with an empty tap action, because the real one needs the button's own pointer to
    // find the dialog to close; setOnTap adds it afterwards.
    auto* confirm = new InkButton(tovrin::tr(QStringLiteral("delete")), {});
    confirm->setObjectName(QString::fromLatin1(TemplateSemanticsIds::kDeleteTemplateConfirm));
    confirm->setFillColor(tokens.error);
    confirm->setContentColor(tokens.onPrimary);
    // Copies the state holder and the id, so the delete depends neither on this object nor on the
    // entity reference.
    confirm->setOnTap([confirm, createCubit, templateId] {
        // The dialog goes first; the list follows once the delete has succeeded.
        RouteCloser::closeCurrentRoute(confirm, QDialog::Accepted);
        detach(createCubit->deleteTemplateCascade(templateId), QStringLiteral("deleteTemplateCascade"));
    });
    auto* cancel = new CancelButton();

    DialogOpener::openDialog(context, confirm, cancel, content);
}

void TemplateActionsInteractor::onScanQr(QWidget* context) const {
    const std::optional<QString> userId = ensureUserLoaded(context, QStringLiteral("onScanQr"));
    if (!userId) {
        return;
    }
    // Stay empty when there is no identity service; the scanner is opened all the same, whereas
    // sharing stops in that case.
    QString deviceId;
    QString deviceName;
    if (const std::shared_ptr<DeviceIdentityService> identity = deviceIdentity()) {
        deviceId = identity->getDeviceId().value();
        deviceName = identity->getDeviceName();
    }
    templateActionsLog()->i(QStringLiteral("onScanQr: opening the scanner"), Json{{"userId", *userId}});
    // Not awaited: this method returns while the scanner is open, and the coroutine reloads the
    // list once it closes.
    detach(scanQrFromTemplates(context, m_templateCubit, std::move(deviceId), std::move(deviceName), *userId),
           QStringLiteral("TemplateActionsInteractor.onScanQr"));
}

} // namespace tovrin
