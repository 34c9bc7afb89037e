/*
 * Browses the network for one service type and resolves found instances into addresses, port and
 * TXT attributes, all delivered on one event stream. initialize() connects to the daemon and
 * start() creates the browser; its callbacks keep m_entries, the places where each name is
 * currently seen. A resolve asks at each of these places in parallel, gathers the answers in a
 * PendingResolve and ends in finishResolve(), which emits a single event. Losing the daemon makes
 * the object defunct until stop() and a new initialize(). Avahi objects must be freed before the
 * connection they were made on.
 */
#include "core/infrastructure/mdns_platform/avahi/avahi_dns_sd_browser.h"

#include "core/infrastructure/mdns_platform/avahi/avahi_client_connection.h"
#include "core/infrastructure/mdns_platform/avahi/avahi_dns_sd_texts.h"
#include "core/util/uncaught_error.h"

#include <QHostAddress>
#include <QTimer>

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <chrono>

namespace tovrin {

namespace {

// After the first answer of a resolve, how long the answers of its other interfaces and protocols may
// still join it.
constexpr std::chrono::milliseconds kResolveGatherWindow{250};

const QString kResolveFailedNamedId = QStringLiteral("discoveryServiceResolveFailedNamed");

// avahi-client hands a received TXT record over as a list in record order.
QList<QByteArray> txtEntriesOf(AvahiStringList* list) {
    QList<QByteArray> entries;
    // Copied by explicit size, since TXT entries are raw bytes and may contain zeros.
    for (AvahiStringList* item = list; item != nullptr; item = avahi_string_list_get_next(item)) {
        entries.append(QByteArray(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                                  static_cast<qsizetype>(avahi_string_list_get_size(item))));
    }
    return entries;
}

} // namespace

// One resolve request spread over several avahi resolvers. Its address is the userdata of each
// resolver and is captured by the timer, so it must outlive them all; m_resolves owns it until
// finishResolve() or a release.
struct AvahiDnsSdBrowser::PendingResolve {
    AvahiDnsSdBrowser* owner = nullptr;
    QString name;
    // Set when the browser refreshes a known instance by itself: success is then reported as
    // serviceUpdated and failure not at all.
    bool update = false;
    // Resolvers not yet freed. Each one leaves the list when it answers, so teardown frees only
    // the rest.
    std::list<AvahiServiceResolver*> resolvers;
    // Resolvers that have not answered yet, whether with success or failure; zero ends the
    // resolve.
    int outstanding = 0;
    bool found = false;
    int port = 0;
    DnsSdAttributes attributes;
    // Kept apart so IPv4 addresses come first in the result, whatever order the answers arrive in.
    QStringList ipv4;
    QStringList others;
    std::unique_ptr<QTimer> gatherTimer;
};

struct AvahiDnsSdBrowser::Callbacks {
    static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                         const char* name, const char*, const char*, AvahiLookupResultFlags, void* userdata) noexcept {
        auto* self = static_cast<AvahiDnsSdBrowser*>(userdata);
        runGuarded(QStringLiteral("avahi browse"), [&] { self->onBrowseEvent(interface, protocol, event, name); });
    }

    static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                          const char*, const char*, const char*, const char*, const AvahiAddress* address,
                          uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) noexcept {
        auto* pending = static_cast<PendingResolve*>(userdata);
        runGuarded(QStringLiteral("avahi resolve"), [&] {
            // Each resolver is used for one answer. It leaves the list before being freed, or
            // finishResolve() would free it a second time.
            pending->resolvers.remove(resolver);
            avahi_service_resolver_free(resolver);
            --pending->outstanding;
            if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
                char text[AVAHI_ADDRESS_STR_MAX] = {};
                avahi_address_snprint(text, sizeof(text), address);
                const QString host = QString::fromLatin1(text);
                QStringList& bucket = address->proto == AVAHI_PROTO_INET ? pending->ipv4 : pending->others;
                // The same address can come back through several interfaces; it is listed once.
                if (!bucket.contains(host)) {
                    bucket.append(host);
                }
                // Port and attributes come from the first successful answer; later ones only add
                // addresses.
                if (!pending->found) {
                    pending->found = true;
                    pending->port = port;
                    pending->attributes = avahi::attributesFromTxtEntries(txtEntriesOf(txt));
                }
            }
            // Suppose three resolvers run. The first success leaves two outstanding and starts the
            // 250 ms window; if both answer in time the resolve ends at once, otherwise the timer
            // ends it with what was gathered. A failure alone does not start the window.
            // finishResolve() destroys pending, so nothing may touch it afterwards.
            if (pending->outstanding <= 0) {
                pending->owner->finishResolve(pending);
            } else if (pending->found && !pending->gatherTimer->isActive()) {
                pending->gatherTimer->start(kResolveGatherWindow);
            }
        });
    }
};

