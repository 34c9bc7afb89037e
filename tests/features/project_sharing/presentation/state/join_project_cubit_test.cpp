/*
 * Follows the join cubit from the invite code or QR code to the finished import, including the
 * ways it can fail. Each test owns a JoinTestRig, whose fakes stand in for discovery, repository,
 * user and completion steps and whose clock moves only through advance(). User actions such as
 * submit(), scan() and confirm() alternate with events raised by the repository, and the rig
 * records every state the cubit emits. The user confirms the project found before data is shown:
 * events that arrive earlier are held and routed afterwards. Time limits are tested one
 * millisecond before and exactly at their end.
 */
#include "features/project_sharing/presentation/state/join_project_cubit.h"
#include "features/project_sharing/presentation/state/join_project_test_doubles.h"
#include "features/project_sharing/presentation/state/join_sync_stream_handler.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovrin::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Turns plain literals into a QStringList, so that expected state kinds and completion calls can
// be compared in one piece, order included.
QStringList joinHolderNames(std::initializer_list<const char*> names) {
    QStringList list;
    for (const char* name : names) {
        list << QString::fromLatin1(name);
    }
    return list;
}

// Returns the error wrapped as a JoinProjectState, since the comparisons need both sides to have
// that type.
JoinProjectState joinHolderError(const QString& message, JoinProjectErrorCode code) {
    return JoinProjectError{message, code};
}

const JoinTestDiscoveryHandler::Owner kJoinHolderOwner{QStringLiteral("device-owner"), QStringLiteral("Owner desktop"),
                                                       QStringLiteral("10.77.0.1"), 8765, QStringLiteral("project-p")};

// ---- invite code ----

TEST(JoinHolderCodeTest, ACodeOfAnotherLengthIsRefusedWithoutValidating) {
    // Four, five and seven characters, so both sides of the required six are covered.
    for (const QString& code : {QStringLiteral("K7M2"), QStringLiteral("K7M2Q"), QStringLiteral("K7M2QXA")}) {
        SCOPED_TRACE(code.toStdString());
        JoinTestRig rig;
        rig.submit(code);
        ASSERT_EQ(rig.states.size(), 1U);
        // The error is the first and sole state: the length is checked before
        // JoinProjectValidating is emitted.
        EXPECT_EQ(rig.states.front(),
                  joinHolderError(QStringLiteral("invalidInviteCode"), JoinProjectErrorCode::invalidCode));
        EXPECT_EQ(rig.discovery->searches, 0);
    }
}

TEST(JoinHolderCodeTest, ALeadingSpaceLeavesFiveCharactersAndFailsValidation) {
    JoinTestRig rig;
    // With the space the text has six characters and passes the length check. Trimming then leaves
    // five, so the refusal comes from the validation, with another text than the one for a wrong
    // length.
    rig.submit(QStringLiteral(" K7M2Q"));
    EXPECT_EQ(rig.kinds(), (joinHolderNames({"JoinProjectValidating", "JoinProjectError"})));
    EXPECT_EQ(rig.cubit->state(),
              joinHolderError(QStringLiteral("Invalid invite code format"), JoinProjectErrorCode::invalidCode));
    EXPECT_EQ(rig.discovery->searches, 0);
}

TEST(JoinHolderCodeTest, NoOwnerAnnouncingTheCodeGivesHostNotFoundAtTenSeconds) {
    JoinTestRig rig;
    rig.submit(QStringLiteral("K7M2QX"));
    // Both states come straight from the submit, before any time has passed. The search then waits
    // for an owner to announce the code.
    EXPECT_EQ(rig.states, (std::vector<JoinProjectState>{JoinProjectValidating{QStringLiteral("K7M2QX")},
                                                         JoinProjectSearching{QStringLiteral("K7M2QX")}}));
    // At 9999 ms the search is still running; the next millisecond makes it ten seconds and ends
    // it.
    rig.advance(milliseconds(9999));
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectSearching>());
    rig.advance(milliseconds(1));
    EXPECT_EQ(rig.cubit->state(),
              joinHolderError(QStringLiteral("hostNotFoundMessage"), JoinProjectErrorCode::hostNotFound));
}

TEST(JoinHolderCodeTest, CancelWhileSearchingLeavesNoHostNotFoundBehind) {
    JoinTestRig rig;
    rig.submit(QStringLiteral("K7M2QX"));
    rig.cubit->cancel();
    // Cancelling stops the discovery, and the eleven seconds that follow go past the point where
    // the search would have given up.
    EXPECT_EQ(rig.discovery->stops, 1);
    rig.advance(seconds(11));
    // Even a search that still answered late changes nothing.
    rig.discovery->fireStaleTimeout();
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectInitial{}));
    EXPECT_EQ(rig.kinds().last(), QStringLiteral("JoinProjectInitial"));
}

