#pragma once

#include "core/error/handling/failures.h"
#include "core/util/either.h"
#include "core/util/stream.h"
#include "features/project_sharing/domain/entities/initial_sync_event.h"
#include "features/project_sharing/domain/entities/qr_payload.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Streams a whole project from its owner to a device that joins it. The owner operations serve one offer
// at a time; the joiner operations run one join at a time. Everything runs on the event loop.
class InitialSyncRepository {
public:
    virtual ~InitialSyncRepository() = default;

    // ---- owner ----

    // Serves joiners of the current offer; the events of this share. A completion or an error also ends
    // the transfer's foreground task; an error raised by the session ends that task and is not passed on.
    virtual Stream<InitialSyncEvent> listenForJoiner(const QrPayload& offer) = 0;
    // A fresh offer for the project; the previous offer's code is retired.
    virtual QCoro::Task<FailureOr<QrPayload>> generateQrPayload(QString ownerDeviceId, QString ownerDeviceName,
                                                                QString projectId, QString projectName) = 0;
    // Ends the share (never graceful from here: an admitted joiner is told "transfer_stopped").
    virtual QCoro::Task<FailureOr<Unit>> stopSharing() = 0;
    // True while this device, as owner, streams a project's database to a joiner (not in the file phase).
    virtual bool isTransferActive() const = 0;
    // Events of shares nobody watches (the share dialog closed).
    virtual Stream<InitialSyncEvent> backgroundSyncNotifications() const = 0;

    // ---- joiner ----

    // The offer in a scanned or pasted text; expiry is not checked here.
    virtual FailureOr<QrPayload> parseQrCode(const QString& text) = 0;
    // Reaches the owner of the offer and takes the project; the course of the join as events. Starts the
    // transfer's foreground task and ends it on completion, error or a stream error.
    virtual Stream<InitialSyncEvent> connectAndJoin(const QrPayload& offer, QString deviceId, QString deviceName,
                                                    QString userId) = 0;
    // Tells the owner this device is ready for the snapshot; fails with "No active connection to owner".
    virtual QCoro::Task<FailureOr<Unit>> confirmReadyToReceive() = 0;
    // Abandons the join under way (an import in progress is aborted); spares a newer join.
    virtual QCoro::Task<FailureOr<Unit>> cancelJoin() = 0;
};

} // namespace tovrin
