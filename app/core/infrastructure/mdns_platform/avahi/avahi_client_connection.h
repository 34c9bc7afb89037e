#pragma once

#include <QString>

#include <functional>
#include <memory>

struct AvahiClient;

namespace tovrin {

class QtAvahiPoll;

// One avahi-client connection to the system daemon over the event loop of the making thread. Made
// with AVAHI_CLIENT_NO_FAIL: when the daemon goes away the client waits for it and connects again on
// its own; objects made over the old connection are dead and their owners make new ones.
class AvahiClientConnection {
public:
    enum class State { connecting, registering, running, collision, failed };

    // Told of every state change after open() returned. It runs inside avahi's dispatch: it must not
    // free this connection there.
    using StateListener = std::function<void(State state, int avahiError)>;

    // Null with the avahi error when no client can be made at all (no system bus, for one).
    static std::unique_ptr<AvahiClientConnection> open(StateListener listener, int& avahiError);
    ~AvahiClientConnection();
    AvahiClientConnection(const AvahiClientConnection&) = delete;
    AvahiClientConnection& operator=(const AvahiClientConnection&) = delete;

    AvahiClient* client() const { return m_client; }
    State state() const { return m_state; }
    // The daemon answers requests (its host name may still be being registered, or in conflict).
    bool isServing() const {
        return m_state == State::running || m_state == State::registering || m_state == State::collision;
    }
    int lastError() const;

private:
    struct Callbacks;
    explicit AvahiClientConnection(StateListener listener);

    std::unique_ptr<QtAvahiPoll> m_poll;
    AvahiClient* m_client = nullptr;
    State m_state = State::connecting;
    StateListener m_listener;
    bool m_opened = false;
};

} // namespace tovrin
