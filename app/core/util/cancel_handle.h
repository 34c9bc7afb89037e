#pragma once

#include <memory>

namespace tovrin {

// Something running that can be stopped: a timer, a stream listener.
class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// Owning handle of a Cancellable: destroying the handle (or cancel) stops it, so nothing outlives
// the object that holds its handle. Movable, not copyable.
class CancelHandle {
public:
    CancelHandle() = default;
    explicit CancelHandle(std::shared_ptr<Cancellable> target) : m_target(std::move(target)) {}
    CancelHandle(CancelHandle&&) noexcept = default;
    CancelHandle& operator=(CancelHandle&& other) noexcept {
        if (this != &other) {
            cancel();
            m_target = std::move(other.m_target);
        }
        return *this;
    }
    CancelHandle(const CancelHandle&) = delete;
    CancelHandle& operator=(const CancelHandle&) = delete;
    ~CancelHandle() { cancel(); }

    void cancel() {
        if (m_target) {
            m_target->cancel();
            m_target.reset();
        }
    }
    bool isActive() const { return m_target && m_target->isActive(); }

private:
    std::shared_ptr<Cancellable> m_target;
};

} // namespace tovrin
