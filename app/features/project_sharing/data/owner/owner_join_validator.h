#pragma once

#include "core/util/wall_clock.h"
#include "features/project_sharing/domain/entities/join_rejection_reason.h"
#include "features/project_sharing/domain/entities/sharing_payloads.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

class OwnerSyncSession;

// The outcome of checking a "join_request".
struct JoinValidationResult {
    std::optional<JoinRejectionReason> rejection;
    std::optional<QString> deviceId;
    std::optional<QString> deviceName;

    static JoinValidationResult accepted(std::optional<QString> deviceId, std::optional<QString> deviceName) {
        return JoinValidationResult{std::nullopt, std::move(deviceId), std::move(deviceName)};
    }
    static JoinValidationResult rejected(JoinRejectionReason reason) {
        return JoinValidationResult{reason, std::nullopt, std::nullopt};
    }
    bool isAccepted() const { return !rejection.has_value(); }
};

// The checks of a join or a resume against the current offer, in their fixed order.
class OwnerJoinValidator {
public:
    OwnerJoinValidator(std::shared_ptr<OwnerSyncSession> session, std::shared_ptr<WallClock> clock);

    // Retired code → expired; no offer → project not found; missing or other code → invalid code; offer
    // out of time → expired; schema other than 1 → schema mismatch. The request's project id is not read.
    JoinValidationResult validate(const JoinRequestPayload& request) const;
    // Another device than the admitted joiner (or none admitted) → access denied; a code other than the
    // offer's → invalid code; else none.
    std::optional<JoinRejectionReason> validateResume(const ResumeRequestPayload& request) const;

    // How codes are compared: as typed codes are, upper case without spaces.
    static QString normalizedCode(const QString& code);

private:
    std::shared_ptr<OwnerSyncSession> m_session;
    std::shared_ptr<WallClock> m_clock;
};

} // namespace tovrin
