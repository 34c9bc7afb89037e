#pragma once

#include <QString>

#include <array>

namespace tovrin {

// Why an owner refused a join or a resume; the code travels in the "reason" of "join_rejected".
class JoinRejectionReason {
public:
    enum Value {
        accessDenied,
        invalidCode,
        expired,
        schemaMismatch,
        projectNotFound,
        ownerRejected,
        busy,
        unknown,
    };

    constexpr JoinRejectionReason(Value value) : m_value(value) {} // NOLINT(google-explicit-constructor)

    static const std::array<JoinRejectionReason, 8>& all();
    // The first reason whose code equals `code` exactly (codes are case-sensitive); unknown otherwise.
    static JoinRejectionReason fromCode(const QString& code);

    constexpr Value value() const { return m_value; }
    QString code() const;

    constexpr bool operator==(const JoinRejectionReason&) const = default;

private:
    Value m_value;
};

} // namespace tovrin
