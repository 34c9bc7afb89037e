/*
 * Accepts connections in batches on the event loop and hands each one, without a parent, to the
 * accepted handler. On Unix a notifier of its own watches the listening socket and the system's
 * accept call is used; elsewhere Qt's signals drive the same acceptBatch(). A failure that would
 * repeat at once goes through pauseThenResume(), which stops accepting, and a timer on the
 * scheduler starts it again.
 */
#include "features/lan_discovery/data/network/tcp_acceptor.h"

#include "core/infrastructure/app/open_file_limit.h"
#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "core/util/uncaught_error.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tovrin {

namespace {

#ifdef Q_OS_UNIX
int acceptOne(int listening) {
#ifdef Q_OS_LINUX
    // accept4 sets both flags in one step, so no child process started in between can inherit the
    // socket; the other branch needs separate calls.
    return ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
    const int socket = ::accept(listening, nullptr, nullptr);
    if (socket >= 0) {
        ::fcntl(socket, F_SETFD, FD_CLOEXEC);
        ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    }
    return socket;
#endif
}

// Expects one of the four shortage errors acceptBatch() lets through; ENOBUFS and ENOMEM share the
// default text.
QString shortageFor(int error) {
    switch (error) {
    case EMFILE:
        return OpenFileLimit::describeShortage();
    case ENFILE:
        return QStringLiteral("too many open files in the whole system");
    default:
        return QStringLiteral("out of memory or network buffers");
    }
}
#endif

} // namespace

// The listener is kept by reference and must outlive this object. On Unix it must already be
// listening, because its descriptor is read here once.
TcpAcceptor::TcpAcceptor(QTcpServer& listener, std::shared_ptr<Scheduler> scheduler, std::chrono::milliseconds pause,
                         Handlers handlers)
    : m_listener(listener), m_scheduler(std::move(scheduler)), m_pause(pause), m_handlers(std::move(handlers)),
      m_context(std::make_unique<QObject>()) {
#ifdef Q_OS_UNIX
    // Qt's own notifier goes quiet for good; this one takes the listening socket over.
    m_listener.pauseAccepting();
    m_notifier = std::make_unique<QSocketNotifier>(m_listener.socketDescriptor(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_context.get(),
                     [this] { runGuarded(QStringLiteral("TCP accept"), [this] { acceptBatch(); }); });
#else
    QObject::connect(&m_listener, &QTcpServer::newConnection, m_context.get(),
                     [this] { runGuarded(QStringLiteral("TCP accept"), [this] { acceptBatch(); }); });
    QObject::connect(&m_listener, &QTcpServer::acceptError, m_context.get(),
                     [this](QAbstractSocket::SocketError error) {
                         runGuarded(QStringLiteral("TCP accept error"), [this, error] {
                             // Qt has paused accepting: it resumes after our pause.
                             pauseThenResume();
                             if (error == QAbstractSocket::SocketResourceError) {
                                 m_handlers.outOfResources(OpenFileLimit::describeShortage());
                             } else {
                                 m_handlers.failed(m_listener.errorString());
                             }
                         });
                     });
#endif
}

TcpAcceptor::~TcpAcceptor() {
    // The signal connections and the resume timer capture this, so they are cut before the members
    // they use go away.
    m_context.reset();
    m_resume.cancel();
    m_notifier.reset();
}

void TcpAcceptor::acceptBatch() {
#ifdef Q_OS_UNIX
    const int listening = static_cast<int>(m_notifier->socket());
    // Connections beyond the batch stay queued in the kernel; the socket remains readable, so the
    // notifier fires again on the next turn. Skipped attempts count too: 60 accepted and 4 reset
    // ones fill a batch of 64.
    for (int taken = 0; taken < kBatch && !m_paused; ++taken) {
        const int socket = acceptOne(listening);
        if (socket < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                return;
            }
            // A connection that was reset before we took it costs nothing.
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) {
                continue;
            }
            // Pausing comes before the report, so a handler that asks isPaused() already gets
            // true.
            pauseThenResume();
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                m_handlers.outOfResources(shortageFor(error));
            } else {
                m_handlers.failed(QString::fromLocal8Bit(std::strerror(error)));
            }
            return;
        }
        auto* connection = new QTcpSocket();
        // When Qt refuses the descriptor it has not taken it over, so it is closed here or it
        // would leak.
        if (!connection->setSocketDescriptor(socket)) {
            delete connection;
            ::close(socket);
            continue;
        }
        sendWithoutDelay(*connection);
        m_handlers.accepted(connection);
    }
#else
    // Qt signals a batch once: all of it is taken now.
    while (m_listener.hasPendingConnections()) {
        QTcpSocket* connection = m_listener.nextPendingConnection();
        if (connection == nullptr) {
            return;
        }
        // Qt makes the connection a child of the listener, which would delete it along with
        // itself; the handler is to own it.
        connection->setParent(nullptr);
        sendWithoutDelay(*connection);
        m_handlers.accepted(connection);
    }
#endif
}

void TcpAcceptor::pauseThenResume() {
    m_paused = true;
    if (m_notifier) {
        m_notifier->setEnabled(false);
    }
    m_resume = m_scheduler->singleShot(m_pause, [this] {
        m_paused = false;
        // The notifier exists on Unix alone, so its presence also tells which side has to resume.
        if (m_notifier) {
            m_notifier->setEnabled(true);
        } else {
            m_listener.resumeAccepting();
        }
    });
}

} // namespace tovrin
