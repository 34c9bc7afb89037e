#pragma once

#include "features/template/domain/entities/template_entity.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>

class QWidget;

namespace tovrin {

class CreateTemplateCubit;
class DeviceIdentityService;
class TemplateCubit;
class UserCubit;

// What the user starts on the templates screen: the name sheets, the delete confirmation and the
// template changes behind them. The registry builds a new one for each screen; the state holders it
// holds are the registry's singletons. Changes are started without waiting: their results reach the
// screen through the state holders only.
//
// The constructor is inline and the class has no virtual functions, so the registration module can
// build it without linking the widget library.
class TemplateActionsInteractor {
public:
    TemplateActionsInteractor(std::shared_ptr<TemplateCubit> templateCubit,
                              std::shared_ptr<CreateTemplateCubit> createTemplateCubit,
                              std::shared_ptr<UserCubit> userCubit,
                              std::shared_ptr<DeviceIdentityService> deviceIdentity = nullptr)
        : m_templateCubit(std::move(templateCubit)), m_createTemplateCubit(std::move(createTemplateCubit)),
          m_userCubit(std::move(userCubit)), m_deviceIdentity(std::move(deviceIdentity)) {}

    const std::shared_ptr<TemplateCubit>& templateCubit() const { return m_templateCubit; }
    const std::shared_ptr<CreateTemplateCubit>& createTemplateCubit() const { return m_createTemplateCubit; }
    const std::shared_ptr<UserCubit>& userCubit() const { return m_userCubit; }

    // The name sheet, then a new template for the owner user.
    void onCreateTemplate(QWidget* context) const;
    // The name sheet with the current name, then the rename.
    void onRenameTemplate(QWidget* context, const TemplateEntity& templateEntity) const;
    void onDuplicateTemplate(const TemplateEntity& templateEntity) const;
    // After the owner check, the share dialog for the template's project with this device's identity;
    // returns at once, the dialog runs on by itself.
    void onShareTemplate(QWidget* context, const TemplateEntity& templateEntity) const;
    // The confirmation, then the cascade delete.
    void onDeleteTemplate(QWidget* context, const TemplateEntity& templateEntity) const;
    // After the owner check, the QR screen ("/scan-qr") with this device's id and name (empty without a
    // device identity: the join reads them itself then) and the user's id; waits until it closes.
    void onScanQr(QWidget* context) const;

private:
    // The owner user's id, or none after an error toast and log line naming the caller.
    std::optional<QString> ensureUserLoaded(QWidget* context, const QString& callerName) const;
    // The identity given at construction, else the registry's; none without either.
    std::shared_ptr<DeviceIdentityService> deviceIdentity() const;

    std::shared_ptr<TemplateCubit> m_templateCubit;
    std::shared_ptr<CreateTemplateCubit> m_createTemplateCubit;
    std::shared_ptr<UserCubit> m_userCubit;
    std::shared_ptr<DeviceIdentityService> m_deviceIdentity;
};

} // namespace tovrin
