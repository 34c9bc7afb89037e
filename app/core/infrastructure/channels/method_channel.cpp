/*
 * Delivers a method call to the handler installed when the call's turn of the event loop comes,
 * and turns the outcome into a MethodResult. invokeMethod passes the shared state and the call to
 * a static coroutine, which waits one turn, copies the handler, runs it and maps an exception to
 * an error reply. The coroutine owns the state, so a pending call survives the destruction of its
 * channel.
 */
#include "core/infrastructure/channels/method_channel.h"

#include "core/util/event_loop.h"
#include "core/util/uncaught_error.h"

#include <coroutine>
#include <exception>

namespace tovrin {

namespace {

// Resumes the awaiting coroutine on a later turn of the event loop.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        postToEventLoop([handle] { handle.resume(); }, QStringLiteral("method channel call"));
    }
    void await_resume() const noexcept {}
};

MethodResult errorReply(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ChannelException& e) {
        return MethodResult::error(e.error().code, e.error().message, e.error().details);
    } catch (...) {
        return MethodResult::error(QStringLiteral("error"), describeException(std::current_exception()));
    }
}

} // namespace

MethodChannel::MethodChannel(QString name) : m_state(std::make_shared<State>()) {
    m_state->name = std::move(name);
}

const QString& MethodChannel::name() const {
    return m_state->name;
}

void MethodChannel::setMethodCallHandler(Handler handler) {
    // An empty std::function is stored as monostate, so the other methods have one form of "no
    // handler" to test for, and deliver does not call an empty function.
    if (handler) {
        m_state->handler = std::move(handler);
    } else {
        m_state->handler = std::monostate{};
    }
}

void MethodChannel::setMethodCallHandler(SyncHandler handler) {
    if (handler) {
        m_state->handler = std::move(handler);
    } else {
        m_state->handler = std::monostate{};
    }
}

void MethodChannel::setMethodCallHandler(std::nullptr_t) {
    m_state->handler = std::monostate{};
}

bool MethodChannel::hasMethodCallHandler() const {
    return !std::holds_alternative<std::monostate>(m_state->handler);
}

QCoro::Task<MethodResult> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
    return deliver(m_state, MethodCall{std::move(method), std::move(arguments)});
}

// Static and with parameters taken by value, because the coroutine runs on after invokeMethod has
// returned: a reference or a this pointer could dangle once it is suspended.
QCoro::Task<MethodResult> MethodChannel::deliver(std::shared_ptr<State> state, MethodCall call) {
    NextTurn nextTurn;
    co_await nextTurn;

    // A copy of the handler that reached the call: replacing it meanwhile must not free what the
    // running task uses.
    const auto handler = state->handler;
    if (std::holds_alternative<std::monostate>(handler)) {
        co_return MethodResult::notImplemented();
    }
    std::exception_ptr failure;
    try {
        // A synchronous handler answers within this turn; the other kind returns a task that may
        // suspend many times before its reply.
        if (const auto* sync = std::get_if<SyncHandler>(&handler)) {
            co_return (*sync)(call);
        }
        auto task = std::get<Handler>(handler)(call);
        MethodResult result = co_await std::move(task);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return errorReply(failure);
}

} // namespace tovrin
