/*
 * Registers one service with the Avahi daemon and reports the outcome on an event stream.
 * initialize() opens the connection, start() records the wish to publish, and registerService()
 * fills and commits the entry group once the daemon runs. From there avahi's callbacks take over:
 * group states confirm the name or move it on, and connection states withdraw and re-add the
 * records or end the broadcast. m_wanted, m_established and m_defunct tie these paths together, so
 * a callback acts only while publishing is still wanted.
 */
#include "core/infrastructure/mdns_platform/avahi/avahi_dns_sd_broadcast.h"

#include "core/infrastructure/mdns_platform/avahi/avahi_client_connection.h"
#include "core/infrastructure/mdns_platform/avahi/avahi_dns_sd_texts.h"
#include "core/util/uncaught_error.h"

#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

namespace tovrin {

namespace {

// Enough renames for any real network; past it the collision is reported as an error.
constexpr int kMaxRenames = 100;

// A TXT list is published last string first: adding each entry in front keeps the record order.
AvahiStringList* txtListOf(const DnsSdAttributes& attributes) {
    AvahiStringList* list = nullptr;
    for (const QByteArray& entry : avahi::txtEntriesFromAttributes(attributes)) {
        list = avahi_string_list_add_arbitrary(list, reinterpret_cast<const uint8_t*>(entry.constData()),
                                               static_cast<size_t>(entry.size()));
    }
    return list;
}

} // namespace

// Avahi calls through C, so the handler runs guarded: an exception must not unwind through the
// library, and leaving a noexcept function would end the process.
struct AvahiDnsSdBroadcast::Callbacks {
    static void onGroup(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata) noexcept {
        auto* self = static_cast<AvahiDnsSdBroadcast*>(userdata);
        runGuarded(QStringLiteral("avahi entry group"), [&] { self->onGroupState(state); });
    }
};

AvahiDnsSdBroadcast::AvahiDnsSdBroadcast(DnsSdService service)
    : m_service(std::move(service)), m_currentName(m_service.name) {}

// The group goes before its connection, since freeing an avahi client also frees the groups made
// on it and m_group would then dangle. Both go in the body, while the event stream still exists.
AvahiDnsSdBroadcast::~AvahiDnsSdBroadcast() {
    releaseGroup();
    m_connection.reset();
}

QCoro::Task<void> AvahiDnsSdBroadcast::initialize() {
    if (m_connection) {
        co_return;
    }
    int error = AVAHI_OK;
    auto connection =
        AvahiClientConnection::open([this](AvahiClientConnection::State state,
                                           int avahiError) { onConnectionState(static_cast<int>(state), avahiError); },
                                    error);
    // With AVAHI_CLIENT_NO_FAIL a client can exist while no daemon answers. That case has no error
    // code of its own, so AVAHI_ERR_NO_DAEMON stands in; a null connection brings its own code.
    if (!connection || !connection->isServing()) {
        throw DnsSdError(
            avahi::daemonUnreachableText(QStringLiteral("broadcastError"), connection ? AVAHI_ERR_NO_DAEMON : error));
    }
    m_connection = std::move(connection);
}

std::optional<Stream<DnsSdBroadcastEvent>> AvahiDnsSdBroadcast::events() const {
    return m_events.stream();
}

QCoro::Task<void> AvahiDnsSdBroadcast::start() {
    if (!m_connection) {
        throw DnsSdNotReadyError(QStringLiteral("Failed assertion: isReady — the broadcast is not initialised"));
    }
    if (m_defunct) {
        throw DnsSdError(
            avahi::broadcastErrorText(AVAHI_ERR_DISCONNECTED, QStringLiteral("publishing ") + m_currentName));
    }
    // Already requested: adding the service again would only collide with our own entry.
    if (m_wanted) {
        co_return;
    }
    m_wanted = true;
    // While the daemon still registers its host name the group waits for it to run.
    if (m_connection->state() == AvahiClientConnection::State::running) {
        registerService();
    }
}

// Emits stopped even if nothing was published. m_currentName is kept, so a later start() begins
// with the last name tried rather than the original one.
QCoro::Task<void> AvahiDnsSdBroadcast::stop() {
    m_wanted = false;
    releaseGroup();
    if (!m_events.isClosed()) {
        m_events.add(DnsSdBroadcastEvent{DnsSdBroadcastEvent::Kind::stopped, {}});
    }
    co_return;
}

void AvahiDnsSdBroadcast::registerService() {
    AvahiClient* client = m_connection->client();
    // The group is reused across renames and daemon restarts; only releaseGroup() drops it.
    if (m_group == nullptr) {
        m_group = avahi_entry_group_new(client, &Callbacks::onGroup, this);
        if (m_group == nullptr) {
            fail(m_connection->lastError(), QStringLiteral("creating the entry group for ") + m_currentName);
            return;
        }
    }
    AvahiStringList* txt = txtListOf(m_service.attributes);
    const QByteArray type = m_service.type.toUtf8();
    int result = AVAHI_ERR_COLLISION;
    // Only a collision repeats the loop; success or another error ends it. If "Printer" is taken,
    // the next pass tries "Printer (2)". Counting from 0 to 100 allows 101 attempts, after which
    // the result is still a collision and is reported below.
    for (int renames = 0; renames <= kMaxRenames && result == AVAHI_ERR_COLLISION; ++renames) {
        const QByteArray name = m_currentName.toUtf8();
        result = avahi_entry_group_add_service_strlst(
            m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), name.constData(),
            type.constData(), nullptr, nullptr, static_cast<uint16_t>(m_service.port), txt);
        if (result == AVAHI_ERR_COLLISION) {
            m_currentName = avahi::nextCollisionName(m_currentName);
        }
    }
    // Freed after the loop because each attempt publishes the same list.
    avahi_string_list_free(txt);
    if (result == AVAHI_OK) {
        // Nothing is announced before the commit, and success here only means the daemon accepted
        // it; whether the name holds arrives later in onGroupState().
        result = avahi_entry_group_commit(m_group);
    }
    if (result != AVAHI_OK) {
        fail(result, QStringLiteral("publishing ") + m_currentName);
    }
}

