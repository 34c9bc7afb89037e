/*
 * Decides whether a joiner's request fits the offer the session holds at that moment, without
 * changing any state. Both checks compare codes only in normalized form, and the first test that
 * fails sets the answer, so the order of the tests decides which reason is returned.
 */
#include "features/project_sharing/data/owner/owner_join_validator.h"

#include "features/project_sharing/data/owner/owner_sync_session.h"
#include "features/project_sharing/data/repositories/invite_repository_impl.h"

namespace tovrin {

OwnerJoinValidator::OwnerJoinValidator(std::shared_ptr<OwnerSyncSession> session, std::shared_ptr<WallClock> clock)
    : m_session(std::move(session)), m_clock(std::move(clock)) {}

QString OwnerJoinValidator::normalizedCode(const QString& code) {
    return InviteRepositoryImpl::normalize(code);
}

JoinValidationResult OwnerJoinValidator::validate(const JoinRequestPayload& request) const {
    const QString code = normalizedCode(request.accessCode);
    const std::optional<QrPayload>& offer = m_session->qrPayload;
    const QString current = offer ? normalizedCode(offer->accessCode) : QString();
    // Tested ahead of the missing offer, so an old code is reported as expired even once no offer
    // is left. A retired code that equals the current one goes on to the normal checks.
    if (!code.isEmpty() && m_session->wasRetired(code) && code != current) {
        return JoinValidationResult::rejected(JoinRejectionReason::expired);
    }
    if (!offer) {
        return JoinValidationResult::rejected(JoinRejectionReason::projectNotFound);
    }
    // Without the empty test, a request with no code would match an offer whose own code is empty.
    if (code.isEmpty() || code != current) {
        return JoinValidationResult::rejected(JoinRejectionReason::invalidCode);
    }
    if (!offer->isValid(m_clock->now())) {
        return JoinValidationResult::rejected(JoinRejectionReason::expired);
    }
    if (request.schemaVersion != 1) {
        return JoinValidationResult::rejected(JoinRejectionReason::schemaMismatch);
    }
    return JoinValidationResult::accepted(
        request.deviceId.isEmpty() ? std::nullopt : std::optional<QString>(request.deviceId),
        request.deviceName.isEmpty() ? std::nullopt : std::optional<QString>(request.deviceName));
}

// Unlike validate, this does not look at the clock, so an offer that has run out still lets its
// joiner resume while the session holds it.
std::optional<JoinRejectionReason> OwnerJoinValidator::validateResume(const ResumeRequestPayload& request) const {
    if (request.deviceId.isEmpty() || !m_session->joinerDeviceId || request.deviceId != *m_session->joinerDeviceId) {
        return JoinRejectionReason::accessDenied;
    }
    const std::optional<QrPayload>& offer = m_session->qrPayload;
    if (!offer || normalizedCode(request.accessCode) != normalizedCode(offer->accessCode)) {
        return JoinRejectionReason::invalidCode;
    }
    return std::nullopt;
}

} // namespace tovrin
