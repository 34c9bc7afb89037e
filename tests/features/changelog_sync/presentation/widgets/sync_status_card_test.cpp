// The sync status card: the row of each state, relative times that move on, the failure toast, its
// buttons from mouse, keyboard and assistive technology, and the card section of a project screen.

#include "core/data/feature_flags/feature_flag_service_impl.h"
#include "core/domain/services/discovery/peer_provider.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/route_names.h"
#include "core/infrastructure/routing/sync_details_route_data.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/util/translations.h"
#include "features/changelog_sync/presentation/state/sync_cubit.h"
#include "features/changelog_sync/presentation/widgets/project_sync_status_section.h"
#include "features/changelog_sync/presentation/widgets/sync_status_card_component.h"
#include "features/changelog_sync/presentation/widgets/sync_status_card_widget.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fixed_peer_provider.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/test_peers.h"
#include "support/ui_grabs.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// A status holder whose states the test publishes, recording what the card and the screen ask of it.
class CardScriptedSyncCubit final : public SyncCubit {
public:
    // The project id is recorded before the throw, so a refused attempt still leaves its entry in
    // the list. The error leaves this plain function directly, not through a task, so the caller
    // meets it inside its own call.
    void watchChanges(const QString& projectId) override {
        watched.append(projectId);
        if (failWatching) {
            throw StateError(u"no watching today"_s);
        }
    }
    // The peer and the project come by value, so the coroutine frame owns its copies however long
    // the caller's live.
    QCoro::Task<void> startSync(Peer peer, QString projectId) override {
        started.append(peer.id.value() + u' ' + projectId);
        co_return;
    }
    // Writes one entry per tap, with the peers in the order given: peer-a and peer-c for project-1
    // give "project-1: peer-a,peer-c". An empty list still leaves an entry, "project-1: ", so a
    // tap without peers can be told from no tap.
    QCoro::Task<void> handleUnsyncedChangesTap(QList<Peer> peers, QString projectId) override {
        QStringList ids;
        for (const Peer& peer : peers) {
            ids.append(peer.id.value());
        }
        taps.append(projectId + u": "_s + ids.join(u','));
        co_return;
    }
    QCoro::Task<void> retryLastSync() override {
        ++retries;
        co_return;
    }
    // Empty until a test sets the field, so a row shows a time from the holder just where a test
    // asks for one.
    std::optional<DateTime> lastSyncedAt() const override { return holderLastSyncedAt; }
    // Counts each call before handing on to the base, so a test can tell one close from two. The
    // base call is what makes isClosed() true afterwards.
    QCoro::Task<void> close() override {
        ++closes;
        CubitBase::close();
        co_return;
    }

    // Goes through the base class's emit, so its handling of equal states applies here too: a
    // failure pushed twice in a row brings one toast.
    void push(SyncState state) { safeEmit(std::move(state)); }

    QStringList watched;
    QStringList started;
    QStringList taps;
    int retries = 0;
    int closes = 0;
    // Set this before the section is built, because the section asks for the watch while it is
    // being constructed.
    bool failWatching = false;
    std::optional<DateTime> holderLastSyncedAt;
};

// With baselineKnown false the count is not to be believed: a count of 2 then gives no
// "unsyncedChanges" row, but a preparing row, or an up-to-date one if a last sync time is known.
SyncState cardTestIdle(qint64 count, bool mutual, std::optional<DateTime> lastSyncedAt = std::nullopt,
                       bool baselineKnown = true) {
    SyncIdle idle;
    idle.newCount = count;
    idle.hasMutualPairing = mutual;
    idle.lastSyncedAt = lastSyncedAt;
    idle.baselineKnown = baselineKnown;
    return idle;
}

// The two numbers show in the row for the transferring and fileTransferring phases; the other
// phases in these tests leave them at zero.
SyncState cardTestRunning(SyncPhase phase, qint64 applied = 0, qint64 total = 0) {
    SyncProgress progress;
    progress.phase = phase;
    progress.applied = applied;
    progress.total = total;
    return SyncInProgress{progress};
}

// The card over a scripted holder in a shown window, in virtual time.
class SyncStatusCardFixture : public ::testing::Test {
protected:
    // Echo mode makes a translation return its key and arguments, such as "unsyncedChanges(count:
    // 3)", so the expected texts depend on no language. It is set before any card is built, since
    // a card takes its first text as it is made.
    SyncStatusCardFixture() {
        Translations::setEchoMode();
        // The toasts share the card's scheduler and clock, so advancing virtual time moves both
        // together.
        toasts = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
        AppToast::setController(toasts);
        window.resize(640, 120);
        auto* layout = new QVBoxLayout(&window);
        // Stands ahead of the card in the layout and gives the keyboard tests a known place from
        // which to press Tab.
        before = new QLineEdit(&window);
        before->setObjectName(u"fieldBeforeCard"_s);
        before->setAccessibleName(u"Field before the card"_s);
        layout->addWidget(before);
    }

    // The card goes first, while the holder, the scheduler and the toast controller it works with
    // are still alive. Deleting it also takes it out of the window, so the window does not delete
    // it again. The event loop runs once for work the card left behind and once more after the
    // toasts are gone and the global controller is unset.
    ~SyncStatusCardFixture() override {
        delete card;
        test::drainEventLoop();
        toasts->removeImmediately();
        AppToast::setController(nullptr);
        test::drainEventLoop();
    }

