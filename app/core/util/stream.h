/*
 * Delivers events to listeners through the event loop. A controller and its streams share one
 * StreamState: listen adds a listener there, and add, addError and close each copy the live
 * listeners and post one task that calls them. The copy fixes who may receive an event, while the
 * active flag, read again at delivery, lets a cancellation stop events already posted. Once
 * closed, add and addError throw StateError.
 */
#pragma once

#include "core/error/exceptions.h"
#include "core/util/event_loop.h"
#include "core/util/subscription.h"
#include "core/util/uncaught_error.h"

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tovrin {

template <typename T>
class Stream;

namespace detail {

// One listener's callbacks, held by the state's list and by posted tasks. Cancelling only clears
// the flag; the entry leaves the list at the next liveListeners call.
template <typename T>
struct StreamListener final : Cancellable {
    std::function<void(const T&)> onData;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
    bool active = true;

    void cancel() override { active = false; }
    bool isActive() const override { return active; }
};

// Shared ownership keeps a Stream usable after its controller is gone. Destroying the controller
// does not close the stream: its listeners then hear nothing new, not even done.
template <typename T>
struct StreamState {
    std::vector<std::shared_ptr<StreamListener<T>>> listeners;
    bool closed = false;

    // Drops cancelled listeners and returns the live ones.
    std::vector<std::shared_ptr<StreamListener<T>>> liveListeners() {
        std::erase_if(listeners, [](const auto& listener) { return !listener->active; });
        return listeners;
    }
};

} // namespace detail

// Broadcast stream of events: every listener present when an event is added receives it on a later
// turn of the event loop, in the order the events were added. A listener added later does not see
// earlier events. Errors thrown by listeners are reported as uncaught errors.
template <typename T>
class StreamController {
public:
    StreamController() : m_state(std::make_shared<detail::StreamState<T>>()) {}
    StreamController(const StreamController&) = delete;
    StreamController& operator=(const StreamController&) = delete;
    // Moving takes the state pointer and leaves the source with none, so a moved-from controller
    // may only be assigned to or destroyed.
    StreamController(StreamController&&) noexcept = default;
    StreamController& operator=(StreamController&&) noexcept = default;

    Stream<T> stream() const { return Stream<T>(m_state); }

    // With no live listener the value is dropped, not kept for a later one.
    void add(T value) {
        ensureOpen();
        auto listeners = m_state->liveListeners();
        if (listeners.empty()) {
            return;
        }
        // All listeners read this one const value, so T is not copied for each of them.
        auto shared = std::make_shared<const T>(std::move(value));
        postToEventLoop(
            [listeners = std::move(listeners), shared]() {
                for (const auto& listener : listeners) {
                    // Checked for each listener in turn, so one cancelled by an earlier callback
                    // in this same loop is skipped too.
                    if (listener->active && listener->onData) {
                        // Each call has its own guard, so a listener that throws does not keep the
                        // event from the ones after it.
                        runGuarded(QStringLiteral("stream listener"), [&] { listener->onData(*shared); });
                    }
                }
            },
            QStringLiteral("stream event"));
    }

    void addError(std::exception_ptr error) {
        ensureOpen();
        auto listeners = m_state->liveListeners();
        // With nobody listening the error is discarded without a report.
        if (listeners.empty()) {
            return;
        }
        postToEventLoop(
            [listeners = std::move(listeners), error]() {
                for (const auto& listener : listeners) {
                    if (!listener->active) {
                        continue;
                    }
                    if (listener->onError) {
                        runGuarded(QStringLiteral("stream error listener"), [&] { listener->onError(error); });
                    } else {
                        // Reported once for each live listener that has no error callback, so two
                        // such listeners give two reports.
                        reportUncaughtError(error, QStringLiteral("unhandled stream error"));
                    }
                }
            },
            QStringLiteral("stream error"));
    }

    // Ends the stream: listeners get their done callback after every event already added.
    void close() {
        if (m_state->closed) {
            return;
        }
        m_state->closed = true;
        auto listeners = m_state->liveListeners();
        // The list is emptied at once, but the copy keeps the listeners alive and active until the
        // done task runs, so events posted earlier still reach them.
        m_state->listeners.clear();
        if (listeners.empty()) {
            return;
        }
        postToEventLoop(
            [listeners = std::move(listeners)]() {
                for (const auto& listener : listeners) {
                    if (listener->active) {
                        // Cleared first, so the listener already counts as inactive inside its own
                        // done callback.
                        listener->active = false;
                        if (listener->onDone) {
                            runGuarded(QStringLiteral("stream done listener"), listener->onDone);
                        }
                    }
                }
            },
            QStringLiteral("stream done"));
    }

    bool isClosed() const { return m_state->closed; }
    // Also prunes cancelled listeners: const covers the pointer, not the state behind it.
    bool hasListener() const { return !m_state->liveListeners().empty(); }

private:
    void ensureOpen() const {
        if (m_state->closed) {
            throw StateError(QStringLiteral("Cannot add event after closing"));
        }
    }

    std::shared_ptr<detail::StreamState<T>> m_state;
};

template <typename T>
class Stream {
public:
    Stream() : m_state(std::make_shared<detail::StreamState<T>>()) {} // a stream that never emits

    [[nodiscard]] Subscription listen(std::function<void(const T&)> onData,
                                      std::function<void(std::exception_ptr)> onError = {},
                                      std::function<void()> onDone = {}) const {
        auto listener = std::make_shared<detail::StreamListener<T>>();
        listener->onData = std::move(onData);
        listener->onError = std::move(onError);
        listener->onDone = std::move(onDone);
        if (m_state->closed) {
            // A closed stream only says it is done.
            postToEventLoop(
                [listener]() {
                    // A cancel before this task runs suppresses the done callback as well.
                    if (listener->active) {
                        listener->active = false;
                        if (listener->onDone) {
                            listener->onDone();
                        }
                    }
                },
                QStringLiteral("stream done"));
        } else {
            // A listener added from inside a callback is not in the copy being delivered, so it
            // starts with the next event added.
            m_state->listeners.push_back(listener);
        }
        return Subscription(listener);
    }

private:
    // Lets the controller use the private constructor, which ties a Stream to existing state.
    friend class StreamController<T>;
    explicit Stream(std::shared_ptr<detail::StreamState<T>> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::StreamState<T>> m_state;
};

} // namespace tovrin
