#pragma once

#include "core/infrastructure/mdns_platform/dns_sd_plugin.h"

#include <QString>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>

struct AvahiServiceBrowser;

namespace tovrin {

class AvahiClientConnection;

// Browses one service type through the Avahi daemon on every interface and protocol. The daemon reports
// an instance once per interface and protocol; here it is found with its first report and lost with
// its last. A resolve asks every interface and protocol the instance was seen on and answers once,
// with every address it got, IPv4 first (always as serviceResolved). A lost daemon is reported as an
// error holding "DefunctConnection"; the owner makes a new browser.
class AvahiDnsSdBrowser final : public DnsSdBrowser {
public:
    explicit AvahiDnsSdBrowser(QString serviceType);
    ~AvahiDnsSdBrowser() override;
    AvahiDnsSdBrowser(const AvahiDnsSdBrowser&) = delete;
    AvahiDnsSdBrowser& operator=(const AvahiDnsSdBrowser&) = delete;

    QCoro::Task<void> initialize() override;
    bool isReady() const override;
    Stream<DnsSdBrowseEvent> events() const override;
    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    void resolve(const DnsSdService& service) override;

    struct PendingResolve;
    struct Callbacks;

private:
    void onBrowseEvent(int interface, int protocol, int event, const char* rawName);
    void emitEvent(DnsSdBrowseEvent::Kind kind, std::optional<DnsSdService> service, const QString& id = {});
    void emitError(const QString& text);
    void onConnectionLost(int avahiError);
    void finishResolve(PendingResolve* pending);
    // Sends the resolvers of one instance; `update` reports the answer as an update of a record resolved
    // before. False when no resolver could be made.
    bool startResolve(const QString& name, bool update);
    void releaseAvahiObjects();

    QString m_type;
    std::unique_ptr<AvahiClientConnection> m_connection;
    AvahiServiceBrowser* m_browser = nullptr;
    bool m_ready = false;
    bool m_defunct = false;
    // Instance name → the (interface, protocol) pairs it is currently reported on.
    std::map<QString, std::set<std::pair<int, int>>> m_entries;
    // Instance name → the TXT attributes of its last answer, carried by its lost event.
    std::map<QString, DnsSdAttributes> m_lastAttributes;
    // Instances resolved in this browse: when one comes back (a re-registration that changed its TXT
    // record), its new record is resolved and reported as an update.
    std::set<QString> m_resolvedNames;
    std::list<std::unique_ptr<PendingResolve>> m_resolves;
    StreamController<DnsSdBrowseEvent> m_events;
};

} // namespace tovrin
