#pragma once

#include "core/infrastructure/channels/method_channel.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin::host {

// The host keeps no log of its own: its lines go to the application over "com.velkora/native_logger"
// (method "log", no reply awaited), which writes them into its structured log under the host's tag.
class HostLog {
public:
    static constexpr const char* kInterfaceTag = "NativeNet.Linux";
    static constexpr const char* kFirewallTag = "NativeNet.Firewall";

    // channel may be null: lines are then dropped.
    explicit HostLog(std::shared_ptr<MethodChannel> channel);

    // level is "i", "w" or "e"; "data" is sent only when not empty.
    void send(const QString& tag, const QString& level, const QString& message, const QVariantMap& data = {}) const;

    // The same, completing once the application has taken the line: lines that must come before something
    // else (an answer) are awaited in turn.
    QCoro::Task<void> deliver(const QString& tag, const QString& level, const QString& message,
                              const QVariantMap& data = {}) const;

    // The argument map of one line.
    static QVariantMap lineArguments(const QString& tag, const QString& level, const QString& message,
                                     const QVariantMap& data);

    // A list of texts as channels carry lists: a list of values.
    static QVariantList textList(const QStringList& texts);

private:
    std::shared_ptr<MethodChannel> m_channel;
};

} // namespace tovrin::host
