#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace tovrin {

class ServiceLocator;

// A way for end-to-end tests to drive a running program without any hidden screen. Only when the
// environment names a socket path in "TOVRIN_TEST_CONTROL" does the program listen there, for lines of
// JSON, one command each; it answers on the same connection, a JSON line per event. Nothing is read or
// opened otherwise. The commands and answers are listed in tests/support/app_process.h.
class TestControlChannel final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kEnvironmentVariable = "TOVRIN_TEST_CONTROL";
    // A command line longer than this closes the connection.
    static constexpr qsizetype kMaxLineBytes = 65536;
    // The bounds of a shortened automatic-sync period.
    static constexpr qint64 kMinAutoSyncIntervalMs = 1000;
    static constexpr qint64 kMaxAutoSyncIntervalMs = 3600000;

    // Whether the environment asks for the channel: the program then also runs the scripted desktop.
    static bool isRequested();
    // Starts listening when the variable is set; the channel lives until the process ends.
    static void startIfRequested(ServiceLocator& registry);

private:
    TestControlChannel(ServiceLocator& registry, QString path);
    bool listen();
    void onConnection();
    void onReadable(QLocalSocket* socket);
    void handleLine(QLocalSocket* socket, const QByteArray& line);
    void startSync(QLocalSocket* socket, const QString& peerId, const QString& projectId);
    void setAutoSyncInterval(QLocalSocket* socket, qint64 milliseconds);
    void sendPairMessage(QLocalSocket* socket, const QString& kind, const QString& peerId, const QString& projectId,
                         const QString& requestId);
    void renameNode(QLocalSocket* socket, const QString& projectId, const QString& nodeId, const QString& name);
    void acceptPairRequests(QLocalSocket* socket);
    void answerPairDialog(QLocalSocket* socket, bool accept);
    void clickButton(QLocalSocket* socket, const QString& objectName);
    void unpinProject(QLocalSocket* socket, const QString& projectId);
    void listPeers(QLocalSocket* socket);

    ServiceLocator& m_registry;
    QString m_path;
    QLocalServer* m_server = nullptr;
};

} // namespace tovrin