TEST(JoinHolderCodeTest, ARegistryPeerWithTheCodeInLowerCaseIsFoundAtOnce) {
    JoinTestRig rig;
    // An owner already known before the search starts, stored with the code in lower case.
    rig.discovery->registry.emplace_back(QStringLiteral("k7m2qx"), kJoinHolderOwner);
    rig.submit(QStringLiteral("K7M2QX"));
    ASSERT_EQ(rig.kinds(), (joinHolderNames({"JoinProjectValidating", "JoinProjectSearching", "JoinProjectFound"})));
    const InviteCode& found = rig.cubit->state().as<JoinProjectFound>()->inviteCode;
    // The code found is the one the user typed, in capitals, and not the spelling from the
    // registry.
    EXPECT_EQ(found.accessCode, QStringLiteral("K7M2QX"));
    EXPECT_EQ(found.ownerDeviceId, QStringLiteral("device-owner"));
    EXPECT_EQ(found.projectId, QStringLiteral("project-p"));
    // The search leaves no timer running, so no late "host not found" can replace the result.
    EXPECT_EQ(rig.scheduler->activeTimerCount(), 0);
}

TEST(JoinHolderCodeTest, ADiscoveryErrorIsShownWithItsText) {
    JoinTestRig rig;
    rig.submit(QStringLiteral("K7M2QX"));
    // The failure's text is put into the message, and the code is networkError, which sets it
    // apart from a search that found nobody.
    rig.discovery->failSearch(QStringLiteral("socket closed"));
    EXPECT_EQ(rig.cubit->state(), joinHolderError(QStringLiteral("discoveryErrorWithDetails(error: socket closed)"),
                                                  JoinProjectErrorCode::networkError));
}

TEST(JoinHolderCodeTest, TheInviteRoadStateByState) {
    JoinTestRig rig;
    rig.submit(QStringLiteral("K7M2QX"));
    rig.discovery->announce(kJoinHolderOwner);
    const InviteCode found = rig.cubit->state().as<JoinProjectFound>()->inviteCode;

    // The first of two confirmations. This one starts the join with the owner that discovery
    // found; the second, after the owner has accepted, tells the repository that the data may
    // come.
    rig.confirm();
    ASSERT_EQ(rig.repository->joins.size(), 1U);
    const ConnectAndJoinParams& join = rig.repository->joins.front();
    EXPECT_EQ(join.deviceId, QStringLiteral("device-joiner"));
    EXPECT_EQ(join.deviceName, QStringLiteral("Joiner laptop"));
    EXPECT_EQ(join.userId, QStringLiteral("user-joiner"));
    EXPECT_EQ(join.offer.ipAddress, QStringLiteral("10.77.0.1"));
    EXPECT_EQ(join.offer.accessCode, QStringLiteral("K7M2QX"));
    // The invite code road goes straight to waiting for approval, without the
    // JoinProjectConnecting of the QR road. The connection event below therefore adds no state.
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectWaitingApproval{join.offer}));

    rig.raise(ConnectionEstablishedEvent{});
    rig.raise(JoinAcceptedEvent{rig.accepted(), QStringLiteral("Owner desktop"), QStringLiteral("device-owner")});
    // JoinProjectFound comes a second time, now with the invite from the owner's acceptance
    // instead of the one put together from discovery.
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectFound{rig.accepted()}));
    rig.confirm();
    EXPECT_EQ(rig.repository->readySignals, 1);
    rig.raise(ChunkProgressEvent{joinTestProgress(1, 1, rig.now())});
    rig.raise(SyncCompleteEvent{100, seconds(2), {}, {}});
    // The transfer took no time on the fake clock, so the result appears once the minimum display
    // time of 1.5 seconds is over.
    rig.advance(milliseconds(1500));

    // JoinProjectSyncing stands twice: once for the confirmation, with the initial progress, and
    // once for the chunk.
    EXPECT_EQ(rig.kinds(), (joinHolderNames({"JoinProjectValidating", "JoinProjectSearching", "JoinProjectFound",
                                             "JoinProjectWaitingApproval", "JoinProjectFound", "JoinProjectSyncing",
                                             "JoinProjectSyncing", "JoinProjectQrComplete"})));
    EXPECT_EQ(rig.states.at(2), JoinProjectState(JoinProjectFound{found}));
    const auto* complete = rig.cubit->state().as<JoinProjectQrComplete>();
    ASSERT_NE(complete, nullptr);
    EXPECT_EQ(complete->projectId, QStringLiteral("project-p"));
    EXPECT_EQ(complete->ownerDeviceName, QStringLiteral("Owner desktop"));
    EXPECT_EQ(complete->rowCount, 100);
}

