/*
 * Drives the join-project widgets with simulated keys and clicks and checks what they show, from
 * single parts up to the whole screen. The first tests put the code cells, the error view and the
 * progress view on their own; the screen fixture then sets a JoinProjectScreen over the holder of
 * a JoinTestRig. There, typed codes, scans and raised events change the holder's state, the screen
 * swaps its current view to match, and the tests read both sides. Timed steps run on a fake
 * scheduler, so a test has to advance it and settle before it looks. Texts are compared as
 * translation keys, except where a test loads the English file.
 */
#include "core/infrastructure/routing/route_names.h"
#include "core/infrastructure/routing/route_paths.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/icons/scaled_icon.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/state/join_project_test_doubles.h"
#include "features/project_sharing/presentation/widgets/invite_char_field_widget.h"
#include "features/project_sharing/presentation/widgets/invite_code_input_component.h"
#include "features/project_sharing/presentation/widgets/join_project_error_widget.h"
#include "features/project_sharing/presentation/widgets/join_project_found_widget.h"
#include "features/project_sharing/presentation/widgets/join_project_input_widget.h"
#include "features/project_sharing/presentation/widgets/join_project_loading_widget.h"
#include "features/project_sharing/presentation/widgets/join_project_screen.h"
#include "features/project_sharing/presentation/widgets/join_project_sync_progress_widget.h"
#include "features/project_sharing/presentation/widgets/transfer_keep_open_warning_widget.h"
#include "support/accessibility_tree.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using std::chrono::milliseconds;

// ---- the code cells ----

// The six cells in a shown, active window, recording every completed code.
class InviteCodeCellsFixture : public ::testing::Test {
protected:
    // The window has to be active before the first key: type() sends its keys to the application's
    // focus widget, and there is none in an inactive window. Echo mode makes a text come back as
    // its key with its arguments, which is what the name checks below compare.
    InviteCodeCellsFixture() {
        Translations::setEchoMode();
        input = new InviteCodeInputComponent([this](const QString& code) { completed << code; }, &window);
        window.resize(420, 120);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        input->focusFirstCell();
        test::drainEventLoop();
    }

    InviteCharFieldWidget* cell(int index) const { return input->cell(index); }
    // Gives -1 when no cell has the focus, so a focus lost to another widget fails a comparison
    // with any index.
    int focusedCell() const {
        for (int index = 0; index < InviteCodeInputComponent::kCellCount; ++index) {
            if (cell(index)->hasFocus()) {
                return index;
            }
        }
        return -1;
    }
    // Keys go to whatever has the focus, not to a chosen cell, so a wrong focus move puts the next
    // character in the wrong place and shows up in the code.
    void type(const QString& keys) {
        QTest::keyClicks(QApplication::focusWidget(), keys);
        test::drainEventLoop();
    }

    QWidget window;
    // Created with the window as its parent, which owns it; the fixture must not delete it.
    InviteCodeInputComponent* input = nullptr;
    QStringList completed;
};

TEST_F(InviteCodeCellsFixture, TypingWalksTheCellsAndTheSixthCharacterSubmits) {
    ASSERT_EQ(focusedCell(), 0);
    const QString keys = QStringLiteral("k7m2qx");
    // Only five of the six characters are typed here, because each of them must move the focus on
    // by one and submit nothing. The sixth behaves differently and follows below.
    for (int index = 0; index < 5; ++index) {
        type(keys.mid(index, 1));
        EXPECT_EQ(focusedCell(), index + 1) << index;
        EXPECT_TRUE(completed.isEmpty());
    }
    type(QStringLiteral("x"));
    // There is no seventh cell, so the focus stays on index 5 while the full code goes out once.
    // The keys were lower case; the code is reported in upper case.
    EXPECT_EQ(focusedCell(), 5);
    EXPECT_EQ(completed, QStringList{QStringLiteral("K7M2QX")});
    EXPECT_EQ(input->currentCode(), QStringLiteral("K7M2QX"));

    // Correcting one cell of the full code submits again.
    cell(2)->setFocus(Qt::MouseFocusReason);
    // A filled cell takes the new character in place of the old one: M at index 2 becomes A, so
    // K7M2QX turns into K7A2QX. The focus moves on to index 3 although that cell is filled too.
    type(QStringLiteral("a"));
    EXPECT_EQ(completed, (QStringList{QStringLiteral("K7M2QX"), QStringLiteral("K7A2QX")}));
    EXPECT_EQ(focusedCell(), 3);

    // Deleting leaves the focus where it is and submits nothing; refilling submits again.
    cell(5)->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(cell(5), Qt::Key_Backspace);
    test::drainEventLoop();
    EXPECT_EQ(cell(5)->text(), QString());
    EXPECT_EQ(focusedCell(), 5);
    // The count is still two: with one cell empty the code has five characters and is not
    // complete. Typing z below fills the gap and brings the third report, K7A2QZ.
    EXPECT_EQ(completed.size(), 2);
    type(QStringLiteral("z"));
    EXPECT_EQ(completed.last(), QStringLiteral("K7A2QZ"));
}