void AvahiDnsSdBroadcast::onGroupState(int state) {
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        // One event for each registration: the flag blocks repeats until a collision, a host
        // rename or a release clears it, and m_wanted drops a confirmation that comes after
        // stop().
        if (!m_established && m_wanted) {
            m_established = true;
            if (m_currentName == m_service.name) {
                m_events.add(DnsSdBroadcastEvent{DnsSdBroadcastEvent::Kind::started, {}});
            } else {
                m_events.add(DnsSdBroadcastEvent{DnsSdBroadcastEvent::Kind::nameTaken, m_currentName});
            }
        }
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Someone else holds the name on the network: try the next one (avahi allows this from here).
        m_currentName = avahi::nextCollisionName(m_currentName);
        m_established = false;
        // The refused entry must leave the group before the service is added under the new name.
        avahi_entry_group_reset(m_group);
        if (m_wanted) {
            registerService();
        }
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        fail(m_connection->lastError(), QStringLiteral("publishing ") + m_currentName);
        break;
    default:
        break;
    }
}

// The state travels as an int because the header only forward-declares AvahiClientConnection,
// whose nested enum cannot be named there.
void AvahiDnsSdBroadcast::onConnectionState(int state, int avahiError) {
    switch (static_cast<AvahiClientConnection::State>(state)) {
    case AvahiClientConnection::State::running:
        // Covers a start() made before the daemon ran, and a group emptied by a host rename. A
        // group that still holds the service is left alone.
        if (m_wanted && !m_defunct && (m_group == nullptr || avahi_entry_group_is_empty(m_group) != 0)) {
            registerService();
        }
        break;
    case AvahiClientConnection::State::registering:
    case AvahiClientConnection::State::collision:
        // The daemon renames its host: our records go until it runs again, then come back.
        if (m_group != nullptr) {
            avahi_entry_group_reset(m_group);
            m_established = false;
        }
        break;
    case AvahiClientConnection::State::connecting:
    case AvahiClientConnection::State::failed:
        // Final for this object: nothing resets m_defunct, so start() throws from now on. Clearing
        // m_wanted keeps a client that reconnects from publishing again, and the error goes out
        // only if publishing was wanted.
        if (!m_defunct) {
            m_defunct = true;
            const bool report = m_wanted;
            m_wanted = false;
            if (report && !m_events.isClosed()) {
                m_events.addError(std::make_exception_ptr(DnsSdError(
                    avahi::broadcastErrorText(avahi::isConnectionLoss(avahiError) ? avahiError : AVAHI_ERR_DISCONNECTED,
                                              QStringLiteral("publishing ") + m_currentName))));
            }
        }
        break;
    }
}

// Only reports. The group and m_wanted stay as they are, so start() does nothing until stop() has
// cleared the wish.
void AvahiDnsSdBroadcast::fail(int avahiError, const QString& what) {
    if (!m_events.isClosed()) {
        m_events.addError(std::make_exception_ptr(DnsSdError(avahi::broadcastErrorText(avahiError, what))));
    }
}

void AvahiDnsSdBroadcast::releaseGroup() {
    if (m_group != nullptr) {
        avahi_entry_group_free(m_group);
        m_group = nullptr;
    }
    m_established = false;
}

} // namespace tovrin