TEST(JoinHolderCodeTest, AUserNotLoadedStopsTheFirstConfirmationWithTheDeviceKnown) {
    JoinTestRig rig;
    // The device's identity is there but no user id, so the confirmation has to fail before the
    // repository is asked to join.
    rig.user->userId.reset();
    rig.submit(QStringLiteral("K7M2QX"));
    rig.discovery->announce(kJoinHolderOwner);
    rig.confirm();
    EXPECT_EQ(rig.cubit->state(),
              joinHolderError(QStringLiteral("userNotLoaded"), JoinProjectErrorCode::connectionFailed));
    EXPECT_TRUE(rig.repository->joins.empty());
    // Only JoinProjectFound is confirmed.
    rig.confirm();
    EXPECT_TRUE(rig.repository->joins.empty());
}

// ---- QR and typed details ----

TEST(JoinHolderQrTest, TheQrRoadStateByState) {
    JoinTestRig rig;
    // Adds the first of the expected states. There is no scanner on this system, but a scanned
    // text is still accepted afterwards.
    rig.cubit->startScanning();
    const QrPayload offer = rig.offer();
    const InviteCode accepted = rig.accepted();
    rig.scan(offer);
    // The retry event replaces attempt 1 of 1 with 2 of 3 in the same kind of state, keeping the
    // offer.
    rig.raise(ConnectionRetryingEvent{2, 3});
    rig.raise(ConnectionEstablishedEvent{});
    rig.raise(JoinAcceptedEvent{accepted, QStringLiteral("Owner desktop"), QStringLiteral("device-owner")});
    // Held until the user confirms.
    rig.raise(ChunkProgressEvent{joinTestProgress(3, 10, rig.now())});
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectFound>());
    EXPECT_EQ(rig.repository->readySignals, 0);

    // Confirming sends the ready signal and then routes the held chunk, so its progress shows
    // after the initial one without being raised again.
    rig.confirm();
    // The clock has not moved since the scan, so this time also equals the one in the progress
    // raised earlier. Moving the clock in between would break the comparison below.
    const DateTime started = rig.now();
    rig.raise(SyncCompleteEvent{250, seconds(3), {}, {}});
    rig.advance(milliseconds(1500));

    // The 3 seconds in the last state come from the completion event and not from the clock, which
    // moves by 1.5 seconds in this test.
    const std::vector<JoinProjectState> expected{
        JoinProjectScanningUnavailable{},
        JoinProjectQrValidating{offer},
        JoinProjectConnecting{offer, 1, 1},
        JoinProjectConnecting{offer, 2, 3},
        JoinProjectWaitingApproval{offer},
        JoinProjectFound{accepted},
        JoinProjectSyncing{accepted, DbSyncProgress::initial(started)},
        JoinProjectSyncing{accepted, joinTestProgress(3, 10, started)},
        JoinProjectQrComplete{QStringLiteral("project-p"), QStringLiteral("Pump station"),
                              QStringLiteral("Owner desktop"), 250, seconds(3)},
    };
    EXPECT_EQ(rig.states, expected);
    EXPECT_EQ(rig.repository->readySignals, 1);
    EXPECT_EQ(rig.repository->joins.front().userId, QStringLiteral("user-joiner"));
}

TEST(JoinHolderQrTest, TheTypedDetailsRoadStartsAtConnectingOneOfOne) {
    JoinTestRig rig;
    const QrPayload offer = rig.offer();
    // The offer is already complete here, so there is no scanned text to check and
    // JoinProjectQrValidating is missing from the states.
    rig.cubit->connectManually(offer, QStringLiteral("device-joiner"), QStringLiteral("Joiner laptop"),
                               QStringLiteral("user-joiner"));
    rig.settle();
    rig.raise(ConnectionRetryingEvent{2, 3});
    rig.raise(ConnectionEstablishedEvent{});
    EXPECT_EQ(rig.states,
              (std::vector<JoinProjectState>{JoinProjectConnecting{offer, 1, 1}, JoinProjectConnecting{offer, 2, 3},
                                             JoinProjectWaitingApproval{offer}}));
    EXPECT_EQ(rig.repository->joins.size(), 1U);
}

TEST(JoinHolderQrTest, AnUnreadableTextIsAnInvalidQr) {
    JoinTestRig rig;
    // A text that gives no offer ends at once in the invalid state, and the repository is not
    // asked to join.
    rig.cubit->onQrScanned(QStringLiteral("d"), QStringLiteral("n"), QStringLiteral("u"), QStringLiteral("hello"));
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectInvalidQr{QStringLiteral("Invalid QR code format")}));
    EXPECT_TRUE(rig.repository->joins.empty());
}

