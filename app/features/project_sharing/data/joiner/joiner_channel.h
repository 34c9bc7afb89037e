#pragma once

#include "features/project_sharing/domain/entities/ws_sync_message.h"

#include <QMetaObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QWebSocket;

namespace tovrin {

class Scheduler;
class TaggedLogger;

// The joiner's one open connection to the owner: frames in, frames out and its end. The socket is
// aborted and freed with the channel.
class JoinerChannel {
public:
    // A connection on which nothing is acknowledged or heard for this long has dropped.
    static constexpr std::chrono::seconds kSilentLinkLimit{20};

    JoinerChannel(std::unique_ptr<QWebSocket> socket, QString name);
    ~JoinerChannel();
    JoinerChannel(const JoinerChannel&) = delete;
    JoinerChannel& operator=(const JoinerChannel&) = delete;

    // Names this connection to the file receiver.
    const QString& name() const { return m_name; }

    // Hands on each text frame, each socket error's text and the end of the connection (once). A binary
    // frame is no message of the protocol: dropped with a warning. Replaces earlier listening.
    void listen(std::function<void(const QString&)> onText, std::function<void(const QString&)> onError,
                std::function<void()> onClosed, std::shared_ptr<TaggedLogger> log);
    // Nothing more reaches the listeners, also what is already queued.
    void stopListening();

    bool isOpen() const;
    // False when the connection is no longer open and nothing was written.
    bool send(const WsSyncMessage& message);

    // Closes the connection, waiting at most `limit` for the owner's answer; then aborts it. Never throws:
    // a failure is only logged at debug level.
    QCoro::Task<void> close(std::shared_ptr<Scheduler> scheduler, std::chrono::milliseconds limit,
                            std::shared_ptr<TaggedLogger> log);

private:
    std::unique_ptr<QWebSocket> m_socket;
    QString m_name;
    std::vector<QMetaObject::Connection> m_listening;
    std::shared_ptr<bool> m_listeningAlive;
};

} // namespace tovrin
