#pragma once

#include <memory>

namespace tovrin {

namespace detail {
class ListenerBase {
public:
    virtual ~ListenerBase() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};
} // namespace detail

// A listener's hold on a stream. Destroying it (or cancel) stops delivery at once, including events
// already queued for it.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<detail::ListenerBase> listener) : m_listener(std::move(listener)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            m_listener = std::move(other.m_listener);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (m_listener) {
            m_listener->cancel();
            m_listener.reset();
        }
    }
    bool isActive() const { return m_listener && m_listener->isActive(); }

private:
    std::shared_ptr<detail::ListenerBase> m_listener;
};

} // namespace tovrin
