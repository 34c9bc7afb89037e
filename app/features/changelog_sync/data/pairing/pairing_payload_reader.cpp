/*
 * Turns the loosely typed fields of one JSON payload into optional Qt values. Every getter starts
 * from the same lookup, which gives a null pointer for a payload that is no object, so such a
 * payload reads as if all its fields were absent. Wrong kinds are collected rather than thrown, so
 * a caller reads all its fields first and then asks once for the fault. The payload is held by
 * reference and must outlive the reader.
 */
#include "features/changelog_sync/data/pairing/pairing_payload_reader.h"

#include "core/util/date_time.h"
#include "core/util/json.h"

#include <cmath>
#include <limits>

namespace tovrin {

const Json* PairingPayloadReader::field(const char* key) const {
    if (!m_payload.is_object()) {
        return nullptr;
    }
    const auto found = m_payload.find(key);
    if (found == m_payload.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

void PairingPayloadReader::fault(const char* key) {
    // The first fault stays: after a bad device_id, a bad ts no longer changes the name reported.
    if (!m_faultyField) {
        m_faultyField = QString::fromLatin1(key);
    }
}

std::optional<QString> PairingPayloadReader::text(const char* key) {
    const Json* value = field(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        fault(key);
        return std::nullopt;
    }
    QString result = value->get<QString>();
    if (result.size() > kMaxTextLength) {
        fault(key);
        return std::nullopt;
    }
    return result;
}

std::optional<qint64> PairingPayloadReader::integer(const char* key) {
    const Json* value = field(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        // Unsigned values count as integers too; without this test 9223372036854775808 would turn
        // negative in the conversion below.
        if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) {
            fault(key);
            return std::nullopt;
        }
        return value->get<qint64>();
    }
    if (value->is_number_float()) {
        const double number = std::trunc(value->get<double>());
        // 2^63 is exactly representable; anything at or beyond it (or NaN) fits no integer.
        if (!(number > -9223372036854775808.0 && number < 9223372036854775808.0)) {
            fault(key);
            return std::nullopt;
        }
        return static_cast<qint64>(number);
    }
    fault(key);
    return std::nullopt;
}

std::optional<bool> PairingPayloadReader::boolean(const char* key) {
    const Json* value = field(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_boolean()) {
        fault(key);
        return std::nullopt;
    }
    return value->get<bool>();
}

Json PairingPayloadReader::localTimeForLog(qint64 epochMs) {
    // About ±100,000 years: far inside what a microsecond count holds.
    constexpr qint64 kLimit = 3'000'000'000'000'000;
    // At the limit, 3e15 ms are 3e18 µs, below the roughly 9.2e18 of a signed 64-bit count.
    if (epochMs < -kLimit || epochMs > kLimit) {
        return Json(epochMs);
    }
    return Json(DateTime::fromMillisecondsSinceEpoch(epochMs).toLocal().toIso8601String());
}

bool PairingPayloadReader::isTrue(const char* key) const {
    const Json* value = field(key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

} // namespace tovrin
