#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tovrin::test {

// One line of an application's diagnostic log.
struct AppLogLine {
    // When it was logged (invalid when the line carries no readable time).
    QDateTime at;
    QString level;
    QString message;
    QString tag;
    QJsonObject data;
};

// The real application as a child process: offscreen, with a data folder of its own, read through the
// diagnostic log it writes there. For tests and benchmarks that run whole devices (inside network
// namespaces made for them). Free of GoogleTest.
//
// The program is driven through its test control socket: start() names `controlPath()` in the
// environment variable "TOVRIN_TEST_CONTROL", and the program then listens there (it opens nothing
// when the variable is unset). Each connection carries lines of JSON, one command per line; the
// program answers on that connection, one JSON line per event:
// - {"command":"sync","peerId":P,"projectId":Q} starts a sync run with the discovered peer P for the
//   project Q, as the sync button does. Answers: {"event":"started","run":N}; then
//   {"event":"phase","run":N,"phase":"SyncPhase.<name>"} at each change of phase; then either
//   {"event":"done","run":N,"failures":F,"phase":...,"applied":A,"total":T,"error":null or text} (F: how
//   many failed progress values the run carried) or
//   {"event":"error","run":N,"error":text}. A peer not discovered (now) gives
//   {"event":"error","error":"unknown peer","peerId":P} and no run.
// - {"command":"autoSyncInterval","milliseconds":M} sets the automatic sync's period to M (1,000 to
//   3,600,000) and starts the trigger over, so that it applies from the next mutual pairing seen (about
//   2 s later). Answers {"event":"ok"}, or {"event":"error","error":"bad interval"} or "sync is off".
// - {"command":"pairRequest","peerId":P,"projectId":Q[,"requestId":R]} asks the discovered peer P to pair
//   for Q, as the pairing screen does (R is made up when absent). Answers
//   {"event":"done","sent":true or false,"requestId":R}.
// - {"command":"pairRevoked","peerId":P,"projectId":Q} tells P the pairing for Q is over (reason
//   "switched"), redelivered on the usual schedule when P is away. Answers
//   {"event":"done","delivered":true or false} (false: handed to redelivery).
//   Both answer {"event":"error","error":"sync is off"} with sync off.
// - {"command":"renameNode","projectId":Q,"nodeId":N,"name":S} opens project Q (as the project list does)
//   and renames its node N to S as the node editor does (the edit use case, which stores the change
//   record with it). Answers
//   {"event":"done","nodeId":N}, or {"event":"error","error":text} ("unknown node" when Q has no N).
// - {"command":"acceptPairRequests"}: from now on every pair request that reaches this program is
//   accepted as the pairing dialog's accept does, but without pinning the requester: the request is
//   settled, the key stored for the project and requester is sent again (else 32 new bytes are stored
//   and sent), on the request's socket and dialled back by the usual rules. Answers {"event":"ok"}, or
//   {"event":"error","error":"sync is off"}. Without it a request is asked of the user in the program's
//   pair-request dialog, which "answerPairDialog" answers.
// - {"command":"answerPairDialog","accept":true or false}: clicks the shown pair-request dialog's accept
//   or decline button, as the user does. Answers {"event":"ok"}, or {"event":"error","error":"no pair
//   request dialog is shown"}.
// - {"command":"click","objectName":N}: clicks the shown, enabled button named N, as the user does.
//   Answers {"event":"ok"}, or {"event":"error","error":"no such button is shown"}.
// - {"command":"unpin","projectId":Q}: this device pins nobody for Q any more, as unpairing does (without
//   telling the peer: "pairRevoked" does that). Answers {"event":"ok"} once stored, or
//   {"event":"error","error":text}.
// - {"command":"peers"} answers {"event":"peers","peers":[...]}: the peer list as the registry holds it
//   now, each {"peerId","peerName","status" ("online", …),"ipAddress","lastSeen" (ISO 8601),
//   "lastChangeAt" (epoch ms or null),"changelogCounts" ({project: count} or null),
//   "localMaxIndexVclock" ({project: {origin: index}} or null),"candidateIpAddresses" (comma-joined),
//   "port","remotePinnedDeviceId","remotePinnedDevicesByProject" (object),"remotePinConfirmedNull",
//   "remotePinConfirmedNullByProject" (object),"probeUnreachable","pendingVerification"}.
// - {"command":"exitFromLoop","code":C} answers {"event":"ok"}, then calls exit(C) (1 when absent) from
//   inside the event loop, as a platform plug-in does when its display goes away.
// - {"command":"share","projectId":Q,"projectName":S} opens the share dialog's state holder (a fresh one
//   from the registry) and starts sharing Q as the dialog does, with this device's id and name and the
//   loaded owner. Answers {"event":"started","session":N}; then {"event":"state","session":N,"state":K}
//   at each change of the holder's kind K ("ShareProjectGenerating", "ShareProjectReady", …; with
//   "joinerDeviceId" for "ShareProjectJoinRequested", "rowCount" and "joinerDeviceId" for
//   "ShareProjectComplete", "message" for "ShareProjectError", "reason" for
//   "ShareProjectJoinerDisconnected"); {"event":"offer","session":N,"text":T} for each new offer shown (T:
//   the offer's QR text); and {"event":"done","session":N,"state":"ShareProjectComplete"}, after which
//   the holder closes, as the dialog does. The holder lives while the connection is open: closing it
//   closes the dialog (the owner session keeps the offer until it expires).
// - {"command":"join","text":T} opens the join screen's state holder and hands it T as a scanned code,
//   with this device's id and name and the loaded owner; when it finds the project (the owner accepted)
//   it confirms, as the user does. Answers {"event":"started","session":N}; then
//   {"event":"state","session":N,"state":K} at each change of kind ("JoinProjectQrValidating",
//   "JoinProjectConnecting", "JoinProjectWaitingApproval", "JoinProjectFound", "JoinProjectSyncing", …;
//   "JoinProjectQrComplete" with "projectId", "projectName", "ownerDeviceName" and "rowCount";
//   "JoinProjectError" with "message" and "errorCode"; "reason" for "JoinProjectRejected",
//   "JoinProjectInvalidQr" and "JoinProjectOwnerDisconnected"); and at the screen's last state
//   (complete, error, rejected or not an offer) {"event":"done","session":N,"state":K}, after which the
//   holder closes. It too lives while the connection is open.
//   Both answer {"event":"error","error":"user not loaded"} before the owner is loaded, and
//   {"event":"error","error":"too many sessions"} while 4 holders of the kind run.
// - {"command":"pins","projectId":Q} answers {"event":"pins","projectId":Q,"pinnedDeviceId":P or null (the
//   pin for Q itself, never the global one),"globalPinnedDeviceId":G or null,"autoSyncEnabled":bool}.
// The program runs a scripted desktop over its real one under this socket, and these drive the screens
// themselves:
// - {"command":"queueImagePick","path":F} queues F as the answer of the next image pick (the picture a
//   screen asks the user for); picks with nothing queued open the real dialog. Answers
//   {"event":"ok","queued":N} (N: picks queued now), or {"event":"error","error":E} with E "path is
//   required" or "too many queued picks" (32 wait already).
// - {"command":"captureSharedFiles","folder":D}: from now on every file the program shares is copied into
//   the existing folder D as "<n>-<its name>" (n counting from 1) and the share counts as done, as if the
//   user saved the copy; D "" hands shares to the real desktop again. Answers {"event":"ok","folder":D'}
//   (D': D made absolute, "" when off), or {"event":"error","error":E} with E "folder is required" or
//   "no such folder". A file that cannot be read or copied fails the share as the real one does.
// - {"command":"sharedFiles"} answers {"event":"sharedFiles","files":[the copies made, in order]}.
//   These three answer {"event":"error","error":"the desktop is not scripted"} when the platform brought
//   a desktop of its own.
// - {"command":"openShareDialog","projectId":Q,"projectName":S} opens the share dialog for Q over the main
//   window as the project list's Share does, with this device's id and name and the loaded owner. Answers
//   {"event":"opened"}, then {"event":"closed"} when the dialog has gone (its close button, or the
//   transfer starting), while the connection is open. Errors: "projectId and projectName are required",
//   "no window", "user not loaded". (The list's "Scan QR code" is a button: {"command":"click",
//   "objectName":"scanQrFab"} opens the QR screen, and the list logs "onScanQr: scanner closed" with the
//   "projectId" the screen was left with.)
// - {"command":"widgets","objectNames":[N,...]} (1 to 64 names) tells what the screens show now:
//   {"event":"widgets","route":R or null,"widgets":{N:{"count":C,"shown":V,"enabled":bool,
//   "accessibleName":A,"text":T or null}}} with C the widgets named N, V how many of them are visible
//   (with all their parents), and the rest of the first visible one (else of the first one; absent when
//   C is 0); T is the text of a label, button or line edit. Anything else in "objectNames":
//   {"event":"error","error":"objectNames must list 1 to 64 names"}.
// - Anything else: {"event":"error","error":"unknown command"}; a line that is not JSON:
//   {"event":"error","error":<the parse error>}. A line over 64 KiB closes the connection.
class AppProcess {
public:
    AppProcess(QString executable, QString dataDir);
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    // Preferences written before the start (for example the device name); merged into the file.
    bool seedPreferences(const QJsonObject& values) const;
    // The soft limit on open files the program starts with (a desktop session's 1024, say); from the
    // next start on.
    void setOpenFileSoftLimit(quint64 limit);
    // Starts the program; false when it could not be started.
    bool start(const QProcessEnvironment& extra = {});
    // Ends it as a crash would (SIGKILL) and waits for it.
    void kill();
    // Stops it where it is (SIGSTOP), as a machine that hangs, and lets it go on (SIGCONT).
    void stop();
    void resume();
    // Asks it to quit (SIGTERM) and waits up to `limit`; its exit code, none when it did not end.
    std::optional<int> quit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool isRunning() const;
    // Waits up to `limit` for it to end by itself; its exit code, none when it still runs or ended by a
    // signal.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // Whether it ended by a signal.
    bool endedBySignal() const;