    // Kept apart from the constructor so that a test can choose the order: a state pushed before
    // this call is the one the card starts from, a state pushed after it reaches the card as a
    // change. The window becomes the card's parent and is shown, which focus, Tab and the turning
    // mark need.
    void makeCard() {
        card = new SyncStatusCardComponent(
            holder, [this] { ++syncNowTaps; }, [this] { ++detailsTaps; }, scheduler, scheduler->wallClock(), &window);
        window.layout()->addWidget(card);
        window.show();
        test::drainEventLoop();
    }

    // Reads the virtual clock, so "five minutes ago" stays exactly that however slowly the test
    // runs.
    DateTime now() const { return scheduler->wallClock()->now(); }
    SyncStatusCardWidget* row() const { return card->row(); }
    QString text() const { return row()->text(); }
    // The leading icon's asset, or "indicator" for the activity mark.
    QString leading() const {
        // The activity mark is looked for first, so its presence decides the answer. A row with
        // neither mark nor icon gives a null string, which matches no expected value.
        if (row()->indicator() != nullptr) {
            return u"indicator"_s;
        }
        return row()->icon() != nullptr ? row()->icon()->assetPath() : QString();
    }

    // Declared first because the constructor and the members below build on it. Members are
    // destroyed in reverse order, so the window goes before the holder, the toasts and the
    // scheduler.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<AppToastController> toasts;
    std::shared_ptr<CardScriptedSyncCubit> holder = std::make_shared<CardScriptedSyncCubit>();
    QWidget window;
    QLineEdit* before = nullptr;
    // Null until makeCard() runs. A test that deletes the card itself must set this back to null,
    // as the destructor deletes it again.
    SyncStatusCardComponent* card = nullptr;
    int syncNowTaps = 0;
    int detailsTaps = 0;
};

using SyncStatusCardTest = SyncStatusCardFixture;

