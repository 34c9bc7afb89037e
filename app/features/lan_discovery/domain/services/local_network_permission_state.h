#pragma once

#include "core/util/either.h"
#include "core/util/stream.h"

namespace tovrin {

// The one shared holder of the evidence that this device may use the local network. The advertiser
// reports a confirmed registration and the platform browser every event that proves access; the sharing
// and paired-devices screens listen to it. On this desktop nothing denies local-network access, so
// neither flag is ever set here. Lives on the main thread.
class LocalNetworkPermissionState {
public:
    bool isDenied() const { return m_denied; }
    bool isPermanentlyDenied() const { return m_permanentlyDenied; }
    int consecutiveFailures() const { return m_consecutiveFailures; }

    // Access was seen to work: the failure count starts again. Neither flag changes and no listener is
    // told. Always false.
    bool markGranted() {
        m_consecutiveFailures = 0;
        return false;
    }

    // A use of the local network failed; on its own it proves no denial, so neither flag changes and no
    // listener is told.
    void noteFailure() { ++m_consecutiveFailures; }

    // One event per change of the flags.
    Stream<Unit> changes() const { return m_changes.stream(); }

private:
    bool m_denied = false;
    bool m_permanentlyDenied = false;
    int m_consecutiveFailures = 0;
    StreamController<Unit> m_changes;
};

} // namespace tovrin
