/*
 * Declares the service that listens to host network events and requests a firewall rule. Callers
 * take the events() stream and call startListening to have it fed; ensureFirewallRule works
 * without listening. The state of a subscription lives in a Session, defined in the source file,
 * and the callbacks reach it through weak pointers.
 */
#pragma once

#include "core/infrastructure/channels/channel_messenger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/scheduler.h"
#include "core/util/stream.h"
#include "core/util/wall_clock.h"
#include "features/native_network/domain/native_network_diagnostics_service.h"

#include <QVariant>

#include <chrono>
#include <memory>

namespace tovrin {

// The application's side of the two host channels: the interface events it parses into the `events`
// stream, and the firewall request "ensureFirewallRule".
class NativeNetworkDiagnosticsServiceImpl final : public NativeNetworkDiagnosticsService {
public:
    static constexpr const char* kEventChannelName = "com.velkora/native_network_events";
    static constexpr const char* kMethodChannelName = "com.velkora/native_network_diag";
    static constexpr const char* kLogTag = "NativeNetDiag";
    // How long ensureFirewallRule waits before it gives the status with the error "timeout".
    static constexpr std::chrono::seconds kFirewallReplyTimeout{150};

    struct Options {
        QString eventChannelName = QString::fromLatin1(kEventChannelName);
        QString methodChannelName = QString::fromLatin1(kMethodChannelName);
        // When false the host is not asked about the firewall at all and inbound access counts as open.
        bool asksHostAboutFirewall = true;
    };

    NativeNetworkDiagnosticsServiceImpl(const std::shared_ptr<ChannelMessenger>& messenger,
                                        std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> clock,
                                        Options options);
    // Uses default Options. This is an overload because the member initialisers of a nested struct
    // cannot be relied on in a default argument of the enclosing class.
    NativeNetworkDiagnosticsServiceImpl(const std::shared_ptr<ChannelMessenger>& messenger,
                                        std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> clock);
    ~NativeNetworkDiagnosticsServiceImpl() override;

    QCoro::Task<void> startListening() override;
    // Expected failures come back in the status's error; a reply that is not a map throws
    // FormatException.
    QCoro::Task<FirewallRuleStatus> ensureFirewallRule(int startPort, int endPort,
                                                       bool promptIfMissing = true) override;
    Stream<NativeNetworkEvent> events() const override { return m_events.stream(); }

    bool isListening() const { return m_listening; }

private:
    struct Session;

    void handleNativeEvent(const QVariant& message);
    void handleStreamError(const std::shared_ptr<Session>& session, const ChannelError& error);
    void handleStreamDone(const std::shared_ptr<Session>& session);
    void reportStreamError(const std::shared_ptr<Session>& session, const ChannelError& error);
    void logMissingEventChannel(const QString& message);

    std::shared_ptr<EventChannel> m_eventChannel;
    std::shared_ptr<MethodChannel> m_methodChannel;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_clock;
    bool m_asksHostAboutFirewall;
    std::shared_ptr<TaggedLogger> m_log;
    StreamController<NativeNetworkEvent> m_events;
    // True from a successful startListening until the current session's stream ends; an error
    // alone does not clear it.
    bool m_listening = false;
    // The lasting owner of the session: replacing or destroying it turns late callbacks into
    // no-ops.
    std::shared_ptr<Session> m_session;
};

} // namespace tovrin
