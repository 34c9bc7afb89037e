#pragma once

#include "core/util/json.h"

#include <QString>

class QLocalSocket;

namespace tovrin {

class ServiceLocator;

// The test control channel's commands that drive the screens themselves: the scripted desktop's image
// picks and captured shares, opening the share dialog as the project list's Share does (its "Scan QR
// code" is a button: "click" presses it), and what the widgets on screen show. The commands and their
// answers are listed in tests/support/app_process.h.
class TestControlScreens {
public:
    // Object names one "widgets" command may ask about.
    static constexpr qsizetype kMaxObjectNames = 64;

    // Handles "queueImagePick", "captureSharedFiles", "sharedFiles", "openShareDialog" and "widgets"; false
    // for any other command (left to the caller).
    static bool handle(ServiceLocator& registry, QLocalSocket* socket, const QString& name, const Json& command);
};

} // namespace tovrin
