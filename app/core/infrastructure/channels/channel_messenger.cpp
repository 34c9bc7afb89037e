/*
 * Looks channels up by name in two hashes, one for each kind, creating a channel on its first
 * request and handing out shared ownership of the stored one.
 */
#include "core/infrastructure/channels/channel_messenger.h"

namespace tovrin {

std::shared_ptr<MethodChannel> ChannelMessenger::methodChannel(const QString& name) {
    auto& channel = m_methodChannels[name];
    if (!channel) {
        channel = std::make_shared<MethodChannel>(name);
    }
    return channel;
}

std::shared_ptr<EventChannel> ChannelMessenger::eventChannel(const QString& name) {
    auto& channel = m_eventChannels[name];
    if (!channel) {
        channel = std::make_shared<EventChannel>(name);
    }
    return channel;
}

} // namespace tovrin
