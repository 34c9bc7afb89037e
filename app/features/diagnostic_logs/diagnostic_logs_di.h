#pragma once

#include "core/infrastructure/desktop/desktop_services.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class ServiceLocator;

// The diagnostic-log use cases, the log file parser (unless one is registered) and the state holders of
// the analytics and comparison screens.
class DiagnosticLogsDI {
public:
    static void registerServices(ServiceLocator& locator);

    // The open-file dialog of a log import: jsonl, log and txt files; none when cancelled.
    static QCoro::Task<std::optional<QString>> pickLogFile(std::shared_ptr<DesktopServices> desktop);
};

} // namespace tovrin