AvahiDnsSdBrowser::AvahiDnsSdBrowser(QString serviceType) : m_type(std::move(serviceType)) {}

AvahiDnsSdBrowser::~AvahiDnsSdBrowser() {
    releaseAvahiObjects();
}

// Resolvers and browser go before the connection, because freeing the avahi client frees what is
// left on it and these pointers would dangle. Clearing m_resolves also destroys the gather timers,
// whose handlers hold raw pointers to its elements. The name tables are emptied so that a new
// browse reports each instance as found again.
void AvahiDnsSdBrowser::releaseAvahiObjects() {
    for (const auto& pending : m_resolves) {
        for (AvahiServiceResolver* resolver : pending->resolvers) {
            avahi_service_resolver_free(resolver);
        }
        pending->resolvers.clear();
    }
    m_resolves.clear();
    if (m_browser != nullptr) {
        avahi_service_browser_free(m_browser);
        m_browser = nullptr;
    }
    m_entries.clear();
    m_lastAttributes.clear();
    m_resolvedNames.clear();
    m_connection.reset();
}

QCoro::Task<void> AvahiDnsSdBrowser::initialize() {
    if (m_ready) {
        co_return;
    }
    int error = AVAHI_OK;
    auto connection = AvahiClientConnection::open(
        [this](AvahiClientConnection::State state, int avahiError) {
            // The other states need no action here: a daemon that is registering or in collision
            // still answers queries.
            if (state == AvahiClientConnection::State::connecting || state == AvahiClientConnection::State::failed) {
                onConnectionLost(avahiError);
            }
        },
        error);
    // A client without a daemon is a valid object that merely waits, so a non-null connection is
    // not enough. Throwing drops it and leaves m_ready false, and initialize() can be tried again.
    if (!connection || !connection->isServing()) {
        throw DnsSdError(
            avahi::daemonUnreachableText(QStringLiteral("discoveryError"), connection ? AVAHI_ERR_NO_DAEMON : error));
    }
    m_connection = std::move(connection);
    // A fresh connection ends the defunct state; this is reached only on first use or after stop()
    // has cleared m_ready.
    m_defunct = false;
    m_ready = true;
}

bool AvahiDnsSdBrowser::isReady() const {
    return m_ready && !m_defunct;
}

Stream<DnsSdBrowseEvent> AvahiDnsSdBrowser::events() const {
    return m_events.stream();
}

QCoro::Task<void> AvahiDnsSdBrowser::start() {
    if (!m_ready) {
        throw DnsSdNotReadyError(QStringLiteral("Failed assertion: isReady — the browser is not initialised"));
    }
    if (m_defunct || !m_connection->isServing()) {
        throw DnsSdError(avahi::browseErrorText(AVAHI_ERR_DISCONNECTED, QStringLiteral("browsing ") + m_type));
    }
    // Already browsing: a second call neither creates another browser nor repeats
    // discoveryStarted.
    if (m_browser != nullptr) {
        co_return;
    }
    const QByteArray type = m_type.toUtf8();
    m_browser = avahi_service_browser_new(m_connection->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.constData(),
                                          nullptr, static_cast<AvahiLookupFlags>(0), &Callbacks::onBrowse, this);
    if (m_browser == nullptr) {
        throw DnsSdError(avahi::browseErrorText(m_connection->lastError(), QStringLiteral("browsing ") + m_type));
    }
    emitEvent(DnsSdBrowseEvent::Kind::discoveryStarted, std::nullopt);
}

