#pragma once

#include "features/changelog_sync/domain/entities/sync_error_code.h"

#include <QString>

#include <optional>

namespace tovrin {

// Why a run failed, as the screens are told.
enum class SyncFailureCode {
    accessDenied,
    eligibilityTimeout,
    networkError,
    notPaired,
    peerOffline,
    noSharedProject,
    unknown
};

// How the sync screens classify a failure.
enum class SyncFailureReason { notPaired, peerOffline, noSharedProject, eligibilityTimeout, networkError, unknown };

// The failure code a failed run carries for an error code; nothing for the codes the screens do not
// tell apart.
std::optional<SyncFailureCode> syncFailureCodeFor(SyncErrorCode code);

// "accessDenied", "networkError", …: the name metrics and logs use.
QString syncFailureCodeName(SyncFailureCode code);

} // namespace tovrin
