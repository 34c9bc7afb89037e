/*
 * Picks a toast heading by exact, case-sensitive comparison of the reason, so
 * "queued_request_in_progress" gives "pairRequestRejectedBusy", while an empty or unknown reason
 * falls through to "pairRequestRejectedByPeer".
 */
#include "features/synced_devices/domain/entities/synced_devices_notification.h"

namespace tovrin {

QString pairRejectedTitleKey(const QString& reason) {
    return reason == QLatin1String(kPairDeclineSyncInProgress) ? QStringLiteral("pairRequestRejectedSyncInProgress")
           : reason == QLatin1String(kPairDeclineQueued)       ? QStringLiteral("pairRequestRejectedBusy")
           : reason == QLatin1String(kPairLocalPinFailed)      ? QStringLiteral("pairRequestLocalPinFailed")
                                                               : QStringLiteral("pairRequestRejectedByPeer");
}

} // namespace tovrin
