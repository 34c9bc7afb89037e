/*
 * Writes the session description in two forms, a JSON map and a block of text for people. Both
 * take the start time through sessionTimeText and the device id through logPseudonym with the same
 * prefix, so the two forms of one session can be matched with each other.
 */
#include "core/shared/logger/session/log_session_context.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

QString sessionTimeText(const DateTime& time) {
    // Converting first means that a UTC time and a local time for the same instant give the same
    // text.
    return time.toLocal().toIso8601String();
}

Json LogSessionContext::toMap() const {
    Json map = Json::object();
    map["sessionId"] = sessionId;
    map["startedAt"] = sessionTimeText(startedAt);
    map["appName"] = appName;
    map["appVersion"] = appVersion;
    map["buildNumber"] = buildNumber;
    map["envFlavor"] = envFlavor;
    map["platform"] = platform;
    map["osVersion"] = osVersion;
    map["deviceModel"] = deviceModel;
    // The raw device id must not be written here or in the report; only its pseudonym goes into
    // logs and exports.
    map["deviceId"] = logPseudonym(deviceId, QStringLiteral("dev"));
    map["locale"] = locale;
    map["timezone"] = timezone;
    return map;
}

QString LogSessionContext::toReportString() const {
    QString text;
    // Labels are padded to 13 characters so that the colons line up; a new label needs the same
    // width.
    text += QStringLiteral("==== Session Info ====\n");
    text += QStringLiteral("Session ID   : ") + sessionId + QLatin1Char('\n');
    text += QStringLiteral("Started At   : ") + sessionTimeText(startedAt) + QLatin1Char('\n');
    // Name "Demo", version "1.2.0" and build number "45" give "Demo 1.2.0 (45)".
    text += QStringLiteral("App          : ") + appName + QLatin1Char(' ') + appVersion + QStringLiteral(" (") +
            buildNumber + QStringLiteral(")\n");
    text += QStringLiteral("Environment  : ") + envFlavor + QLatin1Char('\n');
    text += QStringLiteral("Platform     : ") + platform + QLatin1Char(' ') + osVersion + QLatin1Char('\n');
    text += QStringLiteral("Device       : ") + deviceModel + QStringLiteral(" [") +
            logPseudonym(deviceId, QStringLiteral("dev")) + QStringLiteral("]\n");
    text += QStringLiteral("Locale       : ") + locale + QLatin1Char('\n');
    text += QStringLiteral("Timezone     : ") + timezone + QLatin1Char('\n');
    text += QStringLiteral("======================\n");
    return text;
}

} // namespace tovrin