// One card goes through all the cases in turn, so each case also checks that nothing of the row
// before it is left over.
TEST_F(SyncStatusCardTest, EachStateShowsItsRow) {
    struct Case {
        const char* name;
        // Receives the virtual time at the moment the case runs, so offsets such as five minutes
        // are measured from the push.
        std::function<SyncState(const DateTime& now)> state;
        // The translation key alone, without arguments. The row's label also carries it as its
        // object name, which is how the test finds the label.
        QString textKey;
        QString text;
        QString leading;
        // Whether the button exists at all, not whether it is enabled. No case has both buttons,
        // and waiting changes without a pairing have neither.
        bool syncNow;
        bool details;
    };
    const QString check = u"assets/icons/check-circle.svg"_s;
    const QString warning = u"assets/icons/alert-triangle.svg"_s;
    const QString refresh = u"assets/icons/refresh-cw-05.svg"_s;
    const QString clock = u"assets/icons/clock-stopwatch.svg"_s;
    const QString turning = u"indicator"_s;
    // Ages round down to whole minutes: 90 s is one minute, 59 s is "justNow", and a time ahead of
    // the clock is "justNow" too. A last sync at the epoch counts as no time, so the brackets
    // disappear. File percentages round to the nearest: 1 of 3 gives 33, 2 of 3 gives 67, and a
    // total of zero gives 0 instead of a division by zero.
    const std::vector<Case> cases{
        {"three waiting, paired", [](const DateTime&) { return cardTestIdle(3, true); }, u"unsyncedChanges"_s,
         u"unsyncedChanges(count: 3)"_s, refresh, true, false},
        {"three waiting, not paired", [](const DateTime&) { return cardTestIdle(3, false); }, u"unsyncedChanges"_s,
         u"unsyncedChanges(count: 3)"_s, refresh, false, false},
        {"nothing waiting, not paired", [](const DateTime&) { return cardTestIdle(0, false); }, u"waitingForPair"_s,
         u"waitingForPair"_s, clock, false, true},
        {"up to date five minutes ago", [](const DateTime& now) { return cardTestIdle(0, true, now.subtract(5min)); },
         u"upToDate"_s, u"upToDate (minutesAgoFullPlural(count: 5))"_s, check, false, true},
        {"up to date a minute ago", [](const DateTime& now) { return cardTestIdle(0, true, now.subtract(90s)); },
         u"upToDate"_s, u"upToDate (minuteAgoFull)"_s, check, false, true},
        {"up to date seconds ago", [](const DateTime& now) { return cardTestIdle(0, true, now.subtract(59s)); },
         u"upToDate"_s, u"upToDate (justNow)"_s, check, false, true},
        {"up to date ahead of the clock", [](const DateTime& now) { return cardTestIdle(0, true, now.add(5min)); },
         u"upToDate"_s, u"upToDate (justNow)"_s, check, false, true},
        {"a last sync at the epoch is no time",
         [](const DateTime&) { return cardTestIdle(0, true, DateTime::fromMillisecondsSinceEpoch(0, true)); },
         u"upToDate"_s, u"upToDate"_s, check, false, true},
        {"count not known, no time", [](const DateTime&) { return cardTestIdle(0, true, std::nullopt, false); },
         u"preparingStatus"_s, u"preparingStatus"_s, turning, false, true},
        {"idle phase", [](const DateTime&) { return cardTestRunning(SyncPhase::idle); }, u"upToDate"_s, u"upToDate"_s,
         check, false, true},
        {"connecting", [](const DateTime&) { return cardTestRunning(SyncPhase::connecting); }, u"connectingStatus"_s,
         u"connectingStatus"_s, turning, false, true},
        {"negotiating", [](const DateTime&) { return cardTestRunning(SyncPhase::negotiating); }, u"preparingStatus"_s,
         u"preparingStatus"_s, turning, false, true},
        {"transferring", [](const DateTime&) { return cardTestRunning(SyncPhase::transferring, 5, 20); },
         u"uploadingChanges"_s, u"uploadingChanges(synced: 5, total: 20)"_s, turning, false, true},
        {"files", [](const DateTime&) { return cardTestRunning(SyncPhase::fileTransferring, 1, 3); },
         u"uploadingFiles"_s, u"uploadingFiles(percent: 33)"_s, turning, false, true},
        {"files, two of three", [](const DateTime&) { return cardTestRunning(SyncPhase::fileTransferring, 2, 3); },
         u"uploadingFiles"_s, u"uploadingFiles(percent: 67)"_s, turning, false, true},
        {"files, no total", [](const DateTime&) { return cardTestRunning(SyncPhase::fileTransferring, 4, 0); },
         u"uploadingFiles"_s, u"uploadingFiles(percent: 0)"_s, turning, false, true},
        {"applying", [](const DateTime&) { return cardTestRunning(SyncPhase::applying); }, u"applyingStatus"_s,
         u"applyingStatus"_s, turning, false, true},
        {"failed phase", [](const DateTime&) { return cardTestRunning(SyncPhase::failed); }, u"syncFailedLower"_s,
         u"syncFailedLower."_s, warning, false, true},
        {"receiving", [](const DateTime&) { return SyncState{SyncReceiving{u"peer-1"_s}}; }, u"connectingStatus"_s,
         u"connectingStatus"_s, turning, false, true},
        {"completed",
         [](const DateTime&) {
             // Neither the 4 nor the 2 s appears in the row. A finished sync reads as "justNow"
             // without any last sync time being given.
             return SyncState{SyncCompleted{4, 2s, false}};
         },
         u"upToDate"_s, u"upToDate (justNow)"_s, check, false, true},
        {"completed, files pending",
         [](const DateTime&) {
             // The last flag alone differs from the case above: it changes the text to the pending
             // one, while the check icon and the details button stay.
             return SyncState{SyncCompleted{4, 2s, true}};
         },
         u"syncFilesPending"_s, u"syncFilesPending (justNow)"_s, check, false, true},
        {"retrying", [](const DateTime&) { return SyncState{SyncRetrying{}}; }, u"preparingStatus"_s,
         u"preparingStatus"_s, turning, false, true},
        {"failure", [](const DateTime&) { return SyncState{SyncFailure{}}; }, u"syncFailedLower"_s,
         u"syncFailedLower."_s, warning, false, true},
        {"failed",
         [](const DateTime&) {
             // The holder's own text, "boom", must not reach the row, which shows the translated
             // key and a full stop.
             return SyncState{SyncFailed{u"boom"_s, {}}};
         },
         u"syncFailedLower"_s, u"syncFailedLower."_s, warning, false, true},
    };
    makeCard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row is read straight after the push without running the event loop, so the card has
        // to follow a new state synchronously.
        holder->push(c.state(now()));
        EXPECT_EQ(row()->textKey(), c.textKey);
        EXPECT_EQ(text(), c.text);
        EXPECT_NE(row()->findChild<QLabel*>(c.textKey), nullptr);
        EXPECT_EQ(leading(), c.leading);
        EXPECT_EQ(row()->syncNowButton() != nullptr, c.syncNow);
        EXPECT_EQ(row()->viewDetailsButton() != nullptr, c.details);
        // Assistive technology gets the full text, arguments and time included, and it has to
        // change with each state.
        EXPECT_EQ(card->accessibleName(), c.text);
    }
}

TEST_F(SyncStatusCardTest, WaitingAndFailedRowsTakeTheirColours) {
    makeCard();
    holder->push(cardTestIdle(0, false));
    // Kept as a copy, because the row's icon is asked for afresh after the next state.
    const std::optional<QColor> muted = row()->icon()->tint();
    ASSERT_TRUE(muted.has_value());
    holder->push(SyncFailed{u"boom"_s, {}});
    const std::optional<QColor> error = row()->icon()->tint();
    ASSERT_TRUE(error.has_value());
    // The two colours are compared with each other and not with fixed values, so a change of theme
    // colours does not break the test.
    EXPECT_NE(*muted, *error);
    EXPECT_EQ(row()->label()->palette().color(QPalette::WindowText), *error);
}

// The pushed state carries no time of its own, so the seven minutes can come from nowhere but the
// holder. A time in the state would be used before it.
TEST_F(SyncStatusCardTest, TheHoldersLastSyncTimeIsTheLastResort) {
    holder->holderLastSyncedAt = now().subtract(7min);
    holder->push(cardTestIdle(0, true));
    makeCard();
    EXPECT_EQ(text(), u"upToDate (minutesAgoFullPlural(count: 7))"_s);
}

