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
    return map;
}

} // namespace tovrin
