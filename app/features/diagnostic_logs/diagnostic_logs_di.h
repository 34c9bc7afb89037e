#pragma once

namespace tovrin {

class ServiceLocator;

// The diagnostic-log use cases and the log file parser.
class DiagnosticLogsDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