TEST_F(SyncStatusCardTest, ACountNotYetKnownShowsAKnownTimeOfDayAndLogsTheFallbackOnce) {
    // Starts before the card is made, because the line may be logged while the card builds its
    // first row.
    test::LogCapture logs;
    const DateTime lastSynced = now().subtract(90min);
    holder->push(cardTestIdle(2, true, lastSynced, false));
    makeCard();
    // The card shows the time of day in the local zone, so the expectation is converted as well
    // and holds in whatever zone the test runs.
    const DateTime local = lastSynced.toLocal();
    // Each part is padded to two digits: five past nine reads "09:05".
    const QString timeOfDay =
        u"%1:%2"_s.arg(local.hour(), 2, 10, QLatin1Char('0')).arg(local.minute(), 2, 10, QLatin1Char('0'));
    EXPECT_EQ(text(), u"upToDate ("_s + timeOfDay + u")"_s);
    EXPECT_EQ(leading(), u"assets/icons/check-circle.svg"_s);
    // Two refreshes work out the same fallback again. The log must still hold one line, so the
    // card has to remember that it has reported it.
    scheduler->advance(SyncStatusCardComponent::kRefreshInterval);
    scheduler->advance(SyncStatusCardComponent::kRefreshInterval);
    const QList<LogEntry> lines =
        logs.withMessage(u"UI: SyncStatusUnknown → UpToDate fallback engaged (Round 10 Fix #1)"_s);
    // Stops the test here if there is no line, since front() on an empty list is undefined.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front().category, LogCategory::sync);
    ASSERT_TRUE(lines.front().data.has_value());
    const Json& data = *lines.front().data;
    EXPECT_EQ(data.value("cachedLastSyncedTime", std::string()), timeOfDay.toStdString());
    // The default is the opposite of what is expected, so a missing key fails the check instead of
    // passing unnoticed. The next check does the same with true.
    EXPECT_TRUE(data.value("hasLastSyncedAt", false));
    EXPECT_FALSE(data.value("hasPeerLastChangeAt", true));
}

// An age of 5 min 55 s rounds down to five minutes and needs five more seconds to become six, so a
// single refresh is enough to change the text.
TEST_F(SyncStatusCardTest, RelativeTimesMoveOnWithinTenSeconds) {
    holder->push(cardTestIdle(0, true, now().subtract(5min + 55s)));
    makeCard();
    EXPECT_EQ(text(), u"upToDate (minutesAgoFullPlural(count: 5))"_s);
    // One millisecond short of the interval there is no tick. With the ten seconds of the test's
    // name the age is already past six minutes, yet the text still says five: it is worked out at
    // a refresh and not continuously.
    scheduler->advance(SyncStatusCardComponent::kRefreshInterval - 1ms);
    EXPECT_EQ(card->refreshTick(), 0);
    EXPECT_EQ(text(), u"upToDate (minutesAgoFullPlural(count: 5))"_s);
    scheduler->advance(1ms);
    EXPECT_EQ(card->refreshTick(), 1);
    EXPECT_EQ(text(), u"upToDate (minutesAgoFullPlural(count: 6))"_s);

    // The refresh goes with the card.
    delete card;
    // The fixture's destructor deletes this pointer again, which is harmless once it is null.
    card = nullptr;
    // Counts the timers of the whole shared scheduler, so zero also requires that no toast is
    // pending; this test shows none.
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
}

// One turn in two seconds is 180 degrees a second: 500 ms gives 90, 1500 ms gives 270, and 2500 ms
// gives 450, which wraps to 90. The tolerance of 6 degrees equals about 33 ms of turning, which
// leaves room for the step between frames.
TEST_F(SyncStatusCardTest, TheActivityMarkTurnsOnceEveryTwoSecondsWhileShown) {
    holder->push(cardTestRunning(SyncPhase::connecting));
    makeCard();
    SyncStatusSyncingIndicator* mark = row()->indicator();
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->isTurning());
    scheduler->advance(500ms);
    EXPECT_NEAR(mark->angle(), 90.0, 6.0);
    scheduler->advance(1000ms);
    EXPECT_NEAR(mark->angle(), 270.0, 6.0);
    scheduler->advance(1000ms);
    EXPECT_NEAR(mark->angle(), 90.0, 6.0);
    // The mark is asked once more after this push, so no event loop may run in between: a mark
    // released for deferred deletion would then be gone.
    holder->push(cardTestIdle(0, false));
    EXPECT_FALSE(mark->isTurning());
}

