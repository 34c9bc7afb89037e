#pragma once

#include "core/util/scheduler.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace tovrin {

// A second start on a data folder asks the running instance that holds it to come forward instead of
// opening a second window. The holder listens on a local socket in the user's runtime folder, named from
// a hash of the data folder; only a user-only folder (owned by us, mode 0700) is used.
class InstanceActivation {
public:
    static constexpr const char* kRequest = "activate";
    static constexpr const char* kAnswer = "activated";
    // How long a second start waits for the holder's answer.
    static constexpr std::chrono::milliseconds kAnswerDeadline{2000};

    // The user's runtime folder ($XDG_RUNTIME_DIR, else one Qt makes), or empty when there is no
    // folder that only this user can enter.
    static QString userRuntimeFolder();
    // The socket for a data folder inside a runtime folder; empty when either is empty or the path is too
    // long for a local socket.
    static QString socketPathFor(const QString& dataFolder, const QString& runtimeFolder);
    // Sends the request and waits for the answer; true when the holder answered in time. Blocks: it runs
    // before the event loop.
    static bool requestActivation(const QString& socketPath, std::chrono::milliseconds deadline = kAnswerDeadline);
};

// The holder's side. What a connecting client can make us hold is bounded: a few clients at a time,
// at most kMaxRequestBytes each, for at most kClientDeadline; only the exact request acts.
class InstanceActivationServer {
public:
    static constexpr qsizetype kMaxRequestBytes = 64;
    static constexpr int kMaxClients = 4;
    static constexpr std::chrono::milliseconds kClientDeadline{1000};

    InstanceActivationServer(std::shared_ptr<Scheduler> scheduler, std::function<void()> onActivate);
    ~InstanceActivationServer();
    InstanceActivationServer(const InstanceActivationServer&) = delete;
    InstanceActivationServer& operator=(const InstanceActivationServer&) = delete;

    // Listens at the path, replacing a socket file left by a holder that is gone (only the holder of
    // the data folder calls this, so any file there is stale). False with errorText() when it cannot.
    bool listen(const QString& socketPath);
    QString errorText() const { return m_errorText; }
    int clientCount() const { return static_cast<int>(m_clients.size()); }

private:
    struct Client {
        QLocalSocket* socket = nullptr;
        QByteArray received;
        Timer deadline;
    };

    void accept();
    void read(QLocalSocket* socket);
    void drop(QLocalSocket* socket);

    std::shared_ptr<Scheduler> m_scheduler;
    std::function<void()> m_onActivate;
    std::unique_ptr<QLocalServer> m_server;
    std::vector<std::unique_ptr<Client>> m_clients;
    QString m_errorText;
};

} // namespace tovrin
