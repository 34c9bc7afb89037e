#pragma once

#include "features/project_sharing/presentation/state/join_project_state.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

class CheckPermissionStatus;
class OpenAppSettings;
class RequestPermission;
class TaggedLogger;

// The camera side of the QR road. This build has no camera scanner: scanning always ends in
// JoinProjectScanningUnavailable, where the screen offers an image or typed details instead.
class JoinCameraPermissionHandler {
public:
    using Emit = std::function<void(JoinProjectState)>;

    struct Deps {
        std::shared_ptr<CheckPermissionStatus> checkPermissionStatus;
        std::shared_ptr<RequestPermission> requestPermission;
        std::shared_ptr<OpenAppSettings> openAppSettings;
        Emit emit;
    };

    explicit JoinCameraPermissionHandler(Deps deps);

    void startScanning();
    // After the app returns to the foreground: the camera permission decides between scanning and the
    // two refusal states. `scanning` is whether the state is JoinProjectScanning.
    QCoro::Task<void> recheckPermission(bool scanning);
    // Opens this application's page of the system settings; whether it opened.
    QCoro::Task<bool> navigateToAppSettings();

private:
    Deps m_deps;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
