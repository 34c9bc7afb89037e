#pragma once

#include "core/shared/logger/session/session_end_reason.h"
#include "core/util/date_time.h"
#include "core/util/json_fwd.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// What the start-up learned about the run before this one.
struct PreviousSessionOutcome {
    SessionEndReason reason = SessionEndReason::osKill;
    std::optional<QString> previousSessionId;
    std::optional<DateTime> previousLastSeenAt;
    std::optional<QString> detail; // the host's crash record, one line
    // The last breadcrumbs the host kept at the crash, oldest first.
    std::optional<QStringList> breadcrumbs;
    // "unreadable" when the host could not read the system journal for the previous run.
    std::optional<QString> journal;

    // "reason", then "previousSessionId", "previousLastSeenAt", "detail", "breadcrumbs" and "journal", each
    // only when known.
    Json toMap() const;

    bool operator==(const PreviousSessionOutcome&) const = default;
};

} // namespace tovrin
