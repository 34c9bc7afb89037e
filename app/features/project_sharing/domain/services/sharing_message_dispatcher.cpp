/*
 * Routes one hand-over message at a time to the handler registered for its type. Text frames enter
 * through handleText, which decodes them and passes the result to dispatch; messages that are
 * already decoded can go to dispatch directly. The handler table is fixed at construction, and
 * both methods are const, so routing keeps no state between messages.
 */
#include "features/project_sharing/domain/services/sharing_message_dispatcher.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/tagged_logger.h"

namespace tovrin {

namespace {

// A peer chooses the type: only its start goes into a log line.
constexpr qsizetype kDispatchLoggedTypeLength = 64;

Json dispatchLineData(const QString& type, const std::optional<QString>& clientId) {
    Json data = Json::object();
    data["type"] = type.left(kDispatchLoggedTypeLength);
    if (clientId) {
        data["clientId"] = *clientId;
    }
    return data;
}

} // namespace

SharingMessageDispatcher::SharingMessageDispatcher(std::shared_ptr<TaggedLogger> log, QHash<QString, Handler> handlers)
    : m_log(std::move(log)), m_handlers(std::move(handlers)) {}

bool SharingMessageDispatcher::handleText(const QString& text, const DateTime& now) const {
    std::optional<WsSyncMessage> message;
    try {
        message = WsSyncMessage::fromJson(text, now);
    } catch (const std::exception& error) {
        // Logs the frame's length in place of its text. The false returned below means only that
        // decoding failed: a message whose handler threw, or whose type nobody knows, still yields
        // true.
        m_log->w(QStringLiteral("Failed to parse message"), Json{{"length", text.size()}}, LogError(error));
        return false;
    }
    dispatch(*message);
    return true;
}

void SharingMessageDispatcher::dispatch(const WsSyncMessage& message, const std::optional<QString>& clientId) const {
    const QString& type = message.type();
    m_log->d(QStringLiteral("WebSocket message received"), dispatchLineData(type, clientId));
    // The match is exact and case-sensitive. Handlers are looked up before the change
    // synchronisation check, so a handler registered for one of those types would win over
    // ignoring it.
    const auto handler = m_handlers.constFind(type);
    if (handler != m_handlers.constEnd()) {
        try {
            (*handler)(message);
        } catch (const std::exception& error) {
            m_log->w(QStringLiteral("Failed to handle message"), dispatchLineData(type, clientId), LogError(error));
        }
        // Returns even when the handler threw, so a known type is not also reported as unknown.
        return;
    }
    if (isChangelogSyncMessageType(type)) {
        m_log->d(QStringLiteral("Ignoring changelog_sync message on sharing channel"),
                 dispatchLineData(type, clientId));
        return;
    }
    m_log->w(QStringLiteral("Unknown message type: %1").arg(type.left(kDispatchLoggedTypeLength)),
             dispatchLineData(type, clientId));
}

} // namespace tovrin
