/*
 * Owns an avahi client together with the poll object that drives it, and translates avahi's client
 * states into the class's own. open() builds both and records the first state; from then on each
 * state callback updates m_state and is passed to the listener. A connection that opened may still
 * be waiting for the daemon, so callers check isServing() before using it.
 */
#include "core/infrastructure/mdns_platform/avahi/avahi_client_connection.h"

#include "core/infrastructure/mdns_platform/avahi/qt_avahi_poll.h"
#include "core/util/uncaught_error.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>

namespace tovrin {

namespace {

AvahiClientConnection::State connectionStateOf(AvahiClientState state) {
    switch (state) {
    case AVAHI_CLIENT_S_REGISTERING:
        return AvahiClientConnection::State::registering;
    case AVAHI_CLIENT_S_RUNNING:
        return AvahiClientConnection::State::running;
    case AVAHI_CLIENT_S_COLLISION:
        return AvahiClientConnection::State::collision;
    case AVAHI_CLIENT_FAILURE:
        return AvahiClientConnection::State::failed;
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
    // Reached for AVAHI_CLIENT_CONNECTING and for values the switch does not know, so an unknown
    // state never counts as serving.
    return AvahiClientConnection::State::connecting;
}

} // namespace

struct AvahiClientConnection::Callbacks {
    static void onState(AvahiClient* client, AvahiClientState state, void* userdata) noexcept {
        auto* self = static_cast<AvahiClientConnection*>(userdata);
        self->m_state = connectionStateOf(state);
        // During avahi_client_new the owner has no client yet: it reads the state when open() returns.
        if (!self->m_opened || !self->m_listener) {
            return;
        }
        const int error = avahi_client_errno(client);
        runGuarded(QStringLiteral("avahi client state"), [&] { self->m_listener(self->m_state, error); });
    }
};

AvahiClientConnection::AvahiClientConnection(StateListener listener)
    : m_poll(std::make_unique<QtAvahiPoll>()), m_listener(std::move(listener)) {}

std::unique_ptr<AvahiClientConnection> AvahiClientConnection::open(StateListener listener, int& avahiError) {
    // The constructor is private, which rules out make_unique. The object lives on the heap from
    // the start because avahi keeps its address as userdata.
    std::unique_ptr<AvahiClientConnection> connection(new AvahiClientConnection(std::move(listener)));
    avahiError = AVAHI_OK;
    connection->m_client = avahi_client_new(connection->m_poll->api(), AVAHI_CLIENT_NO_FAIL, &Callbacks::onState,
                                            connection.get(), &avahiError);
    if (connection->m_client == nullptr) {
        return nullptr;
    }
    // Read before m_opened is set: the caller learns the first state from state(), and the
    // listener only later changes.
    connection->m_state = connectionStateOf(avahi_client_get_state(connection->m_client));
    connection->m_opened = true;
    return connection;
}

AvahiClientConnection::~AvahiClientConnection() {
    // Without a listener, a state callback during teardown stops at the check in onState(). The
    // client is freed here in the body, before the members go, because it still uses m_poll.
    m_listener = nullptr;
    if (m_client != nullptr) {
        avahi_client_free(m_client);
    }
}

int AvahiClientConnection::lastError() const {
    return m_client != nullptr ? avahi_client_errno(m_client) : AVAHI_ERR_DISCONNECTED;
}

} // namespace tovrin
