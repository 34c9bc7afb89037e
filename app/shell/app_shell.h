#pragma once

#include <QString>

#include <functional>

namespace tovrin {

class ServiceLocator;

// What the start-up routine needs of the window layer. Exactly one of the three launchers is called,
// once, per run; before it, the database-in-use view may come any number of times.
class AppShell {
public:
    virtual ~AppShell() = default;

    // Registers the services that live in the window layer (the router and what hangs on it), at the
    // router's place in the root registration module.
    virtual void registerUiServices(ServiceLocator& registry) = 0;

    // The normal application: the root view with its routes.
    virtual void launchApp() = 0;
    // The migration-failure recovery screen.
    virtual void launchRecoveryApp() = 0;
    // The version-mismatch recovery screen for the two versions.
    virtual void launchDowngradeRecoveryApp(int actualVersion, int requiredVersion) = 0;
    // Another program holds the database: says so and offers to try again, which calls `retry` (never a
    // screen that offers reset or restore: nothing is wrong with the file).
    virtual void showDatabaseInUse(const QString& databaseFile, std::function<void()> retry) = 0;
    // Start-up ended before any of the above: the window tells the user why instead of staying empty.
    virtual void showStartupFailure(const QString& error) = 0;
};

} // namespace tovrin
