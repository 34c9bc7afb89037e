/*
 * Turns a sync phase into its text form through a switch with one case per enumerator, each
 * returning a fixed string.
 */
#include "features/changelog_sync/domain/entities/sync_phase.h"

namespace tovrin {

QString syncPhaseToString(SyncPhase phase) {
    switch (phase) {
    case SyncPhase::idle:
        return QStringLiteral("SyncPhase.idle");
    case SyncPhase::connecting:
        return QStringLiteral("SyncPhase.connecting");
    case SyncPhase::negotiating:
        return QStringLiteral("SyncPhase.negotiating");
    case SyncPhase::transferring:
        return QStringLiteral("SyncPhase.transferring");
    case SyncPhase::fileTransferring:
        return QStringLiteral("SyncPhase.fileTransferring");
    case SyncPhase::applying:
        return QStringLiteral("SyncPhase.applying");
    case SyncPhase::completed:
        return QStringLiteral("SyncPhase.completed");
    case SyncPhase::failed:
        return QStringLiteral("SyncPhase.failed");
    }
    // Only a value outside the enumeration gets here, and it reads as idle. A phase added without
    // a case would be reported as idle too.
    return QStringLiteral("SyncPhase.idle");
}

} // namespace tovrin
