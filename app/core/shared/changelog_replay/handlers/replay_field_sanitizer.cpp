/*
 * Replaces or shortens incoming text that a column would refuse, and logs what was changed. Each
 * method returns a good value untouched and without a log line. Otherwise it logs first and then
 * returns the repaired text, so the caller gets no other sign of the repair.
 */
#include "core/shared/changelog_replay/handlers/replay_field_sanitizer.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

// Null and empty text look alike in the log, while blanks are logged as they came.
QString originalText(const QString& value) {
    return value.isEmpty() ? QStringLiteral("<empty>") : value;
}

} // namespace

QString ReplayFieldSanitizer::id(const std::optional<QString>& value, const QString& field, const QString& objectId) {
    const QString text = value.value_or(QString());
    if (text.size() >= kIdLength) {
        return text;
    }
    // The prefix takes 10 of the 26 characters, leaving 16 for the object id: a 26-character id
    // loses its last 10, and "abc" is followed by 13 underscores. The final true makes
    // leftJustified cut longer text as well as pad shorter text.
    const QString placeholder =
        (QStringLiteral("__MISSING_") + objectId).leftJustified(kIdLength, QLatin1Char('_'), true);
    Json data = Json::object();
    data["field"] = field;
    data["objectId"] = objectId;
    data["original"] = originalText(text);
    data["placeholder"] = placeholder;
    AppLogger::sync()->w(QStringLiteral("Replay: sanitized missing ID field"), data);
    return placeholder;
}

QString ReplayFieldSanitizer::required(const std::optional<QString>& value, const QString& field,
                                       const QString& objectId, const QString& fallback) {
    const QString text = value.value_or(QString());
    // Trimming is only for the test; the value keeps its outer spaces when returned.
    if (!text.trimmed().isEmpty()) {
        return text;
    }
    Json data = Json::object();
    data["field"] = field;
    data["objectId"] = objectId;
    data["original"] = originalText(text);
    data["fallback"] = fallback;
    AppLogger::changelog()->w(QStringLiteral("Replay: sanitized empty required field"), data);
    return fallback;
}

QString ReplayFieldSanitizer::maxLength(const QString& value, const QString& field, qsizetype max,
                                        const QString& objectId) {
    if (value.size() <= max) {
        return value;
    }
    Json data = Json::object();
    data["field"] = field;
    data["objectId"] = objectId;
    data["original_length"] = static_cast<qint64>(value.size());
    data["max_length"] = static_cast<qint64>(max);
    AppLogger::changelog()->w(QStringLiteral("Replay: truncated oversized field"), data);
    return value.left(max);
}

QString ReplayFieldSanitizer::bounded(const std::optional<QString>& value, const QString& field, qsizetype max,
                                      const QString& objectId, const QString& fallback) {
    // The order matters: the fallback is also cut when it is longer than max.
    return maxLength(required(value, field, objectId, fallback), field, max, objectId);
}

} // namespace tovrin