// Checks two rules: where the toast's message comes from, and that a toast follows a change of
// state, not every publication.
TEST_F(SyncStatusCardTest, ANewFailureToastsOnceAndAnEqualOneDoesNot) {
    makeCard();
    struct Case {
        const char* name;
        SyncState state;
        QString message;
    };
    // A message from the holder is trimmed and used if anything remains. A blank one, such as
    // three spaces, counts as missing, and the reason then chooses the translated text. SyncFailed
    // has no reason and gets the network text; its own wording is not shown.
    const std::vector<Case> cases{
        {"blank message, peer offline",
         SyncFailure{SyncFailureReason::peerOffline, u"   "_s, SyncPhase::connecting, std::nullopt},
         u"syncFailurePeerOffline"_s},
        {"no message, not paired", SyncFailure{SyncFailureReason::notPaired, std::nullopt, std::nullopt, std::nullopt},
         u"syncFailureNotPaired"_s},
        {"no shared project", SyncFailure{SyncFailureReason::noSharedProject, {}, {}, {}},
         u"syncFailureNoSharedProject"_s},
        {"eligibility", SyncFailure{SyncFailureReason::eligibilityTimeout, {}, {}, {}},
         u"syncFailureEligibilityTimeout"_s},
        {"network", SyncFailure{SyncFailureReason::networkError, {}, {}, {}}, u"syncFailureNetworkError"_s},
        {"unknown", SyncFailure{SyncFailureReason::unknown, {}, {}, {}}, u"syncFailureUnknown"_s},
        {"a message of the holder, trimmed",
         SyncFailure{SyncFailureReason::notPaired, u"  Peer is offline. Bring the peer online and retry.\n"_s, {}, 1},
         u"Peer is offline. Bring the peer online and retry."_s},
        {"failed, whatever its text", SyncFailed{u"socket reset by peer"_s, {}}, u"syncFailureNetworkError"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An ordinary state between two failures makes each failure a fresh change from a state
        // that is none.
        holder->push(cardTestIdle(0, true));
        holder->push(c.state);
        AnimatedToast* toast = toasts->current();
        ASSERT_NE(toast, nullptr);
        EXPECT_EQ(toast->title(), u"syncFailed"_s);
        EXPECT_EQ(toast->message(), c.message);
        EXPECT_EQ(toast->type(), ToastType::error);
        // Clears the toast so that the next case cannot pass on this one; the pointer taken above
        // must not be used after this. The advance that follows lets the toast timers run out.
        toasts->removeImmediately();
        scheduler->advance(2s);
    }

    // The same failure published again is no new state: no second toast.
    const SyncFailure gate{SyncFailureReason::notPaired, u"Not your pair."_s, SyncPhase::connecting, 1};
    holder->push(gate);
    ASSERT_NE(toasts->current(), nullptr);
    toasts->removeImmediately();
    scheduler->advance(2s);
    // Equal to the state already held, field by field, so nothing may appear after the first toast
    // was removed.
    holder->push(gate);
    EXPECT_EQ(toasts->current(), nullptr);
    // A gate failure with a new sequence is a new state and toasts again.
    SyncFailure next = gate;
    // The sequence is the sole difference, and it is enough to make the states unequal although
    // reason and message are the same.
    next.sequence = 2;
    holder->push(next);
    ASSERT_NE(toasts->current(), nullptr);
    EXPECT_EQ(toasts->current()->message(), u"Not your pair."_s);
}

TEST_F(SyncStatusCardTest, StatesOtherThanFailuresShowNoToast) {
    makeCard();
    for (const SyncState& state :
         {cardTestIdle(3, true), cardTestRunning(SyncPhase::transferring, 1, 2), SyncState{SyncReceiving{}},
          SyncState{SyncCompleted{1, 1s, false}}, SyncState{SyncRetrying{}}}) {
        // No toast is cleared between the states, so one raised by an earlier state could not slip
        // by.
        holder->push(state);
        EXPECT_EQ(toasts->current(), nullptr) << toString(state).toStdString();
    }
}

// The tap counters add up over the whole test: the mouse brings syncNowTaps to 1, Space and Return
// to 3, the accessible press to 4. Every later check relies on the ones before it.
TEST_F(SyncStatusCardTest, TheButtonsWorkByMouseKeyboardAndAssistiveTechnology) {
    holder->push(cardTestIdle(3, true));
    makeCard();
    SyncNowButton* syncNow = row()->syncNowButton();
    ASSERT_NE(syncNow, nullptr);
    EXPECT_EQ(syncNow->objectName(), u"syncNow"_s);
    QTest::mouseClick(syncNow, Qt::LeftButton);
    EXPECT_EQ(syncNowTaps, 1);

    // Tab from the field before the card reaches the button; Space and Enter press it.
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    // Must hold before the keys are sent, since they go straight to the button and would press it
    // even if Tab had missed it.
    ASSERT_EQ(QApplication::focusWidget(), syncNow);
    QTest::keyClick(syncNow, Qt::Key_Space);
    QTest::keyClick(syncNow, Qt::Key_Return);
    EXPECT_EQ(syncNowTaps, 3);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(syncNow);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), u"syncNow"_s);
    // The name says what the button does, and the description carries the row's text, so a user
    // who lands on the button also hears the status.
    EXPECT_EQ(accessible->text(QAccessible::Description), u"unsyncedChanges(count: 3)"_s);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    // Triggers the press through the accessibility interface, the way a screen reader does,
    // without a mouse or key event.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(syncNowTaps, 4);
    EXPECT_EQ(detailsTaps, 0);

    // A new state shown in place keeps the button that has the keyboard while it stays.
    holder->push(cardTestIdle(0, true, now().subtract(2min)));
    // The sync-now button belongs to the former row, so the pointers taken from it above are not
    // used from here on.
    SyncStatusViewDetailsButton* details = row()->viewDetailsButton();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->objectName(), u"viewDetails"_s);
    EXPECT_EQ(row()->syncNowButton(), nullptr);
    // The focused button went away with its row, so the walk by Tab starts again from the field.
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), details);
    // This is the Enter key of the keypad; the main Return key was tried on the other button, so
    // both codes are covered.
    QTest::keyClick(details, Qt::Key_Enter);
    QTest::mouseClick(details, Qt::LeftButton);
    EXPECT_EQ(detailsTaps, 2);
    holder->push(cardTestRunning(SyncPhase::transferring, 1, 9));
    // Both states have a details button, and the card must keep the same widget. Building a new
    // one would drop the focus and throw a keyboard user out of the row.
    EXPECT_EQ(QApplication::focusWidget(), details);
    QAccessibleInterface* detailsAccessible = QAccessible::queryAccessibleInterface(details);
    EXPECT_EQ(detailsAccessible->text(QAccessible::Name), u"viewDetails"_s);
    // The kept button must not keep its old description: it now tells of the transfer, 1 of 9.
    EXPECT_EQ(detailsAccessible->text(QAccessible::Description), u"uploadingChanges(synced: 1, total: 9)"_s);
    EXPECT_EQ(syncNowTaps, 4);
}

