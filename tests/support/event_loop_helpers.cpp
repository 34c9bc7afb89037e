#include "support/event_loop_helpers.h"

#include "core/util/event_loop.h"

#include <QCoreApplication>

namespace tovrin::test {

void drainEventLoop() {
    // Each pass may post more work; stop when a pass leaves nothing of ours behind.
    for (int pass = 0; pass < 1000; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (pendingPostedCalls() == 0 && pass > 0) {
            return;
        }
    }
}

void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace tovrin::test
