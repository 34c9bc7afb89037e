#pragma once

#include "core/domain/services/feature_flags/feature.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

class FeatureFlagService {
public:
    virtual ~FeatureFlagService() = default;
    virtual bool isEnabled(Feature feature) const = 0;
    // Completes once the value is stored.
    virtual QCoro::Task<void> setEnabled(Feature feature, bool enabled) = 0;
};

} // namespace tovrin
