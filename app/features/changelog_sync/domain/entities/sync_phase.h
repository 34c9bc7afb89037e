#pragma once

#include <QString>

namespace tovrin {

// Where a sync run is.
enum class SyncPhase {
    idle,
    connecting,       // dialing the peer
    negotiating,      // signed request sent, waiting for the answer
    transferring,     // change records moving in either direction
    fileTransferring, // images and attachments moving
    applying,         // received records being applied; also an incoming sync run by the peer
    completed,
    failed,
};

// "SyncPhase.<name>".
QString syncPhaseToString(SyncPhase phase);

} // namespace tovrin
