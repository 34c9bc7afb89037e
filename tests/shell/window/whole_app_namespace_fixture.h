#pragma once

// The whole application in the test process, as one device of a network-namespace test: the real
// scheduler, wall clock, secure random source and preference file, on the data folder of a device in
// the shared folder (so whatever was seeded there is what the application reads), into the real main
// window. The screens are driven by object name with the event loop running, as a person drives them;
// every wait is bounded and polls with the loop running.

#include "support/app_process.h"
#include "widget_app_shell_fixture.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class SyncStatusCardComponent;
class SyncStatusCardWidget;

class WholeAppNamespaceFixture : public WidgetAppShellFixture {
protected:
    void TearDown() override;

    // The real platform of a program started with `--data-dir <dataDir>`; the window layer's part is
    // added by launch().
    static Application::Platform realPlatform(const QString& dataDir);

    // Starts the application on the data folder of device `letter`, named `deviceName` on the link,
    // with its own mDNS responder (no system daemon), and waits until its home screen lists projects.
    void startDevice(const QString& letter, const QString& deviceName);
    // Opens the project from the home screen as a person does (a click on its card) and waits for its
    // tree screen.
    void openProject(const QString& name);

    // Runs the event loop until the condition holds or `limit` has passed; whether it held.
    static bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    // Runs the event loop for `period`, for waits whose end is a time and not a condition.
    static void keepRunning(std::chrono::milliseconds period);

    // The sync status card of the open project screen, and the row it shows; null when there is none.
    SyncStatusCardComponent* card() const;
    SyncStatusCardWidget* cardRow() const;
    // The key of the status text the card shows now ("upToDate", "unsyncedChanges", …), found as the
    // object name of the row's visible status label; empty without a card.
    QString cardStatus() const;
    // Clicks the card's visible button of that object name ("syncNow", "viewDetails"); false when none.
    bool pressOnCard(const QString& buttonName);
    // Whether the open project screen shows the node under that name (its row in the list view, or a box
    // of that name in the graph view).
    bool treeShows(const QString& nodeId, const QString& nodeName) const;
    // The error toasts shown so far: "<title>: <message>".
    QStringList errorToasts() const;

    // Renames the node through the application's own data path, as the node editor does (the edit use
    // case stores the change record with it); the error, empty when it was done.
    static QCoro::Task<QString> renameNode(QString projectId, QString nodeId, QString name);

    // This device's own diagnostic log, read as the program's log is read.
    std::unique_ptr<test::AppProcess> ownLog;
};

} // namespace tovrin
