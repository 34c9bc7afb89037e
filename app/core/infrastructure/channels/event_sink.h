#pragma once

#include "core/util/export.h"

#include <QString>
#include <QVariant>

namespace tovrin {

// What a stream handler sends its listener through. Deliveries reach the listener on later turns of
// the event loop, in order. After the listener cancelled or the stream ended, calls are ignored.
class TOVRIN_EXPORT EventSink {
public:
    virtual ~EventSink() = default;

    virtual void success(const QVariant& event) = 0;
    // An error event; the stream goes on.
    virtual void error(const QString& code, const QString& message = {}, const QVariant& details = {}) = 0;
    // Ends the stream: the listener gets its done callback after every event already sent.
    virtual void endOfStream() = 0;
    // False once the listener cancelled or the stream ended.
    virtual bool isActive() const = 0;
};

} // namespace tovrin