TEST_F(InviteCodeCellsFixture, OnlyLettersAndDigitsGetInAndShowInUpperCase) {
    struct Case {
        const char* label;
        QString typed;
        QString shown;
    };
    // An empty shown text marks a character that must be refused; the focus check in the loop
    // reads it the same way.
    const std::vector<Case> cases = {
        {"lower-case letter", QStringLiteral("q"), QStringLiteral("Q")},
        {"upper-case letter", QStringLiteral("Q"), QStringLiteral("Q")},
        {"digit", QStringLiteral("7"), QStringLiteral("7")},
        {"hyphen", QStringLiteral("-"), QString()},
        {"dot", QStringLiteral("."), QString()},
        {"space", QStringLiteral(" "), QString()},
        {"accented letter", QStringLiteral("é"), QString()},
        {"Greek letter", QStringLiteral("λ"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from an empty first cell with the focus on it. Without this an accepted
        // character from the case before would still stand there, and the focus would already be
        // on index 1.
        cell(0)->clear();
        cell(0)->setFocus(Qt::MouseFocusReason);
        test::drainEventLoop();
        // The event carries the text under Key_unknown, so the cell has to judge the text and not
        // a key code. That lets é and λ take the same route as q and 7.
        QTest::sendKeyEvent(QTest::Click, cell(0), Qt::Key_unknown, c.typed, Qt::NoModifier);
        test::drainEventLoop();
        EXPECT_EQ(cell(0)->text(), c.shown);
        // Only an accepted character moves the focus on.
        EXPECT_EQ(focusedCell(), c.shown.isEmpty() ? 0 : 1);
    }
    // Text put in from outside the keyboard (assistive technology) is shaped the same way.
    cell(4)->setText(QStringLiteral("b9"));
    // Two characters are cut to one and raised to upper case: b9 becomes B, and the 9 does not
    // spill over into the next cell.
    EXPECT_EQ(cell(4)->text(), QStringLiteral("B"));
    cell(4)->setText(QStringLiteral("?"));
    // A refused character does not leave the old one standing: setting ? over B empties the cell.
    EXPECT_EQ(cell(4)->text(), QString());
}

TEST_F(InviteCodeCellsFixture, CellsAreSizedGroupedAndNamed) {
    for (int index = 0; index < InviteCodeInputComponent::kCellCount; ++index) {
        EXPECT_EQ(cell(index)->size(), QSize(44, 56));
        // The spoken position counts from 1, so the cell at index 0 is character 1 of 6. Echo mode
        // spells out the arguments, which lets the test check both numbers.
        EXPECT_EQ(cell(index)->accessibleName(),
                  QStringLiteral("inviteCodeCharacter(index: %1, count: 6)").arg(index + 1));
    }
    // QRect::right() is left + width - 1, hence the extra 1. A 44 px cell at x 0 has its right at
    // 43; with the next cell at x 52 the gap is 52 - 43 - 1 = 8.
    const auto gapBefore = [this](int index) {
        return cell(index)->geometry().left() - cell(index - 1)->geometry().right() - 1;
    };
    EXPECT_EQ(gapBefore(1), 8);
    EXPECT_EQ(gapBefore(2), 8);
    // The gap before index 3 is twice the others, which splits the code into two groups of three.
    EXPECT_EQ(gapBefore(3), 16);
    EXPECT_EQ(gapBefore(4), 8);
    EXPECT_EQ(gapBefore(5), 8);
}

// ---- the error view ----

TEST(JoinProjectErrorViewTest, EachCodeHasItsTitleMessageIconAndButton) {
    // Echo mode lets the table hold plain translation keys, so a change of wording in a language
    // file does not break these rows.
    Translations::setEchoMode();
    struct Row {
        JoinProjectErrorCode code;
        const char* title;
        const char* message; // null: the given message
        const char* icon;
        const char* button;
    };
    // One row per code, each built twice below, with and without a settings callback. A new code
    // needs a row here, since the loop checks just what the table lists. Codes may share a title,
    // as the connection codes do, and still differ in message, icon or button.
    const std::vector<Row> rows = {
        {JoinProjectErrorCode::connectionFailed, "connectionFailedTitle", "connectionFailedSameWifi", "x-circle",
         "tryAgain"},
        {JoinProjectErrorCode::hostNotFound, "connectionFailedTitle", "connectionFailedFirewall", "error-circle",
         "tryAgain"},
        {JoinProjectErrorCode::networkUnavailable, "connectionFailedTitle", "connectionFailedSameWifi",
         "alert-triangle", "retry"},
        {JoinProjectErrorCode::networkError, "connectionFailedTitle", "connectionFailedSameWifi", "alert-triangle",
         "retry"},
        {JoinProjectErrorCode::invalidCode, "invalidCode", nullptr, "qr-code", "tryAgain"},
        {JoinProjectErrorCode::invalidQr, "invalidQrCode", nullptr, "qr-code", "scanAgain"},
        {JoinProjectErrorCode::localNetworkDenied, "localNetworkDeniedTitle", "localNetworkDeniedJoinMessage",
         "info-circle", "goToSettings"},
        {JoinProjectErrorCode::localNetworkRestored, "localNetworkRestoredTitle", nullptr, "success-circle",
         "tryAgain"},
        {JoinProjectErrorCode::codeExpired, "qrExpired", "qrExpiredMessage", "clock-stopwatch", "requestNewQr"},
        {JoinProjectErrorCode::syncFailed, "syncFailed", nullptr, "refresh-cw-05", "tryAgain"},
        {JoinProjectErrorCode::syncInterrupted, "syncFailed", nullptr, "refresh-cw-05", "tryAgain"},
        {JoinProjectErrorCode::alreadyJoined, "alreadyJoined", nullptr, "check-circle", "done"},
        {JoinProjectErrorCode::hostUnreachable, "connectionFailedTitle", "joinErrorHostUnreachable", "x-circle",
         "tryAgain"},
        {JoinProjectErrorCode::networkTimeout, "connectionFailedTitle", "joinErrorNetworkTimeout", "clock-stopwatch",
         "tryAgain"},
        {JoinProjectErrorCode::connectionRefused, "connectionFailedTitle", "joinErrorConnectionRefused", "error-circle",
         "tryAgain"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(joinProjectErrorCodeName(row.code).toStdString());
        for (const bool withSettings : {true, false}) {
            int retries = 0;
            int settings = 0;
            // Left empty in the second pass, this stands for a caller that offers no way to the
            // settings.
            std::function<void()> onSettings;
            if (withSettings) {
                onSettings = [&settings] { ++settings; };
            }
            JoinProjectErrorWidget view(
                QStringLiteral("The given message"), row.code, [&retries] { ++retries; }, onSettings);
            EXPECT_EQ(view.titleLabel()->text(), QString::fromLatin1(row.title));
            EXPECT_EQ(view.messageLabel()->text(),
                      row.message != nullptr ? QString::fromLatin1(row.message) : QStringLiteral("The given message"));
            // The table holds the bare icon name; clock-stopwatch is expected as
            // assets/icons/clock-stopwatch.svg.
            EXPECT_EQ(view.icon()->assetPath(), QStringLiteral("assets/icons/%1.svg").arg(QLatin1String(row.icon)));
            EXPECT_EQ(view.button()->label(), QString::fromLatin1(row.button));
            EXPECT_EQ(view.button()->accessibleName(), QString::fromLatin1(row.button));
            view.button()->click();
            // A click leads to the settings only for localNetworkDenied with a callback. Without
            // one the same button still reads goToSettings but calls retry, so it is never dead.
            // The two counts below add up to 1 in each pass, which also rules out that both
            // callbacks run.
            const bool toSettings = withSettings && row.code == JoinProjectErrorCode::localNetworkDenied;
            EXPECT_EQ(settings, toSettings ? 1 : 0);
            EXPECT_EQ(retries, toSettings ? 0 : 1);
        }
    }
}

// ---- the progress view ----

class JoinSyncProgressFixture : public ::testing::Test {
protected:
    JoinSyncProgressFixture() { Translations::setEchoMode(); }

    // The table name is optional and is nodes unless a test says otherwise; a total of 0 stands
    // for an unknown total. Every view made here shares the fixture's scheduler.
    std::unique_ptr<JoinProjectSyncProgressWidget> make(qreal progress, qint64 total,
                                                        std::optional<QString> table = QStringLiteral("nodes")) {
        return std::make_unique<JoinProjectSyncProgressWidget>(progress, std::move(table), total, scheduler);
    }
    // Fake time moves first, and the event loop is drained after it, so that work posted by a
    // timer is done before the next expectation.
    void advance(milliseconds by) {
        scheduler->advance(by);
        test::drainEventLoop();
    }

    // The easing of the bar runs on this scheduler, so it moves by exactly the time a test passes
    // to advance() and not with the speed of the machine.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
};

TEST_F(JoinSyncProgressFixture, AtExactlyZeroTheBarIsIndeterminateAndPreparing) {
    auto view = make(0.0, 40, std::nullopt);
    EXPECT_TRUE(view->isIndeterminate());
    // QProgressBar draws a busy indicator when its minimum and maximum are both 0, so the maximum
    // is what makes the bar indeterminate on screen.
    EXPECT_EQ(view->bar()->maximum(), 0);
    // The total of 40 is known, yet progress alone decides: at 0.0 the view speaks of preparing
    // and names no table.
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("preparingData"));
    EXPECT_EQ(view->tableLabel()->text(), QStringLiteral("importingData"));
    // A table already named changes nothing while nothing arrived.
    view->setProgress(0.0, QStringLiteral("nodes"), 40);
    EXPECT_EQ(view->tableLabel()->text(), QStringLiteral("importingData"));
}

TEST_F(JoinSyncProgressFixture, TheBarEasesToItsTargetAndShowsWholePercents) {
    auto view = make(0.479, 1000);
    // Setting a target does not jump the bar: it starts from 0 and needs 800 ms to arrive, which
    // the two steps of 400 ms below split in half.
    EXPECT_EQ(view->shownValue(), 0.0);
    advance(milliseconds(400));
    // Ease-out: past the middle by half the time.
    EXPECT_GT(view->shownValue(), 0.479 / 2);
    EXPECT_LT(view->shownValue(), 0.479);
    advance(milliseconds(400));
    EXPECT_DOUBLE_EQ(view->shownValue(), 0.479);
    // The percentage is cut, not rounded: 0.479 is 47.9 percent and shows as 47.
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("percentComplete(percent: 47)"));
    EXPECT_EQ(view->tableLabel()->text(), QStringLiteral("importingTable(tableName: nodes)"));
    // The bar itself counts in thousandths, so 0.479 stands at 479 of 1000 and moves more finely
    // than the text.
    EXPECT_EQ(view->bar()->maximum(), 1000);
    EXPECT_EQ(view->bar()->value(), 479);
    EXPECT_EQ(JoinProjectSyncProgressWidget::percentFor(0.47), 47);
    // Cutting keeps 100 for the finished transfer: 0.999 still reads 99.
    EXPECT_EQ(JoinProjectSyncProgressWidget::percentFor(0.999), 99);
    EXPECT_EQ(JoinProjectSyncProgressWidget::percentFor(1.0), 100);
}

TEST_F(JoinSyncProgressFixture, AFallingProgressNeverMovesTheBarBack) {
    auto view = make(0.6, 100);
    advance(milliseconds(800));
    EXPECT_DOUBLE_EQ(view->shownValue(), 0.6);
    // A resumed transfer reports less than before.
    view->setProgress(0.3, QStringLiteral("events"), 100);
    advance(milliseconds(800));
    // Only the value holds at 0.6. The table label takes the new name at once, so the two parts of
    // a report are treated apart.
    EXPECT_DOUBLE_EQ(view->shownValue(), 0.6);
    EXPECT_EQ(view->bar()->value(), 600);
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("percentComplete(percent: 60)"));
    EXPECT_EQ(view->tableLabel()->text(), QStringLiteral("importingTable(tableName: events)"));
    // Going past the old mark moves it on from where it stands.
    view->setProgress(0.7, QStringLiteral("events"), 100);
    // One short step is enough to catch a bar that restarts from 0: it would stand well below 0.6
    // here, although it would reach 0.7 by the end as well.
    advance(milliseconds(16));
    EXPECT_GE(view->shownValue(), 0.6);
    advance(milliseconds(800));
    EXPECT_DOUBLE_EQ(view->shownValue(), 0.7);
}

