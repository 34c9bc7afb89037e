/*
 * Runs a cancel call on a timer or a subscription and turns an exception from it into a debug log
 * entry instead of passing it on. Both public methods go through one helper on the handles' common
 * base and differ only in the message they log.
 */
#include "features/changelog_sync/presentation/state/sync_cancel_guard.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/stack_trace.h"
#include "core/util/subscription.h"
#include "core/util/uncaught_error.h"

#include <exception>

namespace tovrin {

namespace {

void syncCancelGuardRun(CancelHandle& handle, const QString& message, const QString& field,
                        const QString& owner) noexcept {
    std::exception_ptr failure;
    try {
        handle.cancel();
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached with a failure only when cancel() threw; a normal cancel logs nothing. The helper
    // and its callers are noexcept, so an exception that got past the catch above would end the
    // program.
    if (failure) {
        AppLogger::sync()->d(message, Json{{"owner", owner},
                                           {"field", field},
                                           {"error", describeException(failure)},
                                           {"stackTrace", currentStackTrace()}});
    }
}

} // namespace

void SyncCancelGuard::cancelTimer(Timer& timer, const QString& field, const QString& owner) noexcept {
    syncCancelGuardRun(timer, QStringLiteral("Ignoring timer cancel failure"), field, owner);
}

void SyncCancelGuard::cancelSubscription(Subscription& subscription, const QString& field,
                                         const QString& owner) noexcept {
    syncCancelGuardRun(subscription, QStringLiteral("Ignoring subscription cancel failure"), field, owner);
}

} // namespace tovrin
