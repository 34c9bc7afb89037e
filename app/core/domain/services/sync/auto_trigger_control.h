#pragma once

namespace tovrin {

// Arms, re-arms and stops the periodic automatic sync. Lets pairing code drive it without depending on
// the sync scheduler, which may be the inert one while sync is switched off.
class AutoTriggerControl {
public:
    virtual ~AutoTriggerControl() = default;

    // Arms the trigger unless auto-sync is switched off.
    virtual void start() = 0;
    // Drops the peer watch, every timer and the run bookkeeping.
    virtual void stop() = 0;
    // stop, then start: after a new pairing or when auto-sync is switched on.
    virtual void restart() = 0;
};

} // namespace tovrin
