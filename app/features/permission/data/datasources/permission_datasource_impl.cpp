/*
 * Answers each permission query with granted, whatever the type, and passes the opening of
 * settings to an optional hook.
 */
#include "features/permission/data/datasources/permission_datasource_impl.h"

namespace tovrin {

// A null logger becomes the shared no-op one, so later logging needs no check.
PermissionDatasourceImpl::PermissionDatasourceImpl(std::shared_ptr<TaggedLogger> log, SettingsOpener settingsOpener)
    : m_log(log ? std::move(log) : NoopTaggedLogger::shared()), m_settingsOpener(std::move(settingsOpener)) {}

QCoro::Task<AppPermissionStatus> PermissionDatasourceImpl::checkPermissionStatus(AppPermissionType) {
    co_return AppPermissionStatus::granted;
}

QCoro::Task<AppPermissionStatus> PermissionDatasourceImpl::requestPermission(AppPermissionType) {
    co_return AppPermissionStatus::granted;
}

QCoro::Task<bool> PermissionDatasourceImpl::openSettingsSection() {
    m_log->d(QStringLiteral("openAppSettings"));
    if (!m_settingsOpener) {
        co_return false;
    }
    const std::optional<bool> opened = m_settingsOpener();
    // No answer from the hook counts as not opened.
    co_return opened.value_or(false);
}

} // namespace tovrin
