#pragma once

#include <QString>

#include <chrono>

class QWebSocket;

namespace tovrin {

// Lets the kernel end an open connection whose other side went silent, as when a cable is pulled or a
// link goes down without either side closing: data left unacknowledged for `limit`, or an idle
// connection whose keep-alive probes stay unanswered for about as long, ends the connection with a
// timeout error. Without it such a connection stays open for many minutes and nothing reads as a drop.
// Empty when it took effect, else why not.
QString endWhenLinkGoesSilent(QWebSocket& socket, std::chrono::seconds limit);

// True for the error a connection ended that way reports.
bool isSilentLinkError(const QWebSocket& socket);

} // namespace tovrin
