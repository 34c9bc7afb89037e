#pragma once

#include "core/util/scheduler.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace tovrin {

// Takes the connections of a listening QTcpServer. Qt treats "too many open files" on accept as a
// passing condition and retries at once, round and round, without a word: the event loop spins and
// nobody learns why. Here accepting pauses for a while instead and the shortage is reported as what
// it is; the listener itself stays as it was. (Where this is not Unix, Qt's own accepting is used and
// its accept errors are handled the same way.)
class TcpAcceptor final {
public:
    struct Handlers {
        // A new connection without parent; the handler owns it.
        std::function<void(QTcpSocket* socket)> accepted;
        // Out of file handles or memory; accepting resumes after the pause.
        std::function<void(const QString& shortage)> outOfResources;
        // Any other accept failure; accepting resumes after the pause too.
        std::function<void(const QString& error)> failed;
    };

    // Most connections taken in one turn of the event loop (on Unix); the rest wait for the next turn.
    static constexpr int kBatch = 64;

    TcpAcceptor(QTcpServer& listener, std::shared_ptr<Scheduler> scheduler, std::chrono::milliseconds pause,
                Handlers handlers);
    ~TcpAcceptor();
    TcpAcceptor(const TcpAcceptor&) = delete;
    TcpAcceptor& operator=(const TcpAcceptor&) = delete;

    bool isPaused() const { return m_paused; }

private:
    void acceptBatch();
    void pauseThenResume();

    QTcpServer& m_listener;
    std::shared_ptr<Scheduler> m_scheduler;
    std::chrono::milliseconds m_pause;
    Handlers m_handlers;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QObject> m_context;
    Timer m_resume;
    bool m_paused = false;
};

} // namespace tovrin