TEST(JoinHolderQrTest, TheConnectDeadlineEndsTheJoinAtFifteenSeconds) {
    JoinTestRig rig;
    const QrPayload offer = rig.offer();
    rig.scan(offer);
    // The deadline runs from the scan: at 14999 ms the join is still connecting and nothing has
    // been cancelled.
    rig.advance(milliseconds(14999));
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectConnecting>());
    EXPECT_EQ(rig.repository->cancels, 0);
    rig.advance(milliseconds(1));
    const JoinProjectState timedOut =
        joinHolderError(QStringLiteral("joinErrorNetworkTimeout"), JoinProjectErrorCode::networkTimeout);
    EXPECT_EQ(rig.cubit->state(), timedOut);
    // The timeout also ends the join in the repository, so no attempt goes on behind the error
    // shown.
    EXPECT_EQ(rig.repository->cancels, 1);
    // A connection made after all neither revives the join nor waits for approval.
    rig.raise(ConnectionEstablishedEvent{});
    // Forty seconds are more than the thirty of the approval wait, which would have shown its own
    // error if the late connection had started it.
    rig.advance(seconds(40));
    EXPECT_EQ(rig.cubit->state(), timedOut);
    // The offer is kept for a retry while it is valid.
    rig.cubit->retryConnection();
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectConnecting{offer, 1, 1}));
    EXPECT_EQ(rig.repository->joins.size(), 2U);
}

TEST(JoinHolderQrTest, NoAnswerThirtySecondsAfterConnectingIsATimeout) {
    JoinTestRig rig;
    rig.scan(rig.offer());
    // Three of the fifteen seconds are used up before the connection is made. The approval wait
    // then counts its thirty seconds from there, so the error comes 33 seconds after the scan, and
    // the connect deadline no longer applies.
    rig.advance(seconds(3));
    rig.raise(ConnectionEstablishedEvent{});
    rig.advance(milliseconds(29999));
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectWaitingApproval>());
    rig.advance(milliseconds(1));
    EXPECT_EQ(rig.cubit->state(),
              joinHolderError(QStringLiteral("connectionTimeoutError"), JoinProjectErrorCode::connectionFailed));
}

TEST(JoinHolderQrTest, AnAnswerBeforeThirtySecondsStopsTheApprovalWait) {
    JoinTestRig rig;
    rig.scanUntilAccepted(rig.offer());
    // Longer than both the connect deadline and the approval wait, so neither may still be running
    // once the owner has answered. The user can take as long as needed to confirm.
    rig.advance(seconds(45));
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectFound>());
}

// ---- rejection text ----

struct JoinHolderSkewCase {
    const char* label;
    DateTime::Duration skew;
    QString message;
    bool logged;
};

TEST(JoinHolderRejectionTest, AnExpiredRejectionCarriesTheClockHintOnlyBeyondFifteenMinutes) {
    // The limit of fifteen minutes is exclusive, so one microsecond more brings the hint, though
    // the hours still round to 0. 90 minutes round up to 2 hours, and the direction of the skew
    // makes no difference to the text.
    const std::vector<JoinHolderSkewCase> cases{
        {"2 h 10 min", minutes(130), QStringLiteral("qrCodeHasExpired\nclockSkewHint(hours: 2)"), true},
        {"exactly 15 min", minutes(15), QStringLiteral("qrCodeHasExpired"), false},
        {"15 min and 1 us", minutes(15) + std::chrono::microseconds(1),
         QStringLiteral("qrCodeHasExpired\nclockSkewHint(hours: 0)"), true},
        {"90 min", minutes(90), QStringLiteral("qrCodeHasExpired\nclockSkewHint(hours: 2)"), true},
        {"owner 2 h 10 min ahead", -minutes(130), QStringLiteral("qrCodeHasExpired\nclockSkewHint(hours: 2)"), true},
        {"10 min", minutes(10), QStringLiteral("qrCodeHasExpired"), false},
    };
    for (const JoinHolderSkewCase& row : cases) {
        SCOPED_TRACE(row.label);
        LogCapture logs;
        JoinTestRig rig;
        rig.scan(rig.offer(row.skew));
        rig.raise(JoinRejectedEvent{QStringLiteral("expired"), std::nullopt});
        EXPECT_EQ(rig.cubit->state(),
                  JoinProjectState(JoinProjectRejected{QStringLiteral("expired"), row.message, true}));
        // The log line goes with the hint: it is written once where the message has one and not at
        // all otherwise.
        EXPECT_EQ(logs.withMessage(QStringLiteral("QR code age at scan exceeds its lifetime")).size(),
                  row.logged ? 1 : 0);
    }
}

TEST(JoinHolderRejectionTest, OtherReasonsKeepTheOwnersMessage) {
    JoinTestRig rig;
    // The skew of 130 minutes would give a hint for an expired code. Here the reason is another
    // one, so the owner's own words stay as they are.
    rig.scan(rig.offer(minutes(130)));
    rig.raise(JoinRejectedEvent{QStringLiteral("busy"), QStringLiteral("another device is joining")});
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectRejected{
                                      QStringLiteral("busy"), QStringLiteral("another device is joining"), true}));
    // The title depends on the reason as well: an expired code has its own, and "busy" gets the
    // general one.
    EXPECT_EQ(JoinProjectCubit::titleKeyForRejection(QStringLiteral("expired")), QStringLiteral("qrExpired"));
    EXPECT_EQ(JoinProjectCubit::titleKeyForRejection(QStringLiteral("busy")), QStringLiteral("unableToConnectTitle"));
}

