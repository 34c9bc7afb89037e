#pragma once

namespace tovrin {

// Arms the periodic automatic sync. Lets pairing code start it without depending on the sync
// scheduler, which may be the inert one while sync is switched off.
class AutoTriggerControl {
public:
    virtual ~AutoTriggerControl() = default;

    virtual void start() = 0;
};

} // namespace tovrin
