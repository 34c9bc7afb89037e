#pragma once

#include "core/infrastructure/channels/method_call.h"
#include "core/infrastructure/channels/method_channel.h"
#include "core/infrastructure/channels/method_result.h"

#include <QString>

#include <memory>

namespace tovrin {

// Passes the log lines that the host sends over its method channel into our logger, so host events
// land in the same history and session files as everything else.
class NativeLogReceiver {
public:
    static QString channelName(); // "com.velkora/native_logger"

    // channel is null when no channel messenger exists (test runs); start then only logs that.
    explicit NativeLogReceiver(std::shared_ptr<MethodChannel> channel);

    // Installs the channel handler once; later calls do nothing.
    void start();
    bool isStarted() const { return m_started; }

    // Answers one call: "log" lines go to the logger; every call gets a null success.
    static MethodResult handleCall(const MethodCall& call);

private:
    std::shared_ptr<MethodChannel> m_channel;
    bool m_started = false;
};

} // namespace tovrin