TEST_F(JoinSyncProgressFixture, WithoutATotalTheBarStopsAtNinetyFivePercentUntilTheEnd) {
    auto view = make(0.99, 0);
    advance(milliseconds(800));
    // With a total of 0 the end is unknown, so a reported 0.99 is held at 0.95. Only a progress of
    // 1.0 lifts the limit, as the next step shows.
    EXPECT_DOUBLE_EQ(view->shownValue(), 0.95);
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("percentComplete(percent: 95)"));
    view->setProgress(1.0, QStringLiteral("files"), 0);
    advance(milliseconds(800));
    EXPECT_DOUBLE_EQ(view->shownValue(), 1.0);
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("percentComplete(percent: 100)"));
    // The rule without an animation: with a total of 12 the value 0.99 passes unchanged, 1.4 is
    // limited to 1.0 even without a total, and -0.2 is raised to 0.0.
    EXPECT_EQ(JoinProjectSyncProgressWidget::targetFor(0.99, 12), 0.99);
    EXPECT_EQ(JoinProjectSyncProgressWidget::targetFor(1.4, 0), 1.0);
    EXPECT_EQ(JoinProjectSyncProgressWidget::targetFor(-0.2, 12), 0.0);
}

// ---- the screen over a real join holder ----

class JoinProjectScreenFixture : public ::testing::Test {
protected:
    // The toasts run on the rig's scheduler and clock, so that their timing follows the fake time
    // too. AppToast holds the controller statically, which is why the destructor has to take it
    // out again.
    JoinProjectScreenFixture() {
        Translations::setEchoMode();
        toasts = std::make_shared<AppToastController>(rig->scheduler, rig->scheduler->wallClock());
        AppToast::setController(toasts);
    }
    // Starts over with a new holder (the screen closes its holder as it goes).
    void restart() {
        // The order matters: the old screen works with the cubit and scheduler of the old rig, so
        // it goes first, and the drained loop finishes what it left behind before the rig is
        // replaced.
        screen.reset();
        test::drainEventLoop();
        rig = std::make_unique<test::JoinTestRig>();
    }
    // The screen goes while the toast controller is still set. The static controller is then
    // cleared, since it would otherwise carry over into the next test. The rig is a member and
    // outlives this whole body.
    ~JoinProjectScreenFixture() override {
        screen.reset();
        test::drainEventLoop();
        toasts->removeImmediately();
        AppToast::setController(nullptr);
        test::drainEventLoop();
    }

