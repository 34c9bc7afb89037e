#pragma once

#include "core/infrastructure/app/app_config.h"
#include "core/infrastructure/database/schema_sql.h"
#include "core/shared/logger/default_logger_factory.h"
#include "core/shared/logger/session/session_end_reason.h"
#include "core/util/json_fwd.h"
#include "shell/di.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace tovrin {

class AppShell;
struct FirewallRuleStatus;

// The start-up routine: logging, the registration chain, the database warm-up that chooses between the
// normal application and a recovery screen, the services that must run before the first frame, the
// firewall check, and the catch-all guard for every error nobody awaited.
class Application {
public:
    struct Platform {
        DefaultLoggerFactory::Platform logging;
        DIPlatform di;
        // The build flavour's text form ("Configs.prod").
        QString flavor = AppConfig::buildFlavor();
    };

    static constexpr int kRequiredDbVersion = db::kSchemaVersion;
    static constexpr int kFirewallStartPort = 8765;
    static constexpr int kFirewallEndPort = 8775;

    // Runs the start-up routine under the catch-all guard. A start-up that fails before any view was
    // launched is logged and shown by the shell, so the process never sits windowless.
    static void run(std::shared_ptr<AppShell> shell, Platform platform);
    // The routine itself; completes when a view was launched.
    static QCoro::Task<void> initialize(std::shared_ptr<AppShell> shell, Platform platform);
    // From the database warm-up to the launch; runs again when the user retries a database in use.
    static QCoro::Task<void> startOnDatabase(std::shared_ptr<AppShell> shell, std::shared_ptr<AppConfig> config);
    // After the event loop has ended, before QApplication goes: stops discovery (when it was ever made),
    // records the end of the session if the quit did not, writes and closes the session log, then lets
    // go of every service newest first and of the logger, so no Qt object outlives the application object.
    // `reason` is how the session log and the next start tell this end (a user quit unless the display
    // went away under the program).
    static void shutdown(SessionEndReason reason = SessionEndReason::userQuit);

    // Why the database cannot be used at start-up, which decides the screen that says so.
    struct DatabaseFailure {
        enum class Kind {
            // The file's schema is not this build's: the version-mismatch screen.
            versionMismatch,
            // Another program holds the file: the in-use view, which retries.
            inUse,
            // The folder or the disk is at fault, not the file: the start-up error.
            unusableHere,
            // Anything else: the migration-failure recovery screen.
            needsRecovery,
        };
        Kind kind = Kind::needsRecovery;
        // The failure's text; for unusableHere the user's message first.
        QString error;
        // unusableHere: the problem's name, for the log.
        QString problem;
        // versionMismatch: the file's version and the one this build needs.
        int actualVersion = 0;
        int requiredVersion = 0;
    };

    // None when the database is ready.
    static QCoro::Task<std::optional<DatabaseFailure>> warmUpDatabase();
    static std::optional<DatabaseFailure> detectTrueDowngrade();
    static std::optional<DatabaseFailure> detectSchemaVersionMismatch(const QString& errorText);

    // Never fails.
    static QCoro::Task<void> ensureWindowsFirewallRule();
    static void reportFirewallStatus(const FirewallRuleStatus& status);

    static void installGlobalErrorHandlers();
    static void logMdnsBackendRevision();
    // Lifts the soft limit on open files to the hard one: every peer connection holds a file handle.
    static void raiseOpenFileLimit();

    // The catch-all guard: never rethrows.
    static void onUncaughtError(std::exception_ptr error, const QString& where);
    static bool isMdnsTransientSocketError(std::exception_ptr error);
    static bool isSdkSetOptionOnResetSocket(std::exception_ptr error, const QString& stackText);
    static bool isMdnsPluginChannelTeardown(std::exception_ptr error);

private:
    static std::optional<int> readUserVersion(const QString& file);
};

} // namespace tovrin
