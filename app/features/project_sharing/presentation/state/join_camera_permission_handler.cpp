/*
 * Turns scan requests and camera permission checks into join states handed to the emit callback. A
 * scan request logs the platform and reports at once that scanning is unavailable, without asking
 * for any permission. A recheck awaits the permission use case and maps its answer, together with
 * the scanning flag, to one state or to none. Both coroutines copy what they need from the handler
 * before they suspend and don't read it after the wait.
 */
#include "features/project_sharing/presentation/state/join_camera_permission_handler.h"

#include "core/infrastructure/platform/device_info_service.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "features/permission/domain/entities/app_permission_status.h"
#include "features/permission/domain/usecases/check_permission_status.h"
#include "features/permission/domain/usecases/open_app_settings.h"

#include <QtGlobal>

namespace tovrin {

namespace {

// The system this build runs on, as the platform check reports it.
Json joinCameraPlatformFlags() {
#if defined(Q_OS_WIN)
    const bool isWindows = true;
#else
    const bool isWindows = false;
#endif
#if defined(Q_OS_ANDROID)
    const bool isAndroid = true;
#else
    const bool isAndroid = false;
#endif
#if defined(Q_OS_LINUX) && !defined(Q_OS_ANDROID)
    // Qt defines Q_OS_LINUX on Android as well, so without the exclusion an Android build would
    // report both flags as true.
    const bool isLinux = true;
#else
    const bool isLinux = false;
#endif
#if defined(Q_OS_MACOS)
    const bool isMacOS = true;
#else
    const bool isMacOS = false;
#endif
#if defined(Q_OS_IOS)
    const bool isIOS = true;
#else
    const bool isIOS = false;
#endif
    return Json{{"isWindows", isWindows}, {"isLinux", isLinux},     {"isMacOS", isMacOS},
                {"isIOS", isIOS},         {"isAndroid", isAndroid}, {"operatingSystem", platformName()}};
}

} // namespace

JoinCameraPermissionHandler::JoinCameraPermissionHandler(Deps deps)
    : m_deps(std::move(deps)), m_log(AppLogger::tag(QStringLiteral("JoinCameraPermission"))) {}

void JoinCameraPermissionHandler::startScanning() {
    m_log->d(QStringLiteral("startScanning: platform check"), joinCameraPlatformFlags());
    m_deps.emit(JoinProjectScanningUnavailable{});
}

QCoro::Task<void> JoinCameraPermissionHandler::recheckPermission(bool scanning) {
    // Copies: this handler may be gone when the check answers.
    const std::shared_ptr<CheckPermissionStatus> check = m_deps.checkPermissionStatus;
    const Emit emit = m_deps.emit;
    auto task = check->call();
    const AppPermissionStatus status = co_await std::move(task);
    // A permanent refusal is emitted whatever the scanning flag says; the other outcomes depend on
    // it.
    if (isPermanentRefusal(status)) {
        emit(JoinProjectCameraPermissionPermanentlyDenied{});
    } else if (status == AppPermissionStatus::denied) {
        // A plain denial only replaces a scan in progress; otherwise the current state stays.
        if (scanning) {
            emit(JoinProjectCameraPermissionDenied{});
        }
    } else if (!scanning) {
        // A status that is no refusal brings scanning back, unless it is already the state.
        emit(JoinProjectScanning{});
    }
}

QCoro::Task<bool> JoinCameraPermissionHandler::navigateToAppSettings() {
    const std::shared_ptr<OpenAppSettings> open = m_deps.openAppSettings;
    const std::shared_ptr<TaggedLogger> log = m_log;
    auto task = open->call();
    const bool opened = co_await std::move(task);
    if (!opened) {
        log->w(QStringLiteral("Could not open the system settings"));
    }
    co_return opened;
}

} // namespace tovrin
