#pragma once

#include "core/util/date_time.h"

#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace tovrin {

class TaggedLogger;
class WallClock;

// The one harmless error of the UDP mDNS layer: a socket delivers a packet after its event stream was
// closed. It is counted and logged quietly instead of as an error; a burst of them (3 or more within
// 60 s) gets one warning per 300 s, because then the stack is churning.
class MdnsErrorGuard {
public:
    static constexpr const char* kTag = "MDNS_GUARD";
    static constexpr const char* kCloseAfterCloseMessage = "Cannot add event after closing";
    static constexpr std::chrono::seconds kWindow{60};
    static constexpr std::chrono::seconds kWarningQuiet{300};
    static constexpr int kBurstThreshold = 3;

    MdnsErrorGuard(std::shared_ptr<const WallClock> clock, std::shared_ptr<TaggedLogger> logger);

    // True when the error was the guarded kind and has been logged; the caller handles anything else.
    bool guard(const std::exception& error);

    qint64 suppressedTotal() const { return m_suppressedTotal; }

    // The guard whose counters live for the process. The registration installs one on the program's
    // wall clock; before that a guard on the system clock serves.
    static MdnsErrorGuard& process();
    static void installProcessGuard(std::shared_ptr<MdnsErrorGuard> guard);

private:
    std::shared_ptr<const WallClock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
    qint64 m_suppressedTotal = 0;
    std::optional<DateTime> m_windowStart;
    int m_burstCount = 0;
    std::optional<DateTime> m_lastBurstWarning;
};

// An invalid-state error (StateError) whose message holds "Cannot add event after closing".
bool isMdnsCloseAfterCloseStateError(const std::exception& error);
bool isMdnsCloseAfterCloseStateError(const std::exception_ptr& error);

// Through the process's guard.
bool guardMdnsError(const std::exception& error);
bool guardMdnsError(const std::exception_ptr& error);

} // namespace tovrin