// Also the way back after a lost daemon: with the old connection gone and m_ready cleared, the
// next initialize() opens a new one. discoveryStopped is sent even if browsing never began.
QCoro::Task<void> AvahiDnsSdBrowser::stop() {
    releaseAvahiObjects();
    m_ready = false;
    emitEvent(DnsSdBrowseEvent::Kind::discoveryStopped, std::nullopt);
    co_return;
}

// A plain function, not a coroutine: its exceptions reach the caller directly and mean the request
// never began. Once it has begun, the outcome comes as an event.
void AvahiDnsSdBrowser::resolve(const DnsSdService& service) {
    if (!m_ready || m_browser == nullptr) {
        throw DnsSdNotReadyError(QStringLiteral("Failed assertion: isReady — the browser is not running"));
    }
    if (m_defunct) {
        throw DnsSdError(avahi::browseErrorText(AVAHI_ERR_DISCONNECTED, QStringLiteral("resolving ") + service.name));
    }
    if (!startResolve(service.name, false)) {
        throw DnsSdError(
            avahi::browseErrorText(m_connection->lastError(), QStringLiteral("resolving ") + service.name));
    }
}

// Returns false when no resolver could be created; the pending object then dies here with its
// timer, and the caller decides whether that is an error. An instance seen on interface 2 over
// both IPv4 and IPv6 gets two resolvers.
bool AvahiDnsSdBrowser::startResolve(const QString& serviceName, bool update) {
    auto pending = std::make_unique<PendingResolve>();
    PendingResolve* raw = pending.get();
    pending->owner = this;
    pending->name = serviceName;
    pending->update = update;
    pending->gatherTimer = std::make_unique<QTimer>();
    pending->gatherTimer->setSingleShot(true);
    // The timer is its own context object, so the connection ends with it.
    QObject::connect(pending->gatherTimer.get(), &QTimer::timeout, pending->gatherTimer.get(),
                     [this, raw] { runGuarded(QStringLiteral("avahi resolve gather"), [&] { finishResolve(raw); }); });

    // Ask where the instance was seen, each for the address family of its protocol; an instance not
    // (or no longer) browsed is asked for anywhere.
    std::set<std::pair<int, int>> places{{AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC}};
    if (const auto seen = m_entries.find(serviceName); seen != m_entries.end() && !seen->second.empty()) {
        places = seen->second;
    }
    const QByteArray name = serviceName.toUtf8();
    const QByteArray type = m_type.toUtf8();
    for (const auto& [interface, protocol] : places) {
        AvahiServiceResolver* resolver =
            avahi_service_resolver_new(m_connection->client(), interface, protocol, name.constData(), type.constData(),
                                       nullptr, protocol, static_cast<AvahiLookupFlags>(0), &Callbacks::onResolve, raw);
        if (resolver != nullptr) {
            pending->resolvers.push_back(resolver);
            ++pending->outstanding;
        }
    }
    if (pending->outstanding == 0) {
        return false;
    }
    // Moving the pointer leaves the object where it is, so the address given to avahi and the
    // timer stays valid.
    m_resolves.push_back(std::move(pending));
    return true;
}

