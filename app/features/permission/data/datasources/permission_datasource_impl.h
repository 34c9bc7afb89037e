#pragma once

#include "core/shared/logger/tagged_logger.h"
#include "features/permission/data/datasources/permission_datasource.h"

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// The desktop's permissions: the camera and the photo library are not guarded here, so every status
// is granted at once and no system dialog is shown. The desktop has no settings page for them either:
// unless a platform hook is given, opening the settings opens nothing and answers false.
class PermissionDatasourceImpl final : public PermissionDatasource {
public:
    // Opens this application's page of the system settings; answers whether it did, or nothing when
    // the platform gave no answer. May throw.
    using SettingsOpener = std::function<std::optional<bool>()>;

    explicit PermissionDatasourceImpl(std::shared_ptr<TaggedLogger> log, SettingsOpener settingsOpener = {});

    QCoro::Task<AppPermissionStatus> checkPermissionStatus(AppPermissionType type) override;
    QCoro::Task<AppPermissionStatus> requestPermission(AppPermissionType type) override;
    QCoro::Task<bool> openSettingsSection() override;

private:
    std::shared_ptr<TaggedLogger> m_log;
    SettingsOpener m_settingsOpener;
};

} // namespace tovrin
