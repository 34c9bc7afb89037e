#pragma once

#include "core/error/handling/failures.h"
#include "features/project_sharing/domain/entities/invite_code.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace tovrin {

// The one-time access codes this device issues as an owner, and the check of a code a joiner types.
class InviteRepository {
public:
    virtual ~InviteRepository() = default;

    // A fresh code for the project, replacing the project's earlier one.
    virtual QCoro::Task<FailureOr<InviteCode>> generateInviteCode(QString projectId, QString projectName,
                                                                  std::chrono::seconds validity) = 0;
    virtual QCoro::Task<FailureOr<Unit>> invalidateCode(QString code) = 0;
    virtual QCoro::Task<FailureOr<Unit>> markCodeAsConsumed(QString code) = 0;
    virtual QCoro::Task<FailureOr<InviteCode>> validateInviteCode(QString code) = 0;
};

} // namespace tovrin
