#pragma once

#include "core/infrastructure/channels/channel_error.h"
#include "core/infrastructure/channels/event_sink.h"
#include "core/util/export.h"
#include "core/util/subscription.h"

#include <QString>
#include <QVariant>

#include <cstddef>
#include <functional>
#include <memory>

namespace tovrin {

namespace detail {
struct EventChannelState;
struct EventBroadcastState;
} // namespace detail

// The producing side of an event channel.
struct StreamHandler {
    // A listener arrived; send to it through sink (keep the sink to send later).
    std::function<void(const QVariant& arguments, std::shared_ptr<EventSink> sink)> onListen;
    // The listener went away (not called after the producer ended the stream itself).
    std::function<void(const QVariant& arguments)> onCancel;
};

// What the consuming side listens to: a broadcast stream. Its first listener starts a stream at the
// producer (onListen with the stream's arguments); when its last listener cancels, the producer's
// onCancel runs. Copies share listeners.
class TOVRIN_EXPORT ChannelEventStream {
public:
    using EventCallback = std::function<void(const QVariant& event)>;
    using ErrorCallback = std::function<void(const ChannelError& error)>;
    using DoneCallback = std::function<void()>;

    // The first listener makes the handler's onListen run at once. Destroying or cancelling the
    // subscription drops events not yet delivered to it. Without a handler, or when onListen throws,
    // the listeners get one error and then their done callback.
    [[nodiscard]] Subscription listen(EventCallback onEvent, ErrorCallback onError = {},
                                      DoneCallback onDone = {}) const;

private:
    friend class EventChannel;
    explicit ChannelEventStream(std::shared_ptr<detail::EventBroadcastState> state);

    std::shared_ptr<detail::EventBroadcastState> m_state;
};

// A named stream of events from a producer (which sets the stream handler) to a consumer (which
// listens). A channel carries one stream at a time, as producers keep one sink: starting a stream
// cancels the running one at the producer first, and that stream's listeners get their done callback.
class TOVRIN_EXPORT EventChannel {
public:
    explicit EventChannel(QString name);
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;

    const QString& name() const;

    // Replaces the handler; a stream already running keeps its sink.
    void setStreamHandler(StreamHandler handler);
    void setStreamHandler(std::nullptr_t);
    bool hasStreamHandler() const;

    ChannelEventStream receiveBroadcastStream(QVariant arguments = {}) const;

private:
    std::shared_ptr<detail::EventChannelState> m_state;
};

} // namespace tovrin
