#pragma once

#include "core/util/date_time.h"
#include "core/util/stoppable_waits.h"
#include "core/util/stream.h"
#include "features/project_sharing/data/joiner/joiner_channel.h"
#include "features/project_sharing/domain/entities/db_sync_progress.h"
#include "features/project_sharing/domain/entities/initial_sync_event.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace tovrin {

// The one hand-over in progress on the joining device, shared by the handler and its parts. Each join
// resets it; a cancel clears it.
struct JoinerSyncSession {
    std::shared_ptr<JoinerChannel> channel;
    std::shared_ptr<StreamController<InitialSyncEvent>> events;
    std::optional<DbSyncProgress> progress;
    std::optional<DateTime> startedAt;
    std::optional<QString> joinerUserId;
    bool accepted = false;
    // The snapshot is imported whole and finalised.
    bool complete = false;
    std::optional<QString> lastReceivedTable;
    qint64 lastReceivedChunkIndex = -1;
    qint64 totalImportedRows = 0;
    qint64 expectedTotalChunks = 0;
    qint64 receivedChunks = 0;
    bool isPaused = false;
    bool ownerShutdown = false;

    // Counts joins and cancels: work begun for an earlier one sees the change and stops.
    quint64 generation = 0;
    // The join ended (a failure was reported, or the files are all in): a closed connection is not
    // reconnected.
    bool ended = false;
    // "sharing_files_complete" was handled and "sync_ready" sent.
    bool filesComplete = false;
    // A reconnect in the file phase: once the owner accepts the resume, the file phase is asked for again.
    bool readyForFilesOwed = false;
    // The pauses of this join's connect and reconnect; stopped by a cancel or the next join.
    std::shared_ptr<StoppableWaits> waits;

    // Raises an event when the join still has an open event stream.
    void raise(InitialSyncEvent event) const {
        if (events && !events->isClosed()) {
            events->add(std::move(event));
        }
    }
    // Sends when there is a connection; false when nothing was written.
    bool send(const WsSyncMessage& message) const { return channel && channel->send(message); }

    // Everything back to its start but the joiner's user id; the connection stops being listened to and
    // the event stream ends.
    void reset() {
        if (channel) {
            channel->stopListening();
        }
        if (events) {
            events->close();
        }
        if (waits) {
            waits->stop();
        }
        const std::optional<QString> userId = joinerUserId;
        const quint64 next = generation + 1;
        *this = JoinerSyncSession{};
        joinerUserId = userId;
        generation = next;
    }
};

} // namespace tovrin
