/*
 * Keeps one vector-clock gap record per project and peer as JSON text in the preference store. A
 * write checks both ids, turns the record into text and hands it to one save, so a bad id raises
 * before the store is touched. A read builds the same key but answers none for bad ids, absent
 * text and text that does not decode, so callers of the getter see no format errors. The object
 * holds nothing but the store pointer, and each read decodes the text afresh.
 */
#include "features/synced_devices/data/vclock_gap_prefs.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/synced_devices/data/sync_state_prefs.h"

#include <cmath>
#include <limits>

namespace tovrin {

namespace {

// The quiet key builder, used for reads. Usable ids hold no ":", so two different pairs cannot
// give the same key: "p1" and "d2" give "vclock_gap:p1:d2".
std::optional<QString> vclockGapKey(const QString& projectId, const QString& peerId) {
    if (!sync_state::isUsableId(projectId) || !sync_state::isUsableId(peerId)) {
        return std::nullopt;
    }
    return QStringLiteral("vclock_gap:") + projectId + QLatin1Char(':') + peerId;
}

// The raising key builder, used for writes. The dereference relies on both checks having raised
// for every id that vclockGapKey would refuse.
QString requireVclockGapKey(const QString& projectId, const QString& peerId) {
    sync_state::requireUsableId(projectId, "project id");
    sync_state::requireUsableId(peerId, "peer id");
    return *vclockGapKey(projectId, peerId);
}

qint64 acknowledgedIndex(const Json& value) {
    if (value.is_number_integer()) {
        // Read as signed, an unsigned value above 9223372036854775807 would wrap to a negative
        // index, so it is refused before the conversion below.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            throw FormatException(QStringLiteral("an acknowledged index is out of range"));
        }
        return value.get<qint64>();
    }
    if (!value.is_number_float()) {
        throw FormatException(QStringLiteral("an acknowledged index is not a number"));
    }
    // A fraction is dropped (5.0 and 5.7 are 5).
    const double number = std::trunc(value.get<double>());
    // Converting a double outside the qint64 range is undefined in C++, so the limit sits a little
    // under 2^63 (about 9.22e18). Infinity and NaN pass through trunc unchanged and are stopped
    // here too.
    if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) {
        throw FormatException(QStringLiteral("an acknowledged index is out of range"));
    }
    return static_cast<qint64>(number);
}

} // namespace

VclockGapPrefs::VclockGapPrefs(std::shared_ptr<PreferenceStore> preferences) : m_preferences(std::move(preferences)) {}

QString VclockGapPrefs::encode(const VclockGapRecord& record) {
    Json acknowledged = Json::object();
    for (auto it = record.acknowledged.cbegin(); it != record.acknowledged.cend(); ++it) {
        acknowledged[it.key().toStdString()] = static_cast<std::int64_t>(it.value());
    }
    Json stored = Json::object();
    stored["acknowledged"] = std::move(acknowledged);
    stored["pendingBackfill"] = record.pendingBackfill;
    stored["recordedAt"] = record.recordedAt.toUtc().toIso8601String();
    return toJsonText(stored);
}

// Strict about "acknowledged" and "recordedAt", lenient about "pendingBackfill": absent or null
// leaves the record's default. Members it does not know are ignored, and a single bad index
// rejects the whole record.
VclockGapRecord VclockGapPrefs::decode(const QString& text) {
    const Json stored = parseJson(text);
    if (!stored.is_object()) {
        throw FormatException(QStringLiteral("not a JSON object"));
    }
    const auto acknowledged = stored.find("acknowledged");
    if (acknowledged == stored.end() || !acknowledged->is_object()) {
        throw FormatException(QStringLiteral("\"acknowledged\" is missing or not an object"));
    }
    VclockGapRecord record;
    for (const auto& [origin, index] : acknowledged->items()) {
        record.acknowledged.insert(QString::fromStdString(origin), acknowledgedIndex(index));
    }
    const auto pending = stored.find("pendingBackfill");
    if (pending != stored.end() && !pending->is_null()) {
        if (!pending->is_boolean()) {
            throw FormatException(QStringLiteral("\"pendingBackfill\" is not a boolean"));
        }
        record.pendingBackfill = pending->get<bool>();
    }
    const auto recordedAt = stored.find("recordedAt");
    if (recordedAt == stored.end() || !recordedAt->is_string()) {
        throw FormatException(QStringLiteral("\"recordedAt\" is missing or not a text"));
    }
    record.recordedAt = DateTime::parse(recordedAt->get<QString>());
    return record;
}

std::optional<VclockGapRecord> VclockGapPrefs::getVclockGap(const QString& projectId, const QString& peerId) const {
    const std::optional<QString> key = vclockGapKey(projectId, peerId);
    if (!key) {
        return std::nullopt;
    }
    const std::optional<QString> text = m_preferences->getString(*key);
    if (!text) {
        return std::nullopt;
    }
    // Only FormatException becomes none; any other exception still reaches the caller.
    try {
        return decode(*text);
    } catch (const FormatException& e) {
        AppLogger::tag(QStringLiteral("VclockGapPrefs"))
            ->w(QStringLiteral("Unreadable vclock gap record dropped"), Json{{"error", e.message()}});
        return std::nullopt;
    }
}

// The parameters are taken by value so that the coroutine owns them. A FormatException or
// PreferenceWriteException is held in the task and surfaces when it is awaited, so a caller that
// drops the task misses the failure.
QCoro::Task<void> VclockGapPrefs::setVclockGap(QString projectId, QString peerId, VclockGapRecord record) {
    const QString key = requireVclockGapKey(projectId, peerId);
    sync_state::save(*m_preferences, {PreferenceWrite::string(key, encode(record))});
    co_return;
}

QCoro::Task<void> VclockGapPrefs::clearVclockGap(QString projectId, QString peerId) {
    const QString key = requireVclockGapKey(projectId, peerId);
    sync_state::save(*m_preferences, {PreferenceWrite::removal(key)});
    co_return;
}

} // namespace tovrin
