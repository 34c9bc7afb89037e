#pragma once

#include "features/changelog_sync/domain/repositories/sync_repository.h"

namespace tovrin {

// The repository while sync is off: no run starts, nothing is read and no socket is opened. Test doubles
// override what their test drives.
class NoOpSyncRepository : public SyncRepository {
public:
    Stream<SyncProgress> startSync(const Peer&, const QString&) override {
        StreamController<SyncProgress> ended;
        ended.close();
        return ended.stream();
    }
    QCoro::Task<FailureOr<Unit>> cancelSync(std::optional<QString>, bool) override {
        co_return FailureOr<Unit>::right(Unit{});
    }
    bool isSyncing() const override { return false; }
    QCoro::Task<FailureOr<SyncAcceptOutcome>> acceptSyncRequest(QString, ParsedSyncRequest,
                                                                std::optional<SyncAcceptSigning>) override {
        co_return FailureOr<SyncAcceptOutcome>::right(SyncAcceptOutcome{});
    }
    QCoro::Task<FailureOr<qint64>> applyIncomingChangelogs(QList<Json>, QString, int) override {
        co_return FailureOr<qint64>::right(0);
    }
    void reportIncomingApplied(const QString&, qint64) override {}
    void deliverBatchAck(const QString&, qint64, qint64) override {}
    void deliverFileAck(const QString&, const QString&) override {}
    void deliverFileResume(const QString&, const QString&, qint64) override {}
};

} // namespace tovrin
