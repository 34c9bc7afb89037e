#pragma once

#include "core/infrastructure/channels/event_channel.h"
#include "core/infrastructure/channels/method_channel.h"
#include "core/util/export.h"

#include <QHash>
#include <QString>

#include <memory>

namespace tovrin {

// The registry of named channels that the host and the application share. The same name always gives
// the same channel, so whichever side asks first creates it. Method and event channels have separate
// names.
class TOVRIN_EXPORT ChannelMessenger {
public:
    ChannelMessenger() = default;
    ChannelMessenger(const ChannelMessenger&) = delete;
    ChannelMessenger& operator=(const ChannelMessenger&) = delete;

    std::shared_ptr<MethodChannel> methodChannel(const QString& name);
    std::shared_ptr<EventChannel> eventChannel(const QString& name);

private:
    QHash<QString, std::shared_ptr<MethodChannel>> m_methodChannels;
    QHash<QString, std::shared_ptr<EventChannel>> m_eventChannels;
};

} // namespace tovrin
