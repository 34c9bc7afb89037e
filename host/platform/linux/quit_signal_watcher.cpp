/*
 * Brings SIGTERM and SIGINT onto the Qt event loop. The handler writes the signal number as one
 * byte into a socket pair; a notifier on the other end wakes the loop, which reads the byte and
 * emits quitRequested. The pair is file-wide because a handler receives no context pointer.
 */
#include "platform/linux/quit_signal_watcher.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>

namespace tovrin::host {

namespace {

// Written by the handler, read on the event loop. One watcher per process.
int g_signalSockets[2] = {-1, -1};

void onQuitSignal(int signalNumber) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing else is safe in a handler; a full pipe means a quit is pending anyway.
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[0], &byte, 1);
}

constexpr std::array<int, 2> kQuitSignals = {SIGTERM, SIGINT};

} // namespace

QuitSignalWatcher::QuitSignalWatcher(QObject* parent) : QObject(parent) {
    if (g_signalSockets[0] != -1 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalSockets) != 0) {
        return;
    }
    m_notifier = new QSocketNotifier(g_signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignalWatcher::onReadable);
    // Handlers are installed last, when both sockets exist for them to use.
    for (const int signalNumber : kQuitSignals) {
        struct sigaction action = {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

QuitSignalWatcher::~QuitSignalWatcher() {
    if (m_notifier == nullptr) {
        return;
    }
    // Default handling returns before the sockets close, so a later signal does not write to a
    // closed descriptor.
    for (const int signalNumber : kQuitSignals) {
        ::signal(signalNumber, SIG_DFL);
    }
    // Deleted by hand because QObject would delete its children only after the sockets are closed.
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_signalSockets[0]);
    ::close(g_signalSockets[1]);
    g_signalSockets[0] = g_signalSockets[1] = -1;
}

void QuitSignalWatcher::onReadable() {
    unsigned char byte = 0;
    if (::read(g_signalSockets[1], &byte, 1) == 1) {
        Q_EMIT quitRequested(byte);
    }
}

} // namespace tovrin::host
