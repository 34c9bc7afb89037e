/*
 * Packs each log line into an argument map and passes it to the "log" method of the channel. Both
 * ways of sending build the same map and differ only in whether the caller can wait for the reply;
 * without a channel both do nothing.
 */
#include "host_log.h"

namespace tovrin::host {

HostLog::HostLog(std::shared_ptr<MethodChannel> channel) : m_channel(std::move(channel)) {}

QVariantMap HostLog::lineArguments(const QString& tag, const QString& level, const QString& message,
                                   const QVariantMap& data) {
    QVariantMap line;
    line.insert(QStringLiteral("level"), level);
    line.insert(QStringLiteral("tag"), tag);
    line.insert(QStringLiteral("message"), message);
    // A line without data has no "data" key at all, so a receiver has to treat the key as
    // optional.
    if (!data.isEmpty()) {
        line.insert(QStringLiteral("data"), data);
    }
    return line;
}

QVariantList HostLog::textList(const QStringList& texts) {
    QVariantList list;
    list.reserve(texts.size());
    for (const QString& text : texts) {
        list.append(text);
    }
    return list;
}

void HostLog::send(const QString& tag, const QString& level, const QString& message, const QVariantMap& data) const {
    if (!m_channel) {
        return;
    }
    // Fire and forget: the call is delivered even though its reply is never awaited.
    [[maybe_unused]] auto reply =
        m_channel->invokeMethod(QStringLiteral("log"), lineArguments(tag, level, message, data));
}

QCoro::Task<void> HostLog::deliver(const QString& tag, const QString& level, const QString& message,
                                   const QVariantMap& data) const {
    // Completes at once, so a caller awaiting its lines in turn is not held up when there is no
    // channel.
    if (!m_channel) {
        co_return;
    }
    // The reference parameters are read here, before the wait; the caller's strings may be gone
    // after it.
    auto reply = m_channel->invokeMethod(QStringLiteral("log"), lineArguments(tag, level, message, data));
    co_await std::move(reply);
}

} // namespace tovrin::host