TEST_F(SyncStatusCardTest, EveryControlHasAHumanName) {
    // Real words replace the echoed keys, so that the names checked are those a person would hear.
    Translations::setEntries({
        {u"unsyncedChanges"_s, u"{count} changes not synced"_s},
        {u"upToDate"_s, u"Up to date"_s},
        {u"viewDetails"_s, u"View details"_s},
        {u"syncNow"_s, u"Sync now"_s},
    });
    holder->push(cardTestIdle(3, true));
    makeCard();
    // The walk starts at the window, so the field before the card is checked too and needs the
    // accessible name given in the constructor.
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(&window)), QStringList());
    holder->push(cardTestIdle(0, true));
    EXPECT_EQ(test::unnamedControls(test::accessibleTree(&window)), QStringList());
    EXPECT_EQ(row()->viewDetailsButton()->accessibleName(), u"View details"_s);
    // The entries are global and outlive the fixture, so echo mode is put back for whatever runs
    // next.
    Translations::setEchoMode();
}

// Saves pictures for people to look at; the two text checks make sure that the arguments were
// filled in and not left as placeholders.
TEST_F(SyncStatusCardTest, GrabsOfTheMainRows) {
    Translations::setEntries({
        {u"upToDate"_s, u"Up to date"_s},
        {u"minutesAgoFullPlural"_s, u"{count} minutes ago"_s},
        {u"uploadingChanges"_s, u"Sending changes: {synced} of {total}"_s},
        {u"waitingForPair"_s, u"Waiting for pairing"_s},
        {u"syncFailedLower"_s, u"sync failed"_s},
        {u"viewDetails"_s, u"View details"_s},
        {u"syncNow"_s, u"Sync now"_s},
    });
    holder->push(cardTestIdle(0, true, now().subtract(5min)));
    makeCard();
    EXPECT_EQ(text(), u"Up to date (5 minutes ago)"_s);
    test::saveGrab(card, u"card-uptodate"_s);
    holder->push(cardTestRunning(SyncPhase::transferring, 5, 20));
    // Turns the mark by 45 degrees, an eighth of a turn, so the picture shows it on its way and
    // not at rest.
    scheduler->advance(250ms);
    test::saveGrab(card, u"card-syncing"_s);
    holder->push(cardTestIdle(0, false));
    test::saveGrab(card, u"card-waiting"_s);
    holder->push(SyncFailed{u"boom"_s, {}});
    // The failure has just raised a toast. It is removed so that the picture is of the card alone.
    toasts->removeImmediately();
    test::saveGrab(card, u"card-failed"_s);
    EXPECT_EQ(text(), u"sync failed."_s);
    Translations::setEchoMode();
}

// The card section of a project screen: its own holder from the registry, the peers of the project for a
// sync-now tap, the details screen, the screen told of every finished sync, and the holder closed with it.
class ProjectSyncStatusSectionTest : public ::testing::Test {
protected:
    // The three peers test the filter for project-1: the first has it among two projects, the
    // second lacks it, the third has nothing else. A tap must therefore offer peer-a and peer-c,
    // in that order.
    ProjectSyncStatusSectionTest() {
        Translations::setEchoMode();
        toasts = std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
        AppToast::setController(toasts);
        Peer announcing = test::PeerSeed{u"peer-a"_s, u"A"_s, u"user"_s};
        announcing.projectIds = QStringList{u"project-1"_s, u"project-2"_s};
        Peer elsewhere = test::PeerSeed{u"peer-b"_s, u"B"_s, u"user"_s};
        elsewhere.projectIds = QStringList{u"project-2"_s};
        Peer also = test::PeerSeed{u"peer-c"_s, u"C"_s, u"user"_s};
        also.projectIds = QStringList{u"project-1"_s};
        peers->peers = {announcing, elsewhere, also};
    }

