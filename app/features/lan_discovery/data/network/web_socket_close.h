#pragma once

#include "core/util/scheduler.h"

#include <QPointer>
#include <QString>
#include <QWebSocket>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace tovrin {

// Closes the socket and waits at most `wait` for the other side to answer the close; a side that does
// not answer is cut off (aborted), so no close ever holds its caller longer. True when the close was
// answered in time, or the socket was already closed or gone. The scheduler must outlive the wait.
QCoro::Task<bool> closeWebSocketWithin(QPointer<QWebSocket> socket, Scheduler& scheduler,
                                       std::chrono::milliseconds wait,
                                       QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal,
                                       QString reason = {});

} // namespace tovrin