// ---- progress ----

TEST(JoinHolderProgressTest, ProgressEveryTwentyMillisecondsShowsOneStatePerHundredAndTheLast) {
    JoinTestRig rig;
    rig.scanUntilAccepted(rig.offer());
    rig.confirm();
    const DateTime started = rig.now();
    // Drops the states of the way here, including the first JoinProjectSyncing from the
    // confirmation, so that just the progress steps are counted.
    rig.states.clear();
    // Twelve chunks at 20 ms each. The first is shown at once and opens an interval of 100 ms;
    // chunks 2 to 5 fall inside it, and chunk 6 at 120 ms is the next to show.
    for (qint64 done = 1; done <= 12; ++done) {
        rig.advance(milliseconds(20));
        rig.raise(ChunkProgressEvent{joinTestProgress(done, 12, started)});
    }
    std::vector<qint64> shown;
    for (const JoinProjectState& state : rig.states) {
        // Ends the test if another kind of state turns up, because the next line dereferences the
        // result of as().
        ASSERT_TRUE(state.is<JoinProjectSyncing>());
        shown.push_back(state.as<JoinProjectSyncing>()->progress.overallChunkOffset);
    }
    // At 20 ms, 120 ms and 220 ms, and the finished one 20 ms later.
    EXPECT_EQ(shown, (std::vector<qint64>{1, 6, 11, 12}));
}

TEST(JoinHolderProgressTest, EventsHeldWhileTheUserConfirmsAreBoundedAndKeepTheirOrder) {
    // The routed events are counted by their log lines, which needs the debug level.
    LogCapture logs(std::make_shared<FakeWallClock>(), LogLevel::debug);
    JoinTestRig rig;
    rig.scanUntilAccepted(rig.offer());
    const DateTime started = rig.now();
    // An owner flooding the joiner while the user looks at the project found.
    for (int round = 0; round < 400; ++round) {
        // Raised directly on the repository and settled once after the loop, so 1201 events arrive
        // together: three in each of the 400 rounds and the error at the end.
        rig.repository->raise(ChunkProgressEvent{joinTestProgress(round, 1000, started)});
        rig.repository->raise(TransferPausedEvent{});
        rig.repository->raise(TransferResumedEvent{});
    }
    rig.repository->raise(SyncErrorEvent{QStringLiteral("Failed to finalize import"), QStringLiteral("disk full")});
    rig.settle();
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectFound>());
    // What was logged before the confirmation must not be counted, so the capture starts again
    // here.
    logs.clear();
    rig.confirm();
    // Counts the events that the confirmation lets through. It has to stay within the limit for
    // held events, however many were raised.
    const qsizetype routed = std::count_if(logs.entries().cbegin(), logs.entries().cend(), [](const LogEntry& entry) {
        return entry.message.startsWith(QStringLiteral("Received sync event: "));
    });
    EXPECT_LE(routed, static_cast<qsizetype>(JoinSyncStreamHandler::kMaxHeldEvents));
    // The failure, raised last, is not among what gave way.
    EXPECT_EQ(rig.cubit->state(),
              joinHolderError(QStringLiteral("Failed to finalize import"), JoinProjectErrorCode::syncFailed));
}

// ---- transfer errors ----

struct JoinHolderErrnoCase {
    std::optional<QString> error;
    JoinProjectErrorCode code;
    QString message;
};