    // The sections belong to the tests and are gone by now. The event loop runs first, so work
    // they left behind still finds the toast controller in place.
    ~ProjectSyncStatusSectionTest() override {
        test::drainEventLoop();
        toasts->removeImmediately();
        AppToast::setController(nullptr);
    }

    // Builds a new set for each section. The completion callback holds a plain pointer to the
    // fixture, so a section must not outlive the test that made it.
    ProjectSyncStatusCardFactory::Inputs inputs() {
        ProjectSyncStatusCardFactory::Inputs in;
        in.projectId = u"project-1"_s;
        in.projectName = [] { return u"Boiler house"_s; };
        in.onSyncCompleted = [this] { ++completions; };
        return in;
    }

    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<AppToastController> toasts;
    std::shared_ptr<test::FixedPeerProvider> peers = std::make_shared<test::FixedPeerProvider>();
    int completions = 0;
};

TEST_F(ProjectSyncStatusSectionTest, TheSectionDrivesItsOwnHolderAndClosesItWhenItGoes) {
    ServiceLocator registry;
    // Keeps a reference to each holder made, so that a holder can still be examined after its
    // section is deleted.
    std::vector<std::shared_ptr<CardScriptedSyncCubit>> made;
    registry.registerFactory<SyncCubit>([&made] {
        made.push_back(std::make_shared<CardScriptedSyncCubit>());
        return made.back();
    });
    registry.registerSingleton<PeerProvider>(peers);
    registry.registerSingleton<Scheduler>(scheduler);

    ProjectSyncStatusSection::Dependencies dependencies =
        ProjectSyncStatusSection::Dependencies::fromRegistry(registry);
    QStringList opened;
    std::shared_ptr<SyncCubit> openedWith;
    // Put in before the section is built, so a tap on the details button is recorded here and
    // needs no router.
    dependencies.openDetails = [&](QWidget*, const QString& projectId, const QString& projectName,
                                   std::shared_ptr<SyncCubit> holder) {
        opened.append(projectId + u' ' + projectName);
        openedWith = std::move(holder);
    };
    // Has no parent, so the test deletes it itself, at the point where the closing is to be
    // checked.
    auto* section = new ProjectSyncStatusSection(std::move(dependencies), inputs());
    ASSERT_EQ(made.size(), 1U);
    const std::shared_ptr<CardScriptedSyncCubit> holder = made.front();
    EXPECT_EQ(holder->watched, QStringList{u"project-1"_s});
    ASSERT_NE(section->card(), nullptr);
    section->show();

    // The pairing is needed as well as the count: without it the row has no sync-now button to
    // click.
    holder->push(cardTestIdle(2, true));
    QTest::mouseClick(section->card()->row()->syncNowButton(), Qt::LeftButton);
    // The peers for the tap are gathered in a task, so the event loop has to run before the entry
    // can be relied on.
    test::drainEventLoop();
    EXPECT_EQ(holder->taps, QStringList{u"project-1: peer-a,peer-c"_s});

    holder->push(SyncCompleted{3, 1s, false});
    EXPECT_EQ(completions, 1);
    QTest::mouseClick(section->card()->row()->viewDetailsButton(), Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{u"project-1 Boiler house"_s});
    // The details screen must get the very holder the card listens to, not a second one, or it
    // would follow another sync.
    EXPECT_EQ(openedWith, holder);
    holder->push(cardTestIdle(0, true));
    // No changes and files still pending, yet it counts as finished just like the first sync, so
    // completions goes from 1 to 2.
    holder->push(SyncCompleted{0, 1s, true});
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(holder->closes, 0);

    // Gives up the reference that the details callback took, as a closed details screen would.
    openedWith.reset();
    delete section;
    test::drainEventLoop();
    // The test still holds references here, so the close comes from the section's end and not from
    // the last reference going away. It must happen exactly once.
    EXPECT_EQ(holder->closes, 1);
    EXPECT_TRUE(holder->isClosed());
}

