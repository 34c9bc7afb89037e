#pragma once

#include "core/util/json_fwd.h"

#include <QString>

#include <optional>

namespace tovrin {

// Reads the fields of a pairing or pin frame's payload as a peer sent them. A field that is absent or
// null reads as none; a field of another kind (or a text longer than any id, or a number no integer
// holds) is remembered as the frame's fault, so the handler logs the frame and drops it instead of
// failing.
class PairingPayloadReader {
public:
    // Device, project and request ids, reasons and keys are all far shorter than this.
    static constexpr qsizetype kMaxTextLength = 512;

    explicit PairingPayloadReader(const Json& payload) : m_payload(payload) {}

    std::optional<QString> text(const char* key);
    // Any number, truncated towards zero.
    std::optional<qint64> integer(const char* key);
    std::optional<bool> boolean(const char* key);
    // Whether the field is exactly the boolean true; anything else is false and no fault.
    bool isTrue(const char* key) const;

    // A peer's epoch milliseconds as local ISO-8601 text for a log line; a time no calendar holds stays a
    // number.
    static Json localTimeForLog(qint64 epochMs);

    // The first field that had the wrong kind, if any.
    const std::optional<QString>& faultyField() const { return m_faultyField; }

private:
    const Json* field(const char* key) const;
    void fault(const char* key);

    const Json& m_payload;
    std::optional<QString> m_faultyField;
};

} // namespace tovrin
