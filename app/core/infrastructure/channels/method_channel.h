#pragma once

#include "core/infrastructure/channels/method_call.h"
#include "core/infrastructure/channels/method_result.h"
#include "core/util/export.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <variant>

namespace tovrin {

// A named request/reply channel between the host and the application, both in this process. One side
// installs a handler, the other invokes methods and awaits the reply. A call reaches the handler on a
// later turn of the event loop, never inside invokeMethod, so neither side runs inside the other.
class TOVRIN_EXPORT MethodChannel {
public:
    // The handler copy is kept alive until its task ends, so a coroutine lambda may use its captures.
    using Handler = std::function<QCoro::Task<MethodResult>(MethodCall call)>;
    using SyncHandler = std::function<MethodResult(const MethodCall& call)>;

    explicit MethodChannel(QString name);
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    const QString& name() const;

    // Replaces the handler; calls already delivered finish with the handler they reached.
    void setMethodCallHandler(Handler handler);
    void setMethodCallHandler(SyncHandler handler);
    void setMethodCallHandler(std::nullptr_t);
    bool hasMethodCallHandler() const;

    // Never throws: no handler gives notImplemented, a handler that throws gives an error reply
    // (the ChannelException's own error, or code "error" with the exception's message).
    // The task may be dropped unawaited; the call is still delivered.
    QCoro::Task<MethodResult> invokeMethod(QString method, QVariant arguments = {}) const;

private:
    struct State {
        QString name;
        std::variant<std::monostate, Handler, SyncHandler> handler;
    };

    static QCoro::Task<MethodResult> deliver(std::shared_ptr<State> state, MethodCall call);

    std::shared_ptr<State> m_state;
};

} // namespace tovrin
