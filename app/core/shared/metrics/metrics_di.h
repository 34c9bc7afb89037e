#pragma once

namespace tovrin {

class ServiceLocator;

// The sync metrics recorder.
class MetricsDI {
public:
    static void registerServices(ServiceLocator& locator);
};

} // namespace tovrin