    JoinProjectScreen::Dependencies dependencies() {
        JoinProjectScreen::Dependencies made;
        // The screen gets the rig's own cubit, so what a test raises on the rig reaches the screen
        // directly. The pointer is read when the screen asks for it, so after restart() the new
        // cubit is handed out.
        made.createCubit = [this] { return rig->cubit; };
        made.scheduler = rig->scheduler;
        return made;
    }
    void open() {
        screen = std::make_unique<JoinProjectScreen>(dependencies());
        screen->resize(420, 760);
        screen->show();
        screen->activateWindow();
        // Typing and focus checks need an active window, since typeCode() looks up the
        // application's focus widget for each key.
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
        settle();
    }
    // Call this after each event or click and before reading the screen: a state change has to
    // reach it first, and a replaced view may still wait for its deletion.
    void settle() {
        rig->settle();
        test::flushDeletes();
    }
    // Gives null when the current view is of another type, so one call both checks which view is
    // shown and fetches it. The screen must be open.
    template <typename View>
    View* view() const {
        return qobject_cast<View*>(screen->currentView());
    }
    // One key at a time into whatever has the focus, as a person types.
    void typeCode(const QString& code) {
        // The loop settles after each key because the next one looks up the focus anew. Without
        // that, two characters could land in the same cell. The sixth key may replace the entry
        // view altogether.
        for (const QChar c : code) {
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
            settle();
        }
    }
    // Brings a scanned offer to the transfer, at progress 0.
    void startTransfer() {
        // Scanning skips the code cells: the offer is accepted and the join confirmed on the
        // holder itself, and the final check makes sure that a transfer really runs.
        rig->scanUntilAccepted(rig->offer());
        rig->confirm();
        settle();
        ASSERT_TRUE(rig->cubit->state().is<JoinProjectSyncing>());
    }
    // A chunk report, past the holder's 100 ms spacing of reports.
    void progress(qint64 done, qint64 total) {
        // Time moves before the event is made, so the report is stamped with the later time. Two
        // calls in a row are therefore at least 150 ms apart and neither falls inside the spacing.
        rig->advance(milliseconds(150));
        rig->raise(ChunkProgressEvent{test::joinTestProgress(done, total, rig->now())});
        settle();
    }

