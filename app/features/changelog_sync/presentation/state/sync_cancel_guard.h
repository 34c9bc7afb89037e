#pragma once

#include <QString>

namespace tovrin {

class Subscription;
class Timer;

// Cancels a timer or a subscription the caller holds, if it holds one, and forgets it. A failure to cancel
// is logged at debug under the owner's class name and the field's name and otherwise ignored, so that
// tearing down a screen's sync status never stops halfway.
class SyncCancelGuard {
public:
    static void cancelTimer(Timer& timer, const QString& field, const QString& owner) noexcept;
    static void cancelSubscription(Subscription& subscription, const QString& field, const QString& owner) noexcept;
};

} // namespace tovrin
