#pragma once

#include <QString>

#include <functional>

namespace tovrin {

// Queues fn to run on a later turn of the main event loop, after everything already queued.
// Safe to call from any thread; what fn throws is reported as an uncaught error.
void postToEventLoop(std::function<void()> fn, const QString& where = QStringLiteral("posted call"));

// How many posted calls have not run yet (tests drain the loop until this is zero).
int pendingPostedCalls();

} // namespace tovrin