    // Declared first and therefore destroyed last, after the toasts and the screen that use its
    // scheduler and cubit. Keep this order.
    std::unique_ptr<test::JoinTestRig> rig = std::make_unique<test::JoinTestRig>();
    std::shared_ptr<AppToastController> toasts;
    std::unique_ptr<JoinProjectScreen> screen;
};

TEST_F(JoinProjectScreenFixture, TheSixthCharacterSubmitsTheCodeToTheHolder) {
    open();
    ASSERT_NE(view<JoinProjectInputWidget>(), nullptr);
    // In echo mode the title's object name and its text are the same key, which is how the label
    // is found here.
    EXPECT_EQ(screen->appBar()->findChild<QLabel*>(QStringLiteral("joinProject"))->text(),
              QStringLiteral("joinProject"));
    typeCode(QStringLiteral("k7m2q"));
    // Five characters must leave the holder untouched; no state at all has been recorded yet.
    EXPECT_TRUE(rig->states.empty());
    typeCode(QStringLiteral("x"));
    // No owner is registered for the code in this test, so the search finds no answer and the
    // screen stays on the loading view.
    EXPECT_EQ(rig->kinds(),
              (QStringList{QStringLiteral("JoinProjectValidating"), QStringLiteral("JoinProjectSearching")}));
    EXPECT_EQ(rig->states.front(), JoinProjectState(JoinProjectValidating{QStringLiteral("K7M2QX")}));
    auto* loading = view<JoinProjectLoadingWidget>();
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->textLabel()->text(), QStringLiteral("searchingForHost"));
}

TEST_F(JoinProjectScreenFixture, ACodeWithOOrZeroShowsInvalidCodeAndItsButtonEmptiesTheEntry) {
    // The cells let O and 0 in, since they are a letter and a digit. It is the check of the
    // complete code that turns them away, whether they stand last or second.
    for (const QString& code : {QStringLiteral("K7M2QO"), QStringLiteral("K0M2QX")}) {
        SCOPED_TRACE(code.toStdString());
        open();
        typeCode(code);
        auto* error = view<JoinProjectErrorWidget>();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), JoinProjectErrorCode::invalidCode);
        EXPECT_EQ(error->titleLabel()->text(), QStringLiteral("invalidCode"));
        // The invalidCode view has no message of its own, so the text given with the error shows
        // through unchanged, even in echo mode.
        EXPECT_EQ(error->messageLabel()->text(), QStringLiteral("Invalid invite code format"));
        EXPECT_EQ(error->button()->label(), QStringLiteral("tryAgain"));
        QTest::mouseClick(error->button(), Qt::LeftButton);
        settle();
        EXPECT_TRUE(rig->cubit->state().is<JoinProjectInitial>());
        auto* entry = view<JoinProjectInputWidget>();
        ASSERT_NE(entry, nullptr);
        // Going back must not bring the refused code with it: the entry is empty and ready to type
        // in its first cell.
        EXPECT_EQ(entry->codeInput()->currentCode(), QString());
        EXPECT_TRUE(entry->codeInput()->cell(0)->hasFocus());
        restart();
    }
}

