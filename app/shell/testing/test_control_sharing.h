#pragma once

#include "core/util/json.h"

#include <QString>

class QLocalSocket;

namespace tovrin {

class ServiceLocator;

// The test control channel's project-sharing commands: they run the share dialog's and the join
// screen's state holders from the registry as those screens do, and read this device's pins. Each
// holder lives while its connection is open and ends with its last state; the commands and their
// answers are listed in tests/support/app_process.h.
class TestControlSharing {
public:
    // Holders of each kind a test may run at once; a further command is refused.
    static constexpr int kMaxSessions = 4;

    // Handles "share", "join" and "pins"; false for any other command (left to the caller).
    static bool handle(ServiceLocator& registry, QLocalSocket* socket, const QString& name, const Json& command);
};

} // namespace tovrin
