#pragma once

#include "core/shared/logger/session/log_session_context.h"
#include "core/shared/logger/session/previous_session_outcome.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// Keeps ".session_active" in the application-support folder up to date while this run lives, and at
// the next start tells from it and from the host's record files how the previous run ended. One per
// process.
class SessionLifecycleMarker {
public:
    // Gives the application-support folder; returns none or throws when there is none.
    using SupportFolderResolver = std::function<std::optional<QString>()>;

    static constexpr const char* kMarkerFileName = ".session_active";
    static constexpr const char* kCrashRecordFileName = "last_crash.txt";
    static constexpr const char* kCleanExitFileName = "clean_exit.marker";
    static constexpr const char* kBreadcrumbsFileName = "last_crash_breadcrumbs.txt";
    // No more than this is read of a record file; a larger one is not the host's.
    static constexpr qint64 kMaxRecordFileBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds kHeartbeatInterval{5000};
    // A crash record this old or older belongs to some earlier run, not the previous one.
    static constexpr qint64 kCrashRecordMaxAgeMicroseconds = 43'200'000'000LL;

    // Which process and which boot this run is; the host's journal look at the next start asks for it.
    struct ProcessIdentity {
        qint64 pid = 0;
        std::optional<QString> bootId;

        // This process, and the boot id the kernel gives (none when it cannot be read).
        static ProcessIdentity current();
    };

    SessionLifecycleMarker(SupportFolderResolver supportFolder, std::shared_ptr<const WallClock> clock,
                           std::shared_ptr<Scheduler> scheduler, ProcessIdentity identity = ProcessIdentity::current());
    SessionLifecycleMarker(const SessionLifecycleMarker&) = delete;
    SessionLifecycleMarker& operator=(const SessionLifecycleMarker&) = delete;

    // The application-support folder of the process (AppPaths).
    static SupportFolderResolver applicationSupportFolder();

    // What the host's journal look found for the previous run ("unreadable"), reported with it.
    void setPreviousRunJournal(std::optional<QString> journal) { m_previousRunJournal = std::move(journal); }

    // Consumes the previous run's marker and the host's record files. None when there is no folder or
    // the previous run left no marker.
    QCoro::Task<std::optional<PreviousSessionOutcome>> claimPreviousSession();
    // Writes this run's marker (with this process's id and the boot's id, for the host's journal look at
    // the next start) and starts the heartbeat; a null context writes a null session id.
    QCoro::Task<void> markActive(std::shared_ptr<const LogSessionContext> context);
    // Records how this run ended (a user quit unless said otherwise) in the marker and stops keeping it.
    void markEnded(SessionEndReason reason = SessionEndReason::userQuit);

    bool isActive() const { return m_markerFile.has_value(); }

private:
    std::optional<QString> resolveFolder();
    void beat();

    SupportFolderResolver m_resolveFolder;
    std::shared_ptr<const WallClock> m_clock;
    std::shared_ptr<Scheduler> m_scheduler;
    std::optional<QString> m_folder;
    std::optional<QString> m_markerFile;
    std::optional<QString> m_previousRunJournal;
    ProcessIdentity m_identity;
    Json m_content = Json::object();
    Timer m_heartbeat;
};

} // namespace tovrin
