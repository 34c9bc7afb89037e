/*
 * Maps each join rejection reason to its wire code and back. The switch in code() is the one table
 * of strings; fromCode() searches it through all(), so a reason left out of that array could still
 * be sent but would be read back as unknown.
 */
#include "features/project_sharing/domain/entities/join_rejection_reason.h"

namespace tovrin {

const std::array<JoinRejectionReason, 8>& JoinRejectionReason::all() {
    static const std::array<JoinRejectionReason, 8> kAll = {
        accessDenied, invalidCode, expired, schemaMismatch, projectNotFound, ownerRejected, busy, unknown,
    };
    return kAll;
}

QString JoinRejectionReason::code() const {
    switch (m_value) {
    case accessDenied:
        return QStringLiteral("access_denied");
    case invalidCode:
        return QStringLiteral("invalid_code");
    case expired:
        return QStringLiteral("expired");
    case schemaMismatch:
        return QStringLiteral("schema_mismatch");
    case projectNotFound:
        return QStringLiteral("project_not_found");
    case ownerRejected:
        return QStringLiteral("owner_rejected");
    case busy:
        return QStringLiteral("busy");
    case unknown:
        return QStringLiteral("unknown");
    }
    // Reached only when m_value holds a number outside the enum, since the switch has a case for
    // each enumerator.
    return QStringLiteral("unknown");
}

JoinRejectionReason JoinRejectionReason::fromCode(const QString& code) {
    for (const JoinRejectionReason reason : all()) {
        if (reason.code() == code) {
            return reason;
        }
    }
    return unknown;
}

} // namespace tovrin
