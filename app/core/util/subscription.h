#pragma once

#include "core/util/cancel_handle.h"

namespace tovrin {

// A listener's hold on a stream. Destroying it (or cancel) stops delivery at once, including events
// already queued for it.
class Subscription final : public CancelHandle {
public:
    using CancelHandle::CancelHandle;
};

} // namespace tovrin