    // Where the program listens for test commands (see above).
    QString controlPath() const;
    // Sends one command on a new connection and reads the answers until `last` accepts one or `limit`
    // has passed; every answer read, in order (the accepted one last when it came).
    QList<QJsonObject> command(const QJsonObject& command, const std::function<bool(const QJsonObject&)>& last,
                               std::chrono::milliseconds limit) const;
    // Starts a sync run through the control socket and waits up to `limit` for its end; the answers.
    QList<QJsonObject> sync(const QString& peerId, const QString& projectId, std::chrono::milliseconds limit) const;
    // Starts a sync run and reads its answers until `last` accepts one. A program takes a peer into its
    // list shortly after the line that lists it: while it answers "unknown peer", the command is sent
    // again after its next log line, for up to `listing`.
    QList<QJsonObject> syncOnceListed(const QString& peerId, const QString& projectId,
                                      const std::function<bool(const QJsonObject&)>& last,
                                      std::chrono::milliseconds limit,
                                      std::chrono::milliseconds listing = std::chrono::seconds(30)) const;
    // Sets the automatic sync's period; true when the program took it.
    bool setAutoSyncInterval(std::chrono::milliseconds interval) const;
    // Renames a node through the program (see "renameNode"); the error text, empty when it was done.
    QString renameNode(const QString& projectId, const QString& nodeId, const QString& name) const;
    // The program's peer list now (see "peers"); none when it did not answer.
    std::optional<QJsonArray> peers() const;

    // Every line logged so far, in order, across the sessions of the folder (read anew on each call).
    QList<AppLogLine> lines() const;
    // Runs the event loop until a line from index `from` on matches, up to `limit`; the line.
    std::optional<AppLogLine> waitFor(const std::function<bool(const AppLogLine&)>& matches,
                                      std::chrono::milliseconds limit, qsizetype from = 0) const;
    // The last lines and the program's own output, for failure messages.
    QString tail(int count = 40) const;

    const QString& dataDir() const { return m_dataDir; }

private:
    QString m_executable;
    QString m_dataDir;
    QProcess m_process;
};

// A key of the line's data as text (numbers without a fraction as integers); empty when absent.
QString logValue(const AppLogLine& line, const QString& key);
// Control answers one compact JSON line each, for failure messages.
QString dumpAnswers(const QList<QJsonObject>& answers);

} // namespace tovrin::test
