#pragma once

#include "core/util/date_time.h"
#include "core/util/json_fwd.h"

#include <QString>

namespace tovrin {

// The description of one run of the application, collected once at start-up. Its map form opens every
// session file and export.
struct LogSessionContext {
    QString sessionId;                                                   // "sess-" + a log id
    DateTime startedAt = DateTime::fromMicrosecondsSinceEpoch(0, false); // local
    QString appName;
    QString appVersion;
    QString buildNumber;
    QString envFlavor;
    QString platform;
    QString osVersion;
    QString deviceModel;
    QString deviceId;
    QString locale;
    QString timezone;

    // sessionId, startedAt, appName, appVersion, buildNumber, envFlavor, platform, osVersion,
    // deviceModel, deviceId, locale, timezone; the device id through the log pseudonym.
    Json toMap() const;
    // The ten-line "==== Session Info ====" block, each line ended by a line feed.
    QString toReportString() const;

    bool operator==(const LogSessionContext&) const = default;
};

// A local date-time as the session texts write it: no zone designator, milliseconds, and three more
// digits only when the microseconds are not zero.
QString sessionTimeText(const DateTime& time);

} // namespace tovrin
