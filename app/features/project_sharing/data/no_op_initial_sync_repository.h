/*
 * Answers every call of the sharing interface at once, without a connection or stored state:
 * requests that would need a payload or an owner fail with a message, stopping and cancelling
 * succeed, and the event streams are default-made.
 */
#pragma once

#include "features/project_sharing/domain/repositories/initial_sync_repository.h"

namespace tovrin {

// Sharing that never transfers anything.
class NoOpInitialSyncRepository final : public InitialSyncRepository {
public:
    Stream<InitialSyncEvent> listenForJoiner(const QrPayload&) override { return {}; }
    QCoro::Task<FailureOr<QrPayload>> generateQrPayload(QString, QString, QString, QString) override {
        co_return FailureOr<QrPayload>::left(Failure(QStringLiteral("Sharing is not available")));
    }
    // Succeeds because there is nothing to stop, so a caller need not ask isTransferActive first.
    QCoro::Task<FailureOr<Unit>> stopSharing() override { co_return FailureOr<Unit>::right(Unit{}); }
    bool isTransferActive() const override { return false; }
    Stream<InitialSyncEvent> backgroundSyncNotifications() const override { return {}; }
    FailureOr<QrPayload> parseQrCode(const QString&) override {
        return FailureOr<QrPayload>::left(Failure(QStringLiteral("Sharing is not available")));
    }
    Stream<InitialSyncEvent> connectAndJoin(const QrPayload&, QString, QString, QString) override { return {}; }
    // Fails, unlike cancelJoin, since connectAndJoin here never brings a connection that could be
    // confirmed.
    QCoro::Task<FailureOr<Unit>> confirmReadyToReceive() override {
        co_return FailureOr<Unit>::left(Failure(QStringLiteral("No active connection to owner")));
    }
    QCoro::Task<FailureOr<Unit>> cancelJoin() override { co_return FailureOr<Unit>::right(Unit{}); }
};

} // namespace tovrin