TEST(JoinHolderErrorTest, TransferErrorsMapToTheirCodesAndTexts) {
    // The number in the text decides where it is known: 110 and 60 are timeouts, 111 is a refusal,
    // and 113, 101, 64 and 65 mean an unreachable host. The words alone are not enough, as
    // "Connection refused" without a number shows. The chunk timeout is recognised by its text but
    // stays syncFailed. In the other cases the event's own message is displayed.
    const std::vector<JoinHolderErrnoCase> cases{
        {QStringLiteral("Connection timed out (errno = 110)"), JoinProjectErrorCode::networkTimeout,
         QStringLiteral("joinErrorNetworkTimeout")},
        {QStringLiteral("Connection refused (errno = 111)"), JoinProjectErrorCode::connectionRefused,
         QStringLiteral("joinErrorConnectionRefused")},
        {QStringLiteral("No route to host (errno = 113)"), JoinProjectErrorCode::hostUnreachable,
         QStringLiteral("joinErrorHostUnreachable")},
        {QStringLiteral("Network is unreachable (errno = 101)"), JoinProjectErrorCode::hostUnreachable,
         QStringLiteral("joinErrorHostUnreachable")},
        {QStringLiteral("errno = 111"), JoinProjectErrorCode::connectionRefused,
         QStringLiteral("joinErrorConnectionRefused")},
        {QStringLiteral("Operation timed out (errno = 60)"), JoinProjectErrorCode::networkTimeout,
         QStringLiteral("joinErrorNetworkTimeout")},
        {QStringLiteral("Host is down (errno = 64)"), JoinProjectErrorCode::hostUnreachable,
         QStringLiteral("joinErrorHostUnreachable")},
        {QStringLiteral("No route to host (errno = 65)"), JoinProjectErrorCode::hostUnreachable,
         QStringLiteral("joinErrorHostUnreachable")},
        {QStringLiteral("Connection refused (errno = 10061)"), JoinProjectErrorCode::syncFailed,
         QStringLiteral("Failed to connect")},
        {QStringLiteral("Connection refused"), JoinProjectErrorCode::syncFailed, QStringLiteral("Failed to connect")},
        {QStringLiteral("Chunk receive timeout"), JoinProjectErrorCode::syncFailed,
         QStringLiteral("syncErrorDataTransferTimeout")},
        {std::nullopt, JoinProjectErrorCode::syncFailed, QStringLiteral("Failed to connect")},
    };
    for (const JoinHolderErrnoCase& row : cases) {
        SCOPED_TRACE(row.error.value_or(QStringLiteral("(none)")).toStdString());
        JoinTestRig rig;
        rig.scan(rig.offer());
        rig.raise(SyncErrorEvent{QStringLiteral("Failed to connect"), row.error});
        EXPECT_EQ(rig.cubit->state(), joinHolderError(row.message, row.code));
        // The failure stands: the deadline does not replace it.
        rig.advance(seconds(20));
        EXPECT_EQ(rig.cubit->state(), joinHolderError(row.message, row.code));
    }
}

TEST(JoinHolderErrorTest, AStreamErrorIsAConnectionFailure) {
    JoinTestRig rig;
    rig.scan(rig.offer());
    // An error on the stream itself and not an event in it. Its text ends up in the message, with
    // connectionFailed instead of the syncFailed of a transfer error.
    rig.repository->streams.back()->addError(std::make_exception_ptr(std::runtime_error("pipe broke")));
    rig.settle();
    EXPECT_EQ(rig.cubit->state(), joinHolderError(QStringLiteral("connectionErrorWithDetails(error: pipe broke)"),
                                                  JoinProjectErrorCode::connectionFailed));
}

// ---- stale events ----

TEST(JoinHolderStaleTest, LateEventsNeverMoveTheStateBack) {
    JoinTestRig rig;
    rig.scanUntilAccepted(rig.offer());
    // A rejection after the acceptance: ignored (it is held, then routed once confirmed).
    rig.raise(JoinRejectedEvent{QStringLiteral("busy"), std::nullopt});
    rig.confirm();
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectSyncing>());
    // A second acceptance must not lead back to JoinProjectFound, which would ask the user to
    // confirm again in the middle of a transfer.
    rig.raise(JoinAcceptedEvent{rig.accepted(), QStringLiteral("Owner desktop"), QStringLiteral("device-owner")});
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectSyncing>());
    // There was no pause, so resuming has nothing to undo.
    rig.raise(TransferResumedEvent{});
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectSyncing>());
    // The clock has not moved, so the result is still waiting for its display time when the
    // disconnect and the second completion arrive. Neither may disturb it.
    rig.raise(SyncCompleteEvent{10, seconds(1), {}, {}});
    rig.raise(OwnerDisconnectedEvent{QStringLiteral("Owner stopped sharing")});
    rig.raise(SyncCompleteEvent{10, seconds(1), {}, {}});
    rig.advance(seconds(2));
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectQrComplete>());
    // One refresh shows that the repeated completion event did not run the completion steps again.
    EXPECT_EQ(rig.completion->calls.count(QStringLiteral("refreshDiscoveryAfterImport(project-p)")), 1);
}

TEST(JoinHolderStaleTest, TheOwnerGoneWhileWaitingIsAnExpiredWait) {
    JoinTestRig rig;
    rig.scan(rig.offer());
    rig.raise(ConnectionEstablishedEvent{});
    rig.raise(OwnerDisconnectedEvent{QStringLiteral("closed")});
    // While waiting for approval, a lost owner is reported as an expired wait and not as
    // JoinProjectOwnerDisconnected, which belongs to a transfer under way.
    const JoinProjectState expired =
        joinHolderError(QStringLiteral("waitingTimeExpired"), JoinProjectErrorCode::connectionFailed);
    EXPECT_EQ(rig.cubit->state(), expired);
    // The approval wait of thirty seconds would have ended by now; its other message must not
    // replace this one.
    rig.advance(seconds(31));
    EXPECT_EQ(rig.cubit->state(), expired);
}