void AvahiDnsSdBrowser::onBrowseEvent(int interface, int protocol, int event, const char* rawName) {
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        const QString name = QString::fromUtf8(rawName);
        auto& places = m_entries[name];
        // Avahi reports an instance once per interface and protocol, while the consumer sees it as
        // one service. Seen on interfaces 2 and 3, it gives one serviceFound at the first sighting
        // and one serviceLost when the second place is gone.
        const bool first = places.empty();
        places.insert({interface, protocol});
        if (first) {
            emitEvent(DnsSdBrowseEvent::Kind::serviceFound, DnsSdService{name, m_type, 0, {}, {}});
            // Back after a re-registration: its record may have changed, and the consumer keeps a
            // recently resolved record without asking again. An update it cannot get is no failure.
            if (m_resolvedNames.contains(name) && !m_defunct) {
                startResolve(name, true);
            }
        }
        break;
    }
    case AVAHI_BROWSER_REMOVE: {
        const QString name = QString::fromUtf8(rawName);
        const auto seen = m_entries.find(name);
        // A name without recorded places was never reported as found, or was dropped with the
        // connection, so there is nothing to lose.
        if (seen == m_entries.end()) {
            break;
        }
        seen->second.erase({interface, protocol});
        if (seen->second.empty()) {
            m_entries.erase(seen);
            DnsSdAttributes attributes;
            // The loss event carries the last resolved attributes, since the removal itself brings
            // none. m_resolvedNames keeps the name, which is what triggers the refresh if the
            // instance returns.
            if (const auto last = m_lastAttributes.find(name); last != m_lastAttributes.end()) {
                attributes = last->second;
                m_lastAttributes.erase(last);
            }
            emitEvent(DnsSdBrowseEvent::Kind::serviceLost, DnsSdService{name, m_type, 0, {}, attributes});
        }
        break;
    }
    case AVAHI_BROWSER_FAILURE:
        emitError(avahi::browseErrorText(m_connection->lastError(), QStringLiteral("browsing ") + m_type));
        break;
    default:
        // The cache and the network said all they know for now: nothing to report.
        break;
    }
}

void AvahiDnsSdBrowser::finishResolve(PendingResolve* pending) {
    // Compares addresses without reading through the pointer, so a request already finished and
    // destroyed is simply not found.
    const auto found = std::find_if(m_resolves.begin(), m_resolves.end(),
                                    [pending](const auto& candidate) { return candidate.get() == pending; });
    if (found == m_resolves.end()) {
        return;
    }
    // Taken out of m_resolves before any event goes out: a reaction that starts or clears resolves
    // cannot disturb the one being reported.
    std::unique_ptr<PendingResolve> done = std::move(*found);
    m_resolves.erase(found);
    // Resolvers still waiting when the window closed; left alive, they would answer into a
    // destroyed object.
    for (AvahiServiceResolver* resolver : done->resolvers) {
        avahi_service_resolver_free(resolver);
    }
    done->resolvers.clear();
    // The timer outlives this request until its deferred deletion and must not fire again in
    // between.
    done->gatherTimer->stop();
    if (done->found) {
        m_lastAttributes[done->name] = done->attributes;
        m_resolvedNames.insert(done->name);
        emitEvent(done->update ? DnsSdBrowseEvent::Kind::serviceUpdated : DnsSdBrowseEvent::Kind::serviceResolved,
                  DnsSdService{done->name, m_type, done->port, done->ipv4 + done->others, done->attributes});
    } else if (!done->update) {
        emitEvent(DnsSdBrowseEvent::Kind::generic, DnsSdService{done->name, m_type, 0, {}, {}}, kResolveFailedNamedId);
    }
    // The timer may be the one signalling now: it goes on a later turn.
    done->gatherTimer.release()->deleteLater();
}

// Runs inside avahi's dispatch, so the connection and browser are only marked as dead and stay
// allocated until stop() or the destructor. The first loss alone is reported, and only if browsing
// had started.
void AvahiDnsSdBrowser::onConnectionLost(int avahiError) {
    if (m_defunct) {
        return;
    }
    m_defunct = true;
    m_entries.clear();
    if (m_browser != nullptr) {
        // A code that is not itself a connection loss is replaced, so the text always describes a
        // lost connection.
        emitError(avahi::browseErrorText(avahi::isConnectionLoss(avahiError) ? avahiError : AVAHI_ERR_DISCONNECTED,
                                         QStringLiteral("browsing ") + m_type));
    }
}

// Starting and stopping pass no service; the id is filled in only for a failed resolve. After the
// stream is closed, events are dropped.
void AvahiDnsSdBrowser::emitEvent(DnsSdBrowseEvent::Kind kind, std::optional<DnsSdService> service, const QString& id) {
    if (!m_events.isClosed()) {
        m_events.add(DnsSdBrowseEvent{kind, std::move(service), id});
    }
}

void AvahiDnsSdBrowser::emitError(const QString& text) {
    if (!m_events.isClosed()) {
        m_events.addError(std::make_exception_ptr(DnsSdError(text)));
    }
}

} // namespace tovrin