TEST_F(ProjectSyncStatusSectionTest, ViewDetailsOpensTheSyncDetailsRouteWithTheProjectAndTheHolder) {
    // A global switch, turned back on at the end, so that the change of page does not wait for an
    // animation.
    AppPageTransitions::setAnimationsEnabled(false);
    auto flags = std::make_shared<FeatureFlagServiceImpl>(std::make_shared<InMemoryPreferenceStore>());
    // Awaited so that the flag is stored before the router is built with these flags.
    test::await(flags->setEnabled(Feature::sync, true));
    const auto holder = std::make_shared<CardScriptedSyncCubit>();
    std::optional<SyncDetailsRouteData> opened;
    // The router's page tree owns the section, so this pointer is good only inside the block
    // below.
    ProjectSyncStatusSection* section = nullptr;
    AppRouter::Dependencies routes;
    routes.featureFlags = flags;
    routes.pageBuilders.insert(QLatin1String(RouteNames::templates), [&](const RouteMatch&) -> QWidget* {
        // openDetails is left unset, unlike in the test above, so the section takes its own way
        // through the router, which is what is tested here.
        ProjectSyncStatusSection::Dependencies dependencies;
        dependencies.holder = holder;
        dependencies.peers = peers;
        dependencies.scheduler = scheduler;
        section = new ProjectSyncStatusSection(std::move(dependencies), inputs());
        return section;
    });
    routes.pageBuilders.insert(QLatin1String(RouteNames::syncDetails), [&](const RouteMatch& match) -> QWidget* {
        // Null if the route carries data of another type. Then nothing is stored and the check on
        // "opened" reports it.
        if (const auto* data = match.extraAs<SyncDetailsRouteData>()) {
            opened = *data;
        }
        return new QLabel(u"details"_s);
    });
    {
        // The inner block ends the life of window and router before the holder is examined; the
        // window goes first, being declared last.
        AppRouter router(routes);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(router.navigator());
        router.start();
        window.resize(640, 480);
        window.show();
        test::drainEventLoop();
        ASSERT_NE(section, nullptr);
        SyncStatusViewDetailsButton* details = section->card()->row()->viewDetailsButton();
        ASSERT_NE(details, nullptr);
        QTest::mouseClick(details, Qt::LeftButton);
        test::drainEventLoop();
        // Lets a second of virtual time pass for whatever the navigation has put on the scheduler,
        // and the second drain handles what follows from it.
        scheduler->advance(1s);
        test::drainEventLoop();
        EXPECT_EQ(router.currentLocation(), u"/sync-details"_s);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->projectId, u"project-1"_s);
        EXPECT_EQ(opened->projectName, u"Boiler house"_s);
        EXPECT_EQ(opened->syncCubit, holder);
        // Drops the copy of the route data, and with it a shared reference to the holder, before
        // the screens go.
        opened.reset();
    }
    test::drainEventLoop();
    // Widgets released for deferred deletion are destroyed here, so the section's closing of its
    // holder has taken place before it is counted.
    test::flushDeletes();
    AppPageTransitions::setAnimationsEnabled(true);
    // The holder was shared with the details route, yet it is closed once, by the section that had
    // it.
    EXPECT_EQ(holder->closes, 1);
}

// The watch throws inside the section's constructor. The section must catch it there, log a
// warning and go on to build its card.
TEST_F(ProjectSyncStatusSectionTest, AHolderThatCannotWatchStillGetsItsCardAndTheFailureIsLogged) {
    test::LogCapture logs;
    const auto holder = std::make_shared<CardScriptedSyncCubit>();
    holder->failWatching = true;
    ProjectSyncStatusSection::Dependencies dependencies;
    dependencies.holder = holder;
    dependencies.scheduler = scheduler;
    ProjectSyncStatusSection section(std::move(dependencies), inputs());
    ASSERT_NE(section.card(), nullptr);
    // The row of the holder's first state, as nothing has been pushed: no waiting changes and no
    // pairing.
    EXPECT_EQ(section.card()->row()->textKey(), u"waitingForPair"_s);
    const QList<LogEntry> lines = logs.withMessage(u"Sync status card could not start watching the project"_s);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front().level, LogLevel::warning);
}

// The registry has peers but no way to make a holder. The factory must still return a section that
// can be placed in a layout, with no card in it.
TEST_F(ProjectSyncStatusSectionTest, WithoutARegisteredHolderTheSectionIsAnEmptyBox) {
    ServiceLocator registry;
    registry.registerSingleton<PeerProvider>(peers);
    ProjectSyncStatusCardFactoryImpl factory(registry);
    // Made without a parent, so the unique pointer is its sole owner.
    std::unique_ptr<QWidget> made(factory.create(inputs(), nullptr));
    auto* section = qobject_cast<ProjectSyncStatusSection*>(made.get());
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->card(), nullptr);
    // Looks through all levels of children, so not even a hidden leftover widget is allowed.
    EXPECT_TRUE(section->findChildren<QWidget*>().isEmpty());
}

TEST_F(ProjectSyncStatusSectionTest, TheRegisteredFactoryMakesACardOverANewHolderEachTime) {
    ServiceLocator registry;
    int holders = 0;
    registry.registerFactory<SyncCubit>([&holders] {
        ++holders;
        return std::make_shared<CardScriptedSyncCubit>();
    });
    registry.registerSingleton<Scheduler>(scheduler);
    ProjectSyncStatusCardFactoryImpl factory(registry);
    std::unique_ptr<QWidget> first(factory.create(inputs(), nullptr));
    std::unique_ptr<QWidget> second(factory.create(inputs(), nullptr));
    // One holder for each section: a shared one would be closed for both when the first section
    // goes.
    EXPECT_EQ(holders, 2);
    auto* section = qobject_cast<ProjectSyncStatusSection*>(first.get());
    ASSERT_NE(section, nullptr);
    ASSERT_NE(section->card(), nullptr);
    // No discovery registered: a tap offers no peers.
    auto* holder = static_cast<CardScriptedSyncCubit*>(section->card()->holder().get());
    holder->push(cardTestIdle(1, true));
    // Pressed by call and not by mouse, as this section is never shown.
    section->card()->row()->syncNowButton()->click();
    test::drainEventLoop();
    // The tap still reaches the holder, with an empty list; the space at the end is where the peer
    // ids would stand.
    EXPECT_EQ(holder->taps, QStringList{u"project-1: "_s});
}

} // namespace
} // namespace tovrin
