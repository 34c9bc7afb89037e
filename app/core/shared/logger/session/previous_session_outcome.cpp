/*
 * Turns what is known about the previous run into a JSON object for the log; the reason is always
 * there, and absent values leave out their key instead of writing null.
 */
#include "core/shared/logger/session/previous_session_outcome.h"

#include "core/shared/logger/session/log_session_context.h"
#include "core/util/json.h"

namespace tovrin {

Json PreviousSessionOutcome::toMap() const {
    Json map = Json::object();
    map["reason"] = sessionEndReasonText(reason);
    if (previousSessionId) {
        map["previousSessionId"] = *previousSessionId;
    }
    if (previousLastSeenAt) {
        map["previousLastSeenAt"] = sessionTimeText(*previousLastSeenAt);
    }
    if (detail) {
        map["detail"] = *detail;
    }
    // A known but empty list still writes an empty array, so "no breadcrumbs kept" differs from
    // "not known".
    if (breadcrumbs) {
        Json lines = Json::array();
        for (const QString& line : *breadcrumbs) {
            lines.push_back(line);
        }
        map["breadcrumbs"] = std::move(lines);
    }
    if (journal) {
        map["journal"] = *journal;
    }
    return map;
}

} // namespace tovrin