TEST_F(JoinProjectScreenFixture, TheFoundProjectJoinsOrCancels) {
    // The registry answers the search for this code, so typing it leads past the loading view
    // straight to the found project.
    rig->discovery->registry.emplace_back(
        QStringLiteral("K7M2QX"),
        test::JoinTestDiscoveryHandler::Owner{QStringLiteral("device-owner"), QStringLiteral("Owner desktop"),
                                              QStringLiteral("10.77.0.1"), 8765, QStringLiteral("project-p")});
    open();
    typeCode(QStringLiteral("K7M2QX"));
    auto* found = view<JoinProjectFoundWidget>();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->projectNameLabel()->text(), QStringLiteral("projectFromDevice(device: Owner desktop)"));
    QTest::mouseClick(found->joinButton(), Qt::LeftButton);
    settle();
    // One click makes exactly one join request, and the screen waits until the owner answers.
    ASSERT_EQ(rig->repository->joins.size(), 1U);
    ASSERT_NE(view<JoinProjectLoadingWidget>(), nullptr);
    EXPECT_EQ(view<JoinProjectLoadingWidget>()->textLabel()->text(), QStringLiteral("waitingForApproval"));
    // Cancelling on the holder, not through a button, checks that the screen follows the state
    // back to the entry.
    rig->cubit->cancel();
    settle();
    EXPECT_NE(view<JoinProjectInputWidget>(), nullptr);
}

TEST_F(JoinProjectScreenFixture, ARejectionShowsConnectionFailed) {
    open();
    rig->scan(rig->offer());
    settle();
    ASSERT_NE(view<JoinProjectLoadingWidget>(), nullptr);
    EXPECT_EQ(view<JoinProjectLoadingWidget>()->textLabel()->text(), QStringLiteral("connectingToHost"));
    rig->raise(ConnectionEstablishedEvent{});
    // The rejection carries a text of its own, but the connectionFailed view has a fixed message.
    // The expectations below show that the screen uses that one and drops the owner's text.
    rig->raise(JoinRejectedEvent{QStringLiteral("busy"), QStringLiteral("Another device is joining")});
    settle();
    ASSERT_TRUE(rig->cubit->state().is<JoinProjectRejected>());
    auto* error = view<JoinProjectErrorWidget>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), JoinProjectErrorCode::connectionFailed);
    EXPECT_EQ(error->titleLabel()->text(), QStringLiteral("connectionFailedTitle"));
    EXPECT_EQ(error->messageLabel()->text(), QStringLiteral("connectionFailedSameWifi"));
    error->button()->click();
    settle();
    EXPECT_TRUE(rig->cubit->state().is<JoinProjectInitial>());
    EXPECT_NE(view<JoinProjectInputWidget>(), nullptr);
}

TEST_F(JoinProjectScreenFixture, TheTransferViewIsRebuiltOnlyAfterTheProgressMovedFivePoints) {
    open();
    startTransfer();
    ASSERT_NE(screen->currentView()->findChild<TransferKeepOpenWarningWidget*>(), nullptr);
    // The pointer is kept to tell later whether a rebuild updated this bar or made a new one.
    auto* bar = screen->currentView()->findChild<JoinProjectSyncProgressWidget*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isIndeterminate());

    progress(41, 100);
    // The baseline is taken after the jump from 0 to 41, which is itself large enough to reach the
    // bar.
    const int builds = screen->viewBuilds();
    EXPECT_DOUBLE_EQ(bar->progress(), 0.41);
    progress(44, 100);
    // The holder does take the report of 44, but 44 - 41 = 3 points is too little for the screen,
    // so the bar keeps its 0.41.
    EXPECT_EQ(rig->cubit->state().as<JoinProjectSyncing>()->progress.overallChunkOffset, 44);
    EXPECT_EQ(screen->viewBuilds(), builds);
    EXPECT_DOUBLE_EQ(bar->progress(), 0.41);
    progress(46, 100);
    // The distance counts from the last progress shown, not the last one reported: 46 - 41 = 5
    // triggers the rebuild, whereas 46 - 44 = 2 would not. Small steps therefore add up and cannot
    // be swallowed for good.
    EXPECT_EQ(screen->viewBuilds(), builds + 1);
    EXPECT_DOUBLE_EQ(bar->progress(), 0.46);
    // Still the same bar, going on from where it stood.
    EXPECT_EQ(screen->currentView()->findChild<JoinProjectSyncProgressWidget*>(), bar);
    rig->advance(milliseconds(800));
    EXPECT_DOUBLE_EQ(bar->shownValue(), 0.46);
    EXPECT_EQ(bar->statusLabel()->text(), QStringLiteral("percentComplete(percent: 46)"));

    // The limit itself counts as moved enough: 46 against 42 is 4 points and gives no rebuild, 46
    // against 41 is 5 and gives one.
    EXPECT_FALSE(JoinProjectScreen::rebuildsFor(JoinProjectSyncing{{}, test::joinTestProgress(46, 100, rig->now())},
                                                JoinProjectSyncing{{}, test::joinTestProgress(42, 100, rig->now())}));
    EXPECT_TRUE(JoinProjectScreen::rebuildsFor(JoinProjectSyncing{{}, test::joinTestProgress(46, 100, rig->now())},
                                               JoinProjectSyncing{{}, test::joinTestProgress(41, 100, rig->now())}));
}

