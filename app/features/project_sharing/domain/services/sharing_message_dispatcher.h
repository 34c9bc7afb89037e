#pragma once

#include "features/project_sharing/domain/entities/ws_sync_message.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class TaggedLogger;

// The dispatch rule both sides of a hand-over share: a type with a handler goes to it; change
// synchronisation's types are left to that protocol; anything else is dropped with a warning. Nothing
// is ever sent back, and no handler's error leaves dispatch.
class SharingMessageDispatcher {
public:
    using Handler = std::function<void(const WsSyncMessage&)>;

    SharingMessageDispatcher(std::shared_ptr<TaggedLogger> log, QHash<QString, Handler> handlers);

    // The joiner's entry: one frame's text. A frame that does not decode is logged as "Failed to parse
    // message" and dropped; false then.
    bool handleText(const QString& text, const DateTime& now) const;
    // clientId names the server's connection on the owner's side and goes into every line about it.
    void dispatch(const WsSyncMessage& message, const std::optional<QString>& clientId = std::nullopt) const;

private:
    std::shared_ptr<TaggedLogger> m_log;
    QHash<QString, Handler> m_handlers;
};

} // namespace tovrin
