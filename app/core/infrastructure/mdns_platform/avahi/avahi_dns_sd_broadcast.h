#pragma once

#include "core/infrastructure/mdns_platform/dns_sd_plugin.h"

#include <memory>

struct AvahiEntryGroup;

namespace tovrin {

class AvahiClientConnection;

// Publishes one service through an Avahi entry group. A name already in use on the network, at adding
// time or later, moves the service to "<name> (2)", " (3)"…, reported as nameTaken once the daemon
// established it. Refusals, failures of the group and a lost daemon arrive as errors on the event
// stream (texts the advertiser classifies); after a lost daemon the owner makes a new broadcast.
class AvahiDnsSdBroadcast final : public DnsSdBroadcast {
public:
    explicit AvahiDnsSdBroadcast(DnsSdService service);
    ~AvahiDnsSdBroadcast() override;
    AvahiDnsSdBroadcast(const AvahiDnsSdBroadcast&) = delete;
    AvahiDnsSdBroadcast& operator=(const AvahiDnsSdBroadcast&) = delete;

    QCoro::Task<void> initialize() override;
    std::optional<Stream<DnsSdBroadcastEvent>> events() const override;
    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;

    // The name the service is (being) registered under.
    const QString& currentName() const { return m_currentName; }

    struct Callbacks;

private:
    void onConnectionState(int state, int avahiError);
    void onGroupState(int state);
    // Adds the service under the current name and commits, renaming past names in use; a refusal goes
    // on the stream.
    void registerService();
    void releaseGroup();
    void fail(int avahiError, const QString& what);

    DnsSdService m_service;
    QString m_currentName;
    std::unique_ptr<AvahiClientConnection> m_connection;
    AvahiEntryGroup* m_group = nullptr;
    bool m_wanted = false;
    bool m_defunct = false;
    bool m_established = false;
    StreamController<DnsSdBroadcastEvent> m_events;
};

} // namespace tovrin
