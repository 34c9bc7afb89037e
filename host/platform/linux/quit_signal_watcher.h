#pragma once

#include <QObject>

class QSocketNotifier;

namespace tovrin::host {

// Turns SIGTERM and SIGINT into an orderly quit of the event loop, so a session ended from outside
// (logout, `kill`, Ctrl+C) closes its log and database the same way as quitting from the window.
// The signal handler only writes one byte to a socket pair; the quit itself runs on the event loop.
class QuitSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit QuitSignalWatcher(QObject* parent = nullptr);
    ~QuitSignalWatcher() override;

    // False when the handlers could not be installed (the signals then keep their default action).
    bool isInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void quitRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace tovrin::host
