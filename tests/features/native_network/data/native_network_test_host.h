#pragma once

// The host's side of the two native network channels, played by the test on a real ChannelMessenger.

#include "core/infrastructure/channels/channel_messenger.h"
#include "features/native_network/data/native_network_diagnostics_service_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovrin::test {

// Feeds the event channel as the host does: keeps the sink of the listener that arrived.
class FakeNetworkEventProducer {
public:
    explicit FakeNetworkEventProducer(ChannelMessenger& messenger)
        : m_channel(
              messenger.eventChannel(QString::fromLatin1(NativeNetworkDiagnosticsServiceImpl::kEventChannelName))) {}

    void install() {
        m_channel->setStreamHandler(StreamHandler{[this](const QVariant&, std::shared_ptr<EventSink> sink) {
                                                      ++listens;
                                                      m_sink = std::move(sink);
                                                  },
                                                  [this](const QVariant&) { m_sink.reset(); }});
    }
    // A host that refuses every subscription.
    void installRefusing() {
        m_channel->setStreamHandler(StreamHandler{
            [](const QVariant&, std::shared_ptr<EventSink>) { throw TovrinException(QStringLiteral("no watcher")); },
            {}});
    }

    // Sends one message and lets it reach every listener.
    void send(const QVariant& message) {
        m_sink->success(message);
        drainEventLoop();
    }
    void sendError(const QString& code) {
        m_sink->error(code, QStringLiteral("watcher hiccup"));
        drainEventLoop();
    }
    void end() {
        m_sink->endOfStream();
        drainEventLoop();
    }

    int listens = 0;

private:
    std::shared_ptr<EventChannel> m_channel;
    std::shared_ptr<EventSink> m_sink;
};

// The service over a real messenger whose host side the test plays, in virtual time, with its log captured.
class NativeNetworkHostTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    LogCapture capture{scheduler->wallClock()};
    std::shared_ptr<ChannelMessenger> messenger = std::make_shared<ChannelMessenger>();
    FakeNetworkEventProducer host{*messenger};
    std::shared_ptr<NativeNetworkDiagnosticsServiceImpl> service =
        std::make_shared<NativeNetworkDiagnosticsServiceImpl>(messenger, scheduler, scheduler->wallClock());
};

} // namespace tovrin::test
