#pragma once

#include "core/shared/logger/session/session_end_reason.h"
#include "core/util/date_time.h"
#include "core/util/json_fwd.h"

#include <QString>

#include <optional>

namespace tovrin {

// What the start-up learned about the run before this one.
struct PreviousSessionOutcome {
    SessionEndReason reason = SessionEndReason::osKill;
    std::optional<QString> previousSessionId;
    std::optional<DateTime> previousLastSeenAt;
    std::optional<QString> detail; // the host's crash record, one line

    // "reason", then "previousSessionId", "previousLastSeenAt" and "detail", each only when known.
    Json toMap() const;

    bool operator==(const PreviousSessionOutcome&) const = default;
};

} // namespace tovrin