TEST(JoinHolderStaleTest, PauseReconnectAndResumeDuringTheTransfer) {
    JoinTestRig rig;
    rig.scanUntilAccepted(rig.offer());
    rig.confirm();
    const DateTime started = rig.now();
    // The same progress is expected in each of the following states: pausing, reconnecting and
    // resuming must not lose how far the transfer had come.
    const DbSyncProgress progress = joinTestProgress(4, 10, started);
    rig.raise(ChunkProgressEvent{progress});
    rig.raise(TransferPausedEvent{});
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectTransferPaused{progress}));
    rig.raise(ReconnectingEvent{1, 3});
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectReconnecting{1, 3, progress}));
    rig.raise(TransferResumedEvent{});
    // The paused and reconnecting states compared above are built without the invite, yet it is
    // back after resuming, so the cubit has to keep it elsewhere in the meantime.
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectSyncing{rig.accepted(), progress}));
    rig.raise(OwnerDisconnectedEvent{QStringLiteral("Owner stopped sharing")});
    EXPECT_EQ(rig.cubit->state(),
              JoinProjectState(JoinProjectOwnerDisconnected{QStringLiteral("Owner stopped sharing"), progress}));
}

// ---- retry, cancel, close ----

TEST(JoinHolderRetryTest, RetryReusesTheOfferOnlyWhileItMayBeUsed) {
    {
        SCOPED_TRACE("rejected, offer still valid");
        JoinTestRig rig;
        const QrPayload offer = rig.offer();
        rig.scan(offer);
        rig.raise(JoinRejectedEvent{QStringLiteral("busy"), std::nullopt});
        rig.cubit->retryConnection();
        rig.settle();
        EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectConnecting{offer, 1, 1}));
        EXPECT_EQ(rig.repository->joins.size(), 2U);
        // One cancel for two joins: the rejected one is ended and the new one is left running.
        EXPECT_EQ(rig.repository->cancels, 1);
    }
    {
        SCOPED_TRACE("rejected, offer expired");
        JoinTestRig rig;
        rig.scan(rig.offer());
        rig.raise(JoinRejectedEvent{QStringLiteral("busy"), std::nullopt});
        // At 900 seconds after the scan the offer counts as expired, so the retry leads back to
        // scanning instead of sending a code that the owner would refuse.
        rig.advance(seconds(900));
        rig.cubit->retryConnection();
        rig.settle();
        EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectScanningUnavailable{}));
        EXPECT_EQ(rig.repository->joins.size(), 1U);
    }
    {
        SCOPED_TRACE("invalid QR after a valid offer");
        JoinTestRig rig;
        rig.scan(rig.offer());
        // From here on the fake repository reads no offer from a text, so the next scan is
        // invalid.
        rig.repository->parsedOffer.reset();
        rig.cubit->onQrScanned(QStringLiteral("d"), QStringLiteral("n"), QStringLiteral("u"), QStringLiteral("x"));
        rig.cubit->retryConnection();
        rig.settle();
        // The first offer is still within its time, but the invalid scan has displaced it. A retry
        // must not join a project from an earlier code than the one just scanned.
        EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectScanningUnavailable{}));
        EXPECT_EQ(rig.repository->joins.size(), 1U);
    }
}

TEST(JoinHolderRetryTest, CancelGoesBackToTheStartAndStopsTheJoin) {
    JoinTestRig rig;
    rig.scan(rig.offer());
    rig.raise(ConnectionEstablishedEvent{});
    rig.cubit->cancel();
    rig.settle();
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectInitial{}));
    EXPECT_EQ(rig.repository->cancels, 1);
    // The acceptance arrives after the cancel and is ignored, and the sixty seconds go past both
    // the connect deadline and the approval wait.
    rig.raise(JoinAcceptedEvent{rig.accepted(), QString(), QString()});
    rig.advance(seconds(60));
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectInitial{}));
}

TEST(JoinHolderRetryTest, AfterCloseNothingIsEmitted) {
    JoinTestRig rig;
    rig.scan(rig.offer());
    rig.cubit->close();
    rig.settle();
    EXPECT_TRUE(rig.cubit->isClosed());
    EXPECT_EQ(rig.repository->cancels, 1);
    // Closing stops the discovery even though this join began with a scan and no search was
    // running.
    EXPECT_EQ(rig.discovery->stops, 1);
    // Counted after the close, so that anything emitted from here on is noticed.
    const std::size_t seen = rig.states.size();
    rig.raise(ConnectionEstablishedEvent{});
    rig.advance(seconds(60));
    rig.cubit->cancel();
    rig.cubit->startScanning();
    // A code of four characters would normally give an error state at once, which makes it a good
    // probe for a closed cubit.
    rig.submit(QStringLiteral("K7M2"));
    EXPECT_EQ(rig.states.size(), seen);
}

