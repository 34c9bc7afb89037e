#pragma once

#include "core/domain/services/app/app_restarter.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace tovrin {

// Restarts by quitting the event loop and, at the very end of shutdown (after the data folder's lock
// is released, so the new instance can take it), starting the program as a detached process.
class ProcessAppRestarter final : public AppRestarter {
public:
    // `quit` ends the event loop; by default a queued QCoreApplication::exit(0).
    ProcessAppRestarter(QString program, QStringList arguments, std::function<void()> quit = {});

    // Restarts this program with the arguments it was started with.
    static std::shared_ptr<ProcessAppRestarter> forThisProcess();

    bool restart(QString* error) override;

    // Whether a restart waits for the end of shutdown.
    static bool isPending();
    // Starts the program a restart asked for; false, with the reason, when it could not be started.
    // Called once the instance has let go of everything; does nothing when no restart is pending.
    static bool startPending(QString* error);

private:
    QString m_program;
    QStringList m_arguments;
    std::function<void()> m_quit;
};

} // namespace tovrin
