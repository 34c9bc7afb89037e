#pragma once

#include "core/domain/entities/peer.h"
#include "core/presentation/state/cubit.h"
#include "core/util/date_time.h"
#include "features/changelog_sync/presentation/state/sync_state.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The sync status of the project open on screen: idle with its unsynced changes, a run in progress, a peer
// syncing against this device, a finished run, a failure, or a pending automatic retry. It is where the user
// starts a sync by hand (the sync-now button, the retry of the details screen), and it mirrors the syncs that
// start without the user, so the screen always shows what is going on.
//
// One holder per project screen, made by the registry on each resolve. A build with sync off gets the inert
// holder below under this same type.
class SyncCubit : public Cubit<SyncState> {
public:
    // Starts (or restarts) watching one project.
    virtual void watchChanges(const QString& projectId) = 0;
    // A user sync with one peer. Queued behind a run shown in progress; joins a run that holds the peer's lock.
    // Completes when the start attempt is over (for a started run: when it has let go of the peer's lock).
    virtual QCoro::Task<void> startSync(Peer peer, QString projectId) = 0;
    // The sync-now tap, with the discovered peers that announce the project.
    virtual QCoro::Task<void> handleUnsyncedChangesTap(QList<Peer> peers, QString projectId) = 0;
    // Runs the last sync again once the peer's address has been refreshed.
    virtual QCoro::Task<void> retryLastSync() = 0;
    // When the last sync of the watched project finished, as far as this holder knows.
    virtual std::optional<DateTime> lastSyncedAt() const = 0;
    // Stops every timer and subscription, then closes the holder. A second close does nothing.
    virtual QCoro::Task<void> close() = 0;

protected:
    SyncCubit() : Cubit<SyncState>(defaultSyncIdleState()) {}
};

// The holder of a build with sync off: stays in the default idle state whatever is asked of it.
class NoOpSyncCubit final : public SyncCubit {
public:
    void watchChanges(const QString&) override {}
    QCoro::Task<void> startSync(Peer, QString) override { co_return; }
    QCoro::Task<void> handleUnsyncedChangesTap(QList<Peer>, QString) override { co_return; }
    QCoro::Task<void> retryLastSync() override { co_return; }
    std::optional<DateTime> lastSyncedAt() const override { return std::nullopt; }
    QCoro::Task<void> close() override {
        CubitBase::close();
        co_return;
    }
};

} // namespace tovrin
