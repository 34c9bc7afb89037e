/*
 * Carries events from one producer to the listeners of a broadcast stream. The first listen
 * creates a session and calls the producer's onListen with a sink; what the sink receives is
 * posted to the event loop and handed to the listeners of that session that are still active when
 * the turn runs. A session ends when the producer ends it or fails to start, when its last
 * listener cancels, or when another stream starts on the same channel. Its live flag is then
 * cleared, which silences the sink.
 */
#include "core/infrastructure/channels/event_channel.h"

#include "core/util/event_loop.h"
#include "core/util/uncaught_error.h"

#include <algorithm>
#include <vector>

namespace tovrin {

namespace detail {

struct EventSession;

// Shared by the channel and the broadcast streams made from it, so a stream still works after the
// EventChannel object is gone.
struct EventChannelState {
    QString name;
    StreamHandler handler;
    // The stream the producer is feeding, if any.
    std::shared_ptr<EventSession> active;
};

// One subscription. It owns its stream while the stream's list owns it, a ring that holds both in
// memory until cancel or done breaks it.
struct EventListener final : Cancellable {
    ChannelEventStream::EventCallback onEvent;
    ChannelEventStream::ErrorCallback onError;
    ChannelEventStream::DoneCallback onDone;
    // Keeps the stream alive while subscribed; dropped on cancel or done.
    std::shared_ptr<EventBroadcastState> stream;
    // The session this listener joined; events from another session of the same stream pass it by.
    std::shared_ptr<EventSession> session;
    bool active = true;

    void cancel() override;
    bool isActive() const override { return active; }
};

// One run of the producer for one broadcast stream.
struct EventSession {
    // Weak, so a sink that the producer keeps for long does not hold the stream and its listeners
    // in memory.
    std::weak_ptr<EventBroadcastState> stream;
    // False once cancelled or ended: the sink ignores calls from then on.
    bool live = true;
};

struct EventBroadcastState {
    std::shared_ptr<EventChannelState> channel;
    QVariant arguments;
    std::vector<std::shared_ptr<EventListener>> listeners;
    // Empty between runs; the next listen then starts a new session with the same arguments.
    std::shared_ptr<EventSession> session;

    // The listeners of session that are still subscribed.
    std::vector<std::shared_ptr<EventListener>> listenersOf(const std::shared_ptr<EventSession>& target) const {
        // The result is a separate list with shared ownership, so callbacks may subscribe or
        // cancel while the caller walks it.
        std::vector<std::shared_ptr<EventListener>> result;
        for (const auto& listener : listeners) {
            if (listener->active && listener->session == target) {
                result.push_back(listener);
            }
        }
        return result;
    }

    void remove(const EventListener* listener) {
        std::erase_if(listeners, [listener](const auto& item) { return item.get() == listener; });
    }
};

namespace {

void postEvent(const std::shared_ptr<EventSession>& session, const QVariant& event) {
    auto stream = session->stream.lock();
    if (!stream) {
        return;
    }
    // The closure owns the stream and the session, so an event already accepted still finds its
    // listeners when the session is retired before the turn runs.
    postToEventLoop(
        [stream, session, event] {
            for (const auto& listener : stream->listenersOf(session)) {
                // Checked again for each listener, because the callback of one before it may have
                // cancelled this one.
                if (listener->active && listener->onEvent) {
                    runGuarded(QStringLiteral("event channel listener"), [&] { listener->onEvent(event); });
                }
            }
        },
        QStringLiteral("event channel event"));
}

void postError(const std::shared_ptr<EventSession>& session, const ChannelError& error) {
    auto stream = session->stream.lock();
    if (!stream) {
        return;
    }
    postToEventLoop(
        [stream, session, error] {
            for (const auto& listener : stream->listenersOf(session)) {
                if (!listener->active) {
                    continue;
                }
                if (listener->onError) {
                    runGuarded(QStringLiteral("event channel error listener"), [&] { listener->onError(error); });
                } else {
                    // Without an error callback the error goes to the uncaught error reporter
                    // instead, once for each such listener.
                    reportUncaughtError(std::make_exception_ptr(ChannelException(error)),
                                        QStringLiteral("unhandled event channel error"));
                }
            }
        },
        QStringLiteral("event channel error"));
}

void postDone(const std::shared_ptr<EventSession>& session) {
    auto stream = session->stream.lock();
    if (!stream) {
        return;
    }
    postToEventLoop(
        [stream, session] {
            for (const auto& listener : stream->listenersOf(session)) {
                if (!listener->active) {
                    continue;
                }
                // The listener is made inactive and unlinked before onDone runs, so a cancel from
                // inside the callback returns at once and does not reach the producer.
                listener->active = false;
                listener->stream.reset();
                stream->remove(listener.get());
                if (listener->onDone) {
                    runGuarded(QStringLiteral("event channel done listener"), listener->onDone);
                }
            }
        },
        QStringLiteral("event channel done"));
}

// Stops feeding a session: no more sink calls, and the channel and stream forget it.
void retire(const std::shared_ptr<EventSession>& session, EventBroadcastState& stream) {
    session->live = false;
    // Both pointers are compared before they are cleared, since a newer session may already have
    // taken either place.
    if (stream.channel->active == session) {
        stream.channel->active.reset();
    }
    if (stream.session == session) {
        stream.session.reset();
    }
}

void cancelAtProducer(EventChannelState& channel, const QVariant& arguments) {
    // Works on a copy of the function, so the handler may be replaced from within onCancel without
    // destroying what is running.
    if (auto onCancel = channel.handler.onCancel) {
        runGuarded(QStringLiteral("event channel onCancel"), [&] { onCancel(arguments); });
    }
}

class SessionSink final : public EventSink {
public:
    explicit SessionSink(std::shared_ptr<EventSession> session) : m_session(std::move(session)) {}

