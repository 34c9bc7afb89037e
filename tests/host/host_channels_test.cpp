/*
 * Checks what the host's diagnostics channel answers when it is called by name through the
 * messenger. The reply travels back as a channel value, is turned into JSON and then read as a
 * FirewallRuleStatus, so the test covers the form of the answer as well as its content.
 */
#include "core/infrastructure/channels/channel_value.h"
#include "core/util/json.h"
#include "features/network_access/domain/firewall_rule_status.h"
#include "host_channels.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin::host {
namespace {

TEST(HostChannelsTest, TheFirewallCheckAnswersThatInboundAccessIsOpen) {
    const auto messenger = HostChannels::create();
    const auto diagnostics = messenger->methodChannel(QString::fromLatin1(HostChannels::kDiagnosticsChannel));
    const MethodResult answer = test::await(diagnostics->invokeMethod(QStringLiteral("ensureFirewallRule")));
    ASSERT_TRUE(answer.isSuccess());
    const FirewallRuleStatus status = FirewallRuleStatus::fromMap(channelValueToJson(answer.value()));
    EXPECT_FALSE(status.firewallEnabled);
    EXPECT_FALSE(status.blockedByRule);
    EXPECT_FALSE(status.blockAllInbound);

    // An unknown method has to be told apart from a failed one, so the answer must be "not
    // implemented".
    const MethodResult other = test::await(diagnostics->invokeMethod(QStringLiteral("somethingElse")));
    EXPECT_TRUE(other.isNotImplemented());
    // The log channel is there for the application to answer.
    EXPECT_FALSE(messenger->methodChannel(QString::fromLatin1(HostChannels::kLoggerChannel))->hasMethodCallHandler());
}

} // namespace
} // namespace tovrin::host
