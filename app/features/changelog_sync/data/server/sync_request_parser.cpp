/*
 * Turns the JSON payload of a peer's "sync_request" into a ParsedSyncRequest, or logs a warning
 * and returns nothing. Each key is read through a small typed helper: absent and null mean the
 * same, a value of the wrong kind or size throws MalformedSyncRequest, and parse() catches it, so
 * one bad field ends the whole request. The project list and sync time come first because a
 * request without them is refused; the schema version follows, then the optional fields. Nothing
 * is kept between calls except a compiled pattern.
 */
#include "features/changelog_sync/data/server/sync_request_parser.h"

#include "core/shared/logger/categorized_logger.h"
#include "core/shared/validation/peer_bounds.h"
#include "core/util/json.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace tovrin {
namespace {

// Why a request was refused; the parse stops at the first one.
struct MalformedSyncRequest {
    // Names the key and the rule it broke, without the peer's value. It goes to the log in parse()
    // and is not returned to the caller.
    QString problem;
};

// Folds a missing key and an explicit null into nullptr, so callers need one test for "not given".
// The pointer leads into the payload and holds only while that object lives unchanged.
const Json* requestField(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    return it == payload.end() || it->is_null() ? nullptr : &*it;
}

// Saturates at the ends of qint64 instead of wrapping, and drops fractions toward zero: 3.9 gives
// 3, -3.9 gives -3. The value must already be known to be a number.
qint64 truncatedNumber(const Json& value) {
    // Must come before the integer test, which is also true for unsigned values: 2^63 read
    // straight as qint64 would turn negative, while here it becomes the maximum.
    if (value.is_number_unsigned()) {
        const auto raw = value.get<quint64>();
        return raw > static_cast<quint64>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                              : static_cast<qint64>(raw);
    }
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    // Clamped before the cast: a real beyond the range would be undefined behaviour.
    const double real = std::trunc(value.get<double>());
    // The limit lies a little inside the real one (2^63 is about 9.223e18), so reals from 9.2e18
    // up become the maximum even where they would still have fitted.
    if (real >= 9.2e18) {
        return std::numeric_limits<qint64>::max();
    }
    if (real <= -9.2e18) {
        return std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(real);
}

// Narrows without wrapping: 3000000000 becomes 2147483647, which still compares as a very new
// version rather than a negative one.
int clampedVersion(qint64 value) {
    return static_cast<int>(
        std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Checks length only, counted in QString's UTF-16 units: exactly kMaxIdLength passes, and so does
// an empty text.
void requireId(const QString& value, const char* key) {
    if (value.size() > peer_bounds::kMaxIdLength) {
        throw MalformedSyncRequest{
            QStringLiteral("%1: longer than %2 characters").arg(QLatin1String(key)).arg(peer_bounds::kMaxIdLength)};
    }
}

// An empty text comes back as a present, empty value, not as nullopt; only a missing or null key
// gives nullopt.
std::optional<QString> requestText(const Json& payload, const char* key) {
    const Json* value = requestField(payload, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw MalformedSyncRequest{QStringLiteral("%1: not a text").arg(QLatin1String(key))};
    }
    QString text = value->get<QString>();
    requireId(text, key);
    return text;
}

// A missing key gives an empty list, the same as an empty array. Order and duplicates are kept,
// and one bad entry refuses the request instead of being skipped.
QStringList requestIdList(const Json& payload, const char* key) {
    const Json* value = requestField(payload, key);
    if (value == nullptr) {
        return {};
    }
    if (!value->is_array()) {
        throw MalformedSyncRequest{QStringLiteral("%1: not a list").arg(QLatin1String(key))};
    }
    // Checked before the reserve and the copying, so an oversized list costs no memory here.
    if (static_cast<qsizetype>(value->size()) > SyncRequestParser::kMaxEntries) {
        throw MalformedSyncRequest{
            QStringLiteral("%1: more than %2 entries").arg(QLatin1String(key)).arg(SyncRequestParser::kMaxEntries)};
    }
    QStringList ids;
    ids.reserve(static_cast<qsizetype>(value->size()));
    for (const Json& element : *value) {
        if (!element.is_string()) {
            throw MalformedSyncRequest{QStringLiteral("%1: an entry is not a text").arg(QLatin1String(key))};
        }
        ids << element.get<QString>();
        requireId(ids.back(), key);
    }
    return ids;
}

// Stricter than requestNumber: 5 passes, but 5.0 is a real in JSON and refuses the request.
// Negative values pass.
std::optional<qint64> requestInteger(const Json& payload, const char* key) {
    const Json* value = requestField(payload, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_number_integer()) {
        throw MalformedSyncRequest{QStringLiteral("%1: not an integer").arg(QLatin1String(key))};
    }
    return truncatedNumber(*value);
}

// Takes reals as well as integers, so 5.7 is read as 5.
std::optional<qint64> requestNumber(const Json& payload, const char* key) {
    const Json* value = requestField(payload, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_number()) {
        throw MalformedSyncRequest{QStringLiteral("%1: not a number").arg(QLatin1String(key))};
    }
    return truncatedNumber(*value);
}

// Entries with a number stay (truncated); anything else is dropped. Nothing kept, or no map: no clock.
std::optional<SyncVclock> requestVclock(const Json& payload) {
    const Json* value = requestField(payload, "vclock");
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;
    }
    if (static_cast<qsizetype>(value->size()) > SyncRequestParser::kMaxEntries) {
        throw MalformedSyncRequest{QStringLiteral("vclock: more than %1 entries").arg(SyncRequestParser::kMaxEntries)};
    }
    SyncVclock clock;
    for (auto it = value->begin(); it != value->end(); ++it) {
        const QString origin = QString::fromStdString(it.key());
        // Runs before the value is looked at, so an overlong key refuses the request even when its
        // entry would have been dropped.
        requireId(origin, "vclock");
        if (it.value().is_number()) {
            clock[origin] = truncatedNumber(it.value());
        }
    }
    // {"a": 2.9, "b": "x"} yields a clock with a = 2; {"b": "x"} alone ends here, as if no clock
    // had been sent.
    if (clock.empty()) {
        return std::nullopt;
    }
    return clock;
}

// Never refuses the request: 3 and "3" give 3, 2.7 gives 2, a missing or null value gives 1, and
// "2.0", true or a list give 0.
int coerceSchemaVersion(const QString& clientId, const Json& payload, CategorizedLogger& log) {
    const Json* value = requestField(payload, "schema_version");
    if (value == nullptr) {
        log.w(QStringLiteral("sync_request missing schema_version, treating as legacy peer"),
              Json{{"clientId", clientId}, {"requestedSchemaVersion", nullptr}, {"negotiatedSchemaVersion", 1}});
        return 1;
    }
    // Must precede the is_number test, which integers also satisfy; otherwise a well-formed
    // version would be logged as coerced.
    if (value->is_number_integer()) {
        return clampedVersion(truncatedNumber(*value));
    }
    if (value->is_number()) {
        const int version = clampedVersion(truncatedNumber(*value));
        log.w(QStringLiteral("sync_request schema_version is non-int number, coercing to int"),
              Json{{"clientId", clientId}, {"requestedSchemaVersion", *value}, {"negotiatedSchemaVersion", version}});
        return version;
    }
    if (value->is_string()) {
        const QString text = value->get<QString>();
        bool ok = false;
        // Accepts whole decimal numbers only. Text beyond the qint64 range clears ok and ends as
        // 0, unlike an oversized JSON number, which is clamped.
        const qint64 parsed = text.toLongLong(&ok, 10);
        if (ok) {
            const int version = clampedVersion(parsed);
            log.w(QStringLiteral("sync_request schema_version is a string, coercing to int"),
                  Json{{"clientId", clientId}, {"requestedSchemaVersion", text}, {"negotiatedSchemaVersion", version}});
            return version;
        }
    }
    // The value as text, cut short: a peer's value ends up in the log.
    log.w(QStringLiteral("sync_request schema_version is invalid, marking as unsupported"),
          Json{{"clientId", clientId},
               {"requestedSchemaVersion", QString::fromStdString(value->dump()).left(peer_bounds::kMaxIdLength)}});
    return 0;
}

// Only logs. The request keeps the version the peer sent, even below the minimum or above the
// maximum, so whoever uses the parsed result must compare or lower it. A version from
// kSchemaVersion up to the maximum logs nothing.
void logNegotiation(const QString& clientId, int version, CategorizedLogger& log) {
    if (version < WsChangelogMessage::kMinSupportedSchemaVersion) {
        log.w(QStringLiteral("Sync rejected due to unsupported schema version"),
              Json{{"clientId", clientId},
                   {"requestedSchemaVersion", version},
                   {"minSupportedSchemaVersion", WsChangelogMessage::kMinSupportedSchemaVersion},
                   {"maxSupportedSchemaVersion", WsChangelogMessage::kMaxSupportedSchemaVersion}});
    } else if (version > WsChangelogMessage::kMaxSupportedSchemaVersion) {
        log.i(QStringLiteral("Schema version negotiated down"),
              Json{{"clientId", clientId},
                   {"requestedSchemaVersion", version},
                   {"negotiatedSchemaVersion", WsChangelogMessage::kMaxSupportedSchemaVersion},
                   {"maxSupportedSchemaVersion", WsChangelogMessage::kMaxSupportedSchemaVersion}});
    } else if (version < WsChangelogMessage::kSchemaVersion) {
        log.i(QStringLiteral("Mixed-version sync request accepted"),
              Json{{"clientId", clientId}, {"requestedSchemaVersion", version}, {"negotiatedSchemaVersion", version}});
    }
}

} // namespace

std::optional<ParsedSyncRequest> SyncRequestParser::parse(const QString& clientId, const Json* payload,
                                                          CategorizedLogger& log) {
    if (payload == nullptr || !payload->is_object()) {
        log.w(QStringLiteral("Received sync_request with no payload from %1").arg(clientId), Json::object());
        return std::nullopt;
    }
    try {
        const QStringList projectIds = requestIdList(*payload, "project_ids");
        // Read without requestText because that would apply the id length limit to a time.
        const std::optional<QString> lastSyncedText = [&]() -> std::optional<QString> {
            const Json* value = requestField(*payload, "last_synced_at");
            if (value == nullptr) {
                return std::nullopt;
            }
            if (!value->is_string()) {
                throw MalformedSyncRequest{QStringLiteral("last_synced_at: not a text")};
            }
            return value->get<QString>();
        }();
        // Covers keys that are absent or null and an empty project list; values of the wrong kind
        // have already thrown.
        if (projectIds.isEmpty() || !lastSyncedText) {
            log.w(QStringLiteral("Invalid sync_request payload"),
                  Json{{"clientId", clientId},
                       {"hasProjectIds", !projectIds.isEmpty()},
                       {"hasLastSyncedAt", lastSyncedText.has_value()}});
            return std::nullopt;
        }
        const std::optional<DateTime> lastSyncedAt = DateTime::tryParse(*lastSyncedText);
        if (!lastSyncedAt) {
            throw MalformedSyncRequest{QStringLiteral("last_synced_at: not an ISO-8601 date-time")};
        }

        const int version = coerceSchemaVersion(clientId, *payload, log);
        logNegotiation(clientId, version, log);

        ParsedSyncRequest request;
        request.peerDeviceId = requestText(*payload, "device_id");
        if (request.peerDeviceId) {
            // Static, so the pattern is compiled once. A mismatch only warns: an id such as "abc"
            // is still stored.
            static const QRegularExpression kPattern(kDeviceIdPattern);
            if (!kPattern.match(*request.peerDeviceId).hasMatch()) {
                log.w(QStringLiteral("Peer device_id has unexpected format (still accepted)"),
                      Json{{"clientId", clientId},
                           {"peerDeviceId", *request.peerDeviceId},
                           {"expectedPattern", kDeviceIdPattern}});
            }
        }
        request.lastAppliedHash = requestText(*payload, "last_applied_hash");
        request.lastSyncedAt = *lastSyncedAt;
        request.peerChangelogCount = requestInteger(*payload, "changelog_count");
        request.peerLogicalActionCount = requestNumber(*payload, "logical_action_count");
        request.peerPinnedDeviceId = requestText(*payload, "pinned_device_id");
        request.peerSchemaVersion = version;
        request.peerSessionId = requestText(*payload, "session_id");
        request.peerVclock = requestVclock(*payload);
        // The check above guarantees a first entry. Further project ids had to be valid but are
        // not used: ["p1", "p2"] syncs p1.
        request.projectId = projectIds.front();
        request.requestedAttachmentIds = requestIdList(*payload, "missing_attachment_ids");
        request.requestedImageIds = requestIdList(*payload, "missing_image_ids");
        const Json* backfill = requestField(*payload, "vclock_backfill");
        // Only a JSON true turns this on; 1 or "true" count as false. The kind is tested first
        // because get<bool> throws on other kinds.
        request.vclockBackfill = backfill != nullptr && backfill->is_boolean() && backfill->get<bool>();
        return request;
    } catch (const MalformedSyncRequest& malformed) {
        // MalformedSyncRequest does not derive from std::exception, so it needs this handler of
        // its own.
        log.w(QStringLiteral("Refused malformed sync_request"),
              Json{{"clientId", clientId}, {"problem", malformed.problem}});
        return std::nullopt;
    } catch (const std::exception& error) {
        // Catches what the JSON library or other calls throw, so these too end as a refusal and
        // not in the caller.
        log.w(QStringLiteral("Refused malformed sync_request"),
              Json{{"clientId", clientId}, {"problem", QString::fromUtf8(error.what())}});
        return std::nullopt;
    }
}

} // namespace tovrin