    void success(const QVariant& event) override {
        if (m_session->live) {
            postEvent(m_session, event);
        }
    }

    void error(const QString& code, const QString& message, const QVariant& details) override {
        if (m_session->live) {
            postError(m_session, ChannelError{code, message, details});
        }
    }

    void endOfStream() override {
        if (!m_session->live) {
            return;
        }
        // Retiring comes before posting done: later sink calls are ignored, while events sent
        // earlier are already queued ahead of the done turn.
        if (auto stream = m_session->stream.lock()) {
            retire(m_session, *stream);
        }
        m_session->live = false;
        postDone(m_session);
    }

    bool isActive() const override { return m_session->live; }

private:
    std::shared_ptr<EventSession> m_session;
};

void startSession(const std::shared_ptr<EventBroadcastState>& stream, const std::shared_ptr<EventSession>& session) {
    auto& channel = *stream->channel;
    // The producer keeps one sink: the stream running now ends before the new one starts.
    if (auto previous = channel.active; previous && previous != session) {
        if (auto previousStream = previous->stream.lock()) {
            // Retired first, so whatever the producer sends from inside its onCancel is already
            // ignored.
            retire(previous, *previousStream);
            cancelAtProducer(channel, previousStream->arguments);
        }
        // Needed when the previous stream is gone, as retire was then not reached.
        previous->live = false;
        postDone(previous);
    }

    auto onListen = channel.handler.onListen;
    if (!onListen) {
        // The session never became active, but it must still be dropped from the stream, so that
        // the next listen starts afresh instead of joining it.
        retire(session, *stream);
        postError(session, ChannelError{QStringLiteral("notImplemented"),
                                        QStringLiteral("No stream handler on channel ") + channel.name,
                                        {}});
        // Posted after the error, because done unsubscribes the listeners and an error behind it
        // would reach nobody.
        postDone(session);
        return;
    }
    // Set before the call, so that an endOfStream or a cancel during onListen finds the session
    // here and clears it.
    channel.active = session;
    try {
        onListen(stream->arguments, std::make_shared<SessionSink>(session));
    } catch (...) {
        const QString message = describeException(std::current_exception());
        retire(session, *stream);
        postError(session, ChannelError{QStringLiteral("error"), message, {}});
        postDone(session);
    }
}

} // namespace

void EventListener::cancel() {
    if (!active) {
        return;
    }
    active = false;
    // Moved into a local to keep the stream alive for the rest of the call, since the member may
    // hold the last reference to it.
    auto owner = std::move(stream);
    stream.reset();
    if (!owner) {
        return;
    }
    owner->remove(this);
    auto current = session;
    // With two listeners on the session, the first cancel stops at this test; the second finds the
    // list empty, retires the session and runs onCancel. A session that has already ended is not
    // cancelled at the producer.
    if (current && current->live && owner->listenersOf(current).empty()) {
        retire(current, *owner);
        cancelAtProducer(*owner->channel, owner->arguments);
    }
}

} // namespace detail

ChannelEventStream::ChannelEventStream(std::shared_ptr<detail::EventBroadcastState> state)
    : m_state(std::move(state)) {}

Subscription ChannelEventStream::listen(EventCallback onEvent, ErrorCallback onError, DoneCallback onDone) const {
    auto listener = std::make_shared<detail::EventListener>();
    listener->onEvent = std::move(onEvent);
    listener->onError = std::move(onError);
    listener->onDone = std::move(onDone);
    listener->stream = m_state;

    // A stream can be listened to again after its session ended: the newcomer gets a new session
    // and onListen runs once more. Otherwise it joins the running session and sees only events
    // delivered from then on.
    const bool start = !m_state->session || !m_state->session->live;
    if (start) {
        m_state->session = std::make_shared<detail::EventSession>();
        m_state->session->stream = m_state;
    }
    listener->session = m_state->session;
    // Joined before startSession, because the producer may send from inside onListen and those
    // events look for their listeners by session.
    m_state->listeners.push_back(listener);
    if (start) {
        detail::startSession(m_state, listener->session);
    }
    return Subscription(listener);
}

EventChannel::EventChannel(QString name) : m_state(std::make_shared<detail::EventChannelState>()) {
    m_state->name = std::move(name);
}

const QString& EventChannel::name() const {
    return m_state->name;
}

void EventChannel::setStreamHandler(StreamHandler handler) {
    m_state->handler = std::move(handler);
}

void EventChannel::setStreamHandler(std::nullptr_t) {
    m_state->handler = {};
}

// Judged by onListen alone: a handler with only onCancel counts as none.
bool EventChannel::hasStreamHandler() const {
    return static_cast<bool>(m_state->handler.onListen);
}

// Each call makes a separate stream with its own listeners, and the producer hears nothing until
// listen. Two such streams of one channel displace each other, while copies of one stream share a
// session.
ChannelEventStream EventChannel::receiveBroadcastStream(QVariant arguments) const {
    auto state = std::make_shared<detail::EventBroadcastState>();
    state->channel = m_state;
    state->arguments = std::move(arguments);
    return ChannelEventStream(std::move(state));
}

} // namespace tovrin
