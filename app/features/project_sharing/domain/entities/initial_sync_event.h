/*
 * Defines what the two sessions of a hand-over can report, as plain values gathered in one
 * variant, InitialSyncEvent. The type of the alternative says what happened and its fields carry
 * the details, so a receiver visits the variant rather than checking a code. The defaulted
 * comparisons make whole events comparable. A new event must also be added to the variant, and a
 * default-constructed variant holds its first alternative, ConnectionRetryingEvent.
 */
#pragma once

#include "core/util/date_time.h"
#include "features/project_sharing/domain/entities/db_sync_progress.h"
#include "features/project_sharing/domain/entities/invite_code.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>
#include <variant>

namespace tovrin {

// ---- raised by the joiner's session ----

struct ConnectionRetryingEvent {
    int attempt = 0; // the round about to start
    // The limit travels with the attempt, so a receiver can show "2 of 3" without knowing the
    // retry rules.
    int maxAttempts = 3;
    bool operator==(const ConnectionRetryingEvent&) const = default;
};
// Has no fields, so two of these are always equal; the type alone is the message.
struct ConnectionEstablishedEvent {
    bool operator==(const ConnectionEstablishedEvent&) const = default;
};
struct ConnectionTimeoutEvent {
    bool operator==(const ConnectionTimeoutEvent&) const = default;
};
struct JoinAcceptedEvent {
    InviteCode inviteCode;
    QString ownerDeviceName;
    QString ownerDeviceId;
    bool operator==(const JoinAcceptedEvent&) const = default;
};
struct JoinRejectedEvent {
    QString reason; // a rejection code
    std::optional<QString> message;
    bool operator==(const JoinRejectedEvent&) const = default;
};
// Carries the full state rather than a step, so it can be shown without earlier events: 25 of 100
// chunks gives progress() 0.25.
struct ChunkProgressEvent {
    DbSyncProgress progress;
    bool operator==(const ChunkProgressEvent&) const = default;
};
struct SyncCompleteEvent {
    qint64 rows = 0;
    // Whole seconds convert to this implicitly; a finer unit such as microseconds needs a
    // duration_cast.
    std::chrono::milliseconds duration{0};
    // The joiner leaves both empty.
    QString peerDeviceId;
    QString projectId;
    bool operator==(const SyncCompleteEvent&) const = default;
};
struct SyncErrorEvent {
    QString message;
    std::optional<QString> error;
    bool operator==(const SyncErrorEvent&) const = default;
};
// Has the same fields as ConnectionRetryingEvent but is a type of its own, so a visitor can tell
// the two apart.
struct ReconnectingEvent {
    int attempt = 0;
    int maxAttempts = 3;
    bool operator==(const ReconnectingEvent&) const = default;
};
struct TransferPausedEvent {
    bool operator==(const TransferPausedEvent&) const = default;
};
struct TransferResumedEvent {
    bool operator==(const TransferResumedEvent&) const = default;
};
struct OwnerDisconnectedEvent {
    QString reason;
    bool operator==(const OwnerDisconnectedEvent&) const = default;
};

// ---- raised by the owner's session ----

struct JoinerRequestedEvent {
    QString deviceId;
    QString deviceName;
    // May be missing, so a receiver has to check it before use; the device id and name are plain
    // strings and may be empty.
    std::optional<QString> userId;
    DateTime time;
    bool operator==(const JoinerRequestedEvent&) const = default;
};
struct SyncStartedEvent {
    qint64 totalChunks = 0;
    qint64 rows = 0;
    bool operator==(const SyncStartedEvent&) const = default;
};
struct JoinerDisconnectedEvent {
    QString reason;
    bool operator==(const JoinerDisconnectedEvent&) const = default;
};

// One event of a hand-over, on either side.
using InitialSyncEvent =
    std::variant<ConnectionRetryingEvent, ConnectionEstablishedEvent, ConnectionTimeoutEvent, JoinAcceptedEvent,
                 JoinRejectedEvent, ChunkProgressEvent, SyncCompleteEvent, SyncErrorEvent, ReconnectingEvent,
                 TransferPausedEvent, TransferResumedEvent, OwnerDisconnectedEvent, JoinerRequestedEvent,
                 SyncStartedEvent, JoinerDisconnectedEvent>;

} // namespace tovrin