TEST_F(JoinProjectScreenFixture, PausesReconnectsAndTheOwnerLeavingDuringATransferShowTheirViews) {
    open();
    startTransfer();
    progress(30, 100);
    rig->raise(TransferPausedEvent{});
    settle();
    ASSERT_NE(view<JoinProjectLoadingWidget>(), nullptr);
    EXPECT_EQ(view<JoinProjectLoadingWidget>()->textLabel()->text(), QStringLiteral("transferPausedOwnerBackground"));
    rig->raise(ReconnectingEvent{2});
    settle();
    ASSERT_NE(view<JoinProjectLoadingWidget>(), nullptr);
    // The event names only the attempt; the 3 in the text is the number of attempts that applies
    // when none is given.
    EXPECT_EQ(view<JoinProjectLoadingWidget>()->textLabel()->text(),
              QStringLiteral("transferReconnecting(attempt: 2, maxAttempts: 3)"));
    rig->raise(TransferResumedEvent{});
    settle();
    // A new transfer view starts its bar from 0 again.
    auto* bar = screen->currentView()->findChild<JoinProjectSyncProgressWidget*>();
    ASSERT_NE(bar, nullptr);
    // The pause replaced the transfer view and its bar with it. The rule that a bar never moves
    // back holds within one bar only, so the new one eases up from 0 to the 0.3 already reached.
    EXPECT_EQ(bar->shownValue(), 0.0);
    EXPECT_DOUBLE_EQ(bar->progress(), 0.3);
    rig->raise(OwnerDisconnectedEvent{QStringLiteral("Owner stopped sharing")});
    settle();
    auto* error = view<JoinProjectErrorWidget>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), JoinProjectErrorCode::connectionFailed);
    EXPECT_EQ(error->titleLabel()->text(), QStringLiteral("connectionFailedTitle"));
}