TEST(JoinHolderRetryTest, ClosingAHolderThatNeverJoinedCancelsNoJoin) {
    JoinTestRig rig;
    // A state has been emitted but no join started, so closing has nothing to cancel in the
    // repository.
    rig.cubit->startScanning();
    rig.cubit->close();
    rig.settle();
    EXPECT_EQ(rig.repository->cancels, 0);
}

// ---- completion ----

TEST(JoinHolderCompletionTest, TheResultShowsNoSoonerThanOneAndAHalfSecondsAfterTheTransferStart) {
    {
        SCOPED_TRACE("0.4 s transfer");
        JoinTestRig rig;
        rig.scanUntilAccepted(rig.offer());
        rig.confirm();
        rig.advance(milliseconds(400));
        rig.raise(SyncCompleteEvent{5, milliseconds(400), {}, {}});
        // 400 ms of transfer and 1099 ms of waiting make 1499 ms since the confirmation, one short
        // of the minimum. The time already spent transferring counts towards it.
        rig.advance(milliseconds(1099));
        EXPECT_TRUE(rig.cubit->state().is<JoinProjectSyncing>());
        rig.advance(milliseconds(1));
        EXPECT_TRUE(rig.cubit->state().is<JoinProjectQrComplete>());
    }
    {
        SCOPED_TRACE("5 s transfer");
        JoinTestRig rig;
        rig.scanUntilAccepted(rig.offer());
        rig.confirm();
        rig.advance(seconds(5));
        rig.raise(SyncCompleteEvent{5, seconds(5), {}, {}});
        // After five seconds the minimum is long over, so the result is there without moving the
        // clock further.
        EXPECT_TRUE(rig.cubit->state().is<JoinProjectQrComplete>());
    }
}

TEST(JoinHolderCompletionTest, TheStepsRunInOrderAndAFailingBaselineStillCompletes) {
    // The expected calls are the same in both runs: a failure while setting baselines must not
    // skip the steps after it.
    for (const bool failBaselines : {false, true}) {
        SCOPED_TRACE(failBaselines ? "baselines throw" : "baselines written");
        LogCapture logs;
        JoinTestRig rig;
        rig.completion->failBaselines = failBaselines;
        rig.scanUntilAccepted(rig.offer());
        rig.confirm();
        rig.advance(seconds(2));
        rig.raise(SyncCompleteEvent{5, seconds(2), {}, {}});
        // The order matters: old baselines for the owner are cleared before new ones are set, as
        // the other way round would delete what was just written. The discovery refresh comes
        // last.
        EXPECT_EQ(
            rig.completion->calls,
            (joinHolderNames({"clearStaleBaselinesForPeer(device-owner)", "setSyncBaselines(device-owner, project-p)",
                              "autoPinOwnerDevice(device-owner, project-p)", "seedPairingBaselines(device-owner)",
                              "refreshDiscoveryAfterImport(project-p)"})));
        EXPECT_TRUE(rig.cubit->state().is<JoinProjectQrComplete>());
        // The failure leaves one line in the log and nothing in the state, which is the same in
        // both runs.
        EXPECT_EQ(logs.withMessage(QStringLiteral("Failed to set sync baselines after initial transfer — completing "
                                                  "the join"))
                      .size(),
                  failBaselines ? 1 : 0);
    }
}

TEST(JoinHolderCompletionTest, WithSyncOffOnlyTheAnnouncementIsRefreshed) {
    JoinTestRig rig;
    // Without sync there is no use for baselines or a pinned owner device, so those four steps are
    // left out; the refresh does not depend on the switch.
    rig.flags->syncOn = false;
    rig.scanUntilAccepted(rig.offer());
    rig.confirm();
    rig.advance(seconds(2));
    rig.raise(SyncCompleteEvent{5, seconds(2), {}, {}});
    EXPECT_EQ(rig.completion->calls, joinHolderNames({"refreshDiscoveryAfterImport(project-p)"}));
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectQrComplete>());
}

TEST(JoinHolderCompletionTest, ACancelDuringTheDisplayWaitShowsNoResult) {
    JoinTestRig rig;
    rig.scanUntilAccepted(rig.offer());
    rig.confirm();
    // The import is finished, but the result is still waiting for its display time when the user
    // cancels.
    rig.raise(SyncCompleteEvent{5, milliseconds(100), {}, {}});
    rig.cubit->cancel();
    // Two seconds go past the 1.5 second minimum, so a wait that had survived the cancel would
    // have replaced the initial state by now.
    rig.advance(seconds(2));
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectInitial{}));
}

} // namespace
} // namespace tovrin::test