TEST_F(JoinProjectScreenFixture, CompletionToastsTheOwnerDeviceAndClosesWithTheState) {
    AppRouter router{AppRouter::Dependencies{}};
    // The screen runs as a page of a real router here, because closing with a result needs a page
    // stack. The screen member of the fixture stays empty in this test, so view() and open() must
    // not be used.
    router.setPageBuilder(QLatin1String(RouteNames::joinProject),
                          [this](const RouteMatch&) -> QWidget* { return new JoinProjectScreen(dependencies()); });
    router.navigator()->resize(420, 760);
    router.navigator()->show();
    router.start();
    // The result is taken now and awaited only after the page has closed; until then it stays
    // pending.
    auto result = router.pushForResult(QLatin1String(RoutePaths::joinProject));
    settle();
    auto* page = qobject_cast<JoinProjectScreen*>(router.navigator()->topPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/join-project"));

    rig->scanUntilAccepted(rig->offer());
    rig->confirm();
    rig->raise(ChunkProgressEvent{test::joinTestProgress(10, 10, rig->now())});
    rig->raise(SyncCompleteEvent{120, std::chrono::seconds(4), {}, {}});
    // The clock moves on after the sync has ended, and by then the holder has to stand at its
    // completed state.
    rig->advance(milliseconds(1500));
    settle();
    // Points into the holder's state, so nothing may change that state before the comparison with
    // the result below.
    const auto* complete = rig->cubit->state().as<JoinProjectQrComplete>();
    ASSERT_NE(complete, nullptr);

    ASSERT_NE(toasts->current(), nullptr);
    EXPECT_EQ(toasts->current()->title(), QStringLiteral("syncComplete"));
    EXPECT_EQ(toasts->current()->message(), QStringLiteral("syncCompletedFromProject(deviceName: Owner desktop)"));
    // Only the page below is left on the stack: the screen has closed itself without a click.
    EXPECT_EQ(router.depth(), 1);
    const std::optional<QVariant> closedWith = test::await(std::move(result));
    ASSERT_TRUE(closedWith.has_value());
    ASSERT_TRUE(closedWith->canConvert<JoinProjectQrComplete>());
    // The page closes with the whole completed state, packed in a QVariant, and not with just an
    // id or a flag.
    EXPECT_EQ(closedWith->value<JoinProjectQrComplete>(), *complete);
    EXPECT_EQ(closedWith->value<JoinProjectQrComplete>().ownerDeviceName, QStringLiteral("Owner desktop"));
    // The page may still be leaving with an animation. Ending it and settling lets the screen go,
    // and only then can the holder be expected closed.
    router.navigator()->finishTransition();
    settle();
    // The screen closed its holder as it went.
    EXPECT_TRUE(rig->cubit->isClosed());
}

TEST_F(JoinProjectScreenFixture, TheBackButtonLeavesWithoutAResultAndClosesTheHolder) {
    AppRouter router{AppRouter::Dependencies{}};
    router.setPageBuilder(QLatin1String(RouteNames::joinProject),
                          [this](const RouteMatch&) -> QWidget* { return new JoinProjectScreen(dependencies()); });
    router.navigator()->resize(420, 760);
    router.navigator()->show();
    router.start();
    auto result = router.pushForResult(QLatin1String(RoutePaths::joinProject));
    settle();
    auto* page = qobject_cast<JoinProjectScreen*>(router.navigator()->topPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->backButton()->accessibleName(), QStringLiteral("back"));
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(router.depth(), 1);
    // An empty result is how the caller tells leaving from completing, which always brings a value
    // in the test above.
    EXPECT_FALSE(test::await(std::move(result)).has_value());
    router.navigator()->finishTransition();
    settle();
    EXPECT_TRUE(rig->cubit->isClosed());
}

TEST_F(JoinProjectScreenFixture, EveryControlOfEveryViewHasAName) {
    // With the real texts: the keys double as object names, and a name that is only the object name is none.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    rig->discovery->registry.emplace_back(
        QStringLiteral("K7M2QX"),
        test::JoinTestDiscoveryHandler::Owner{QStringLiteral("device-owner"), QStringLiteral("Owner desktop"),
                                              QStringLiteral("10.77.0.1"), 8765, QStringLiteral("project-p")});
    open();
    // Walks the accessibility tree of the current screen. The label goes into each failure
    // message, as one test checks four views in turn.
    const auto check = [this](const char* label) {
        SCOPED_TRACE(label);
        const QList<test::AccessibleNode> nodes = test::accessibleTree(screen.get());
        EXPECT_EQ(test::unnamedControls(nodes), QStringList());
    };
    check("entry");
    typeCode(QStringLiteral("K7M2QX"));
    ASSERT_NE(view<JoinProjectFoundWidget>(), nullptr);
    check("found");
    // The holder has to be back at the entry before the next code can be typed, hence the cancel
    // and settle between the views.
    rig->cubit->cancel();
    settle();
    typeCode(QStringLiteral("K7M2QO"));
    check("error");
    rig->cubit->cancel();
    settle();
    startTransfer();
    progress(3, 10);
    check("transfer");
    // The loaded texts are shared by all tests in the process, so echo mode is put back for those
    // that compare keys.
    Translations::setEchoMode();
}

// ---- pictures ----

TEST_F(JoinProjectScreenFixture, PicturesOfTheViews) {
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    rig->discovery->registry.emplace_back(
        QStringLiteral("K7M2QX"),
        test::JoinTestDiscoveryHandler::Owner{QStringLiteral("device-owner"), QStringLiteral("Owner desktop"),
                                              QStringLiteral("10.77.0.1"), 8765, QStringLiteral("project-p")});
    open();
    // The code is typed in two halves, so that the first picture shows cells both filled and
    // empty.
    typeCode(QStringLiteral("k7m"));
    test::saveGrab(screen.get(), QStringLiteral("join_project_entry"));
    typeCode(QStringLiteral("2qx"));
    test::saveGrab(screen.get(), QStringLiteral("join_project_found"));
    rig->cubit->cancel();
    settle();
    startTransfer();
    test::saveGrab(screen.get(), QStringLiteral("join_project_preparing"));
    progress(479, 1000);
    // The bar needs its 800 ms to arrive; a picture taken earlier would show it on its way, with a
    // lower percentage.
    rig->advance(milliseconds(800));
    auto* bar = screen->currentView()->findChild<JoinProjectSyncProgressWidget*>();
    ASSERT_NE(bar, nullptr);
    // With real texts the same cut applies: 479 of 1000 is 47.9 percent and reads 47% complete.
    EXPECT_EQ(bar->statusLabel()->text(), QStringLiteral("47% complete"));
    test::saveGrab(screen.get(), QStringLiteral("join_project_syncing"));
    rig->raise(SyncErrorEvent{QStringLiteral("Connection lost"), QStringLiteral("socket closed")});
    settle();
    test::saveGrab(screen.get(), QStringLiteral("join_project_error"));
    Translations::setEchoMode();
}

} // namespace
} // namespace tovrin
