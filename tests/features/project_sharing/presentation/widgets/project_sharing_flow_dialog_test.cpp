/*
 * Runs the dialog for joining by typed connection details and checks each of its steps, from the
 * form to the project id it closes with. The fixture shows the dialog over a plain window and a
 * JoinTestRig, whose raised events move the join cubit on, while the dialog's content follows its
 * states. A detached coroutine waits for the dialog's answer and records it in a shared outcome,
 * so a test can see when, how often and with what it closed. Services come from the process-wide
 * locator and have to be registered before the dialog opens. Animations and timers run on the
 * rig's scheduler and finish only when a test advances it.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/overlay_route.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/state/join_project_test_doubles.h"
#include "features/project_sharing/presentation/widgets/connection_text_form_field_widget.h"
#include "features/project_sharing/presentation/widgets/flow_dialog_content_component.h"
#include "features/project_sharing/presentation/widgets/flow_dialog_form_step_component.h"
#include "features/project_sharing/presentation/widgets/flow_dialog_syncing_step_widget.h"
#include "features/project_sharing/presentation/widgets/join_flow_step_widgets.h"
#include "features/project_sharing/presentation/widgets/project_sharing_flow_dialog_component.h"
#include "features/project_sharing/presentation/widgets/project_sharing_flow_dialog_view.h"
#include "features/project_sharing/presentation/widgets/sharing_animation_constants.h"
#include "features/project_sharing/presentation/widgets/sharing_error_dialog_widget.h"
#include "features/project_sharing/presentation/widgets/sharing_step_style.h"
#include "features/project_sharing/presentation/widgets/sharing_transform_effect.h"
#include "features/project_sharing/presentation/widgets/smooth_progress.h"
#include "support/fake_desktop_services.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// What the dialog's opener got, shared with the coroutine that waits for it.
struct FlowDialogOutcome {
    // Read the two fields together: an empty result means either no answer yet or a close without
    // a project, and only the count tells them apart. It also shows a dialog that answers twice.
    int answers = 0;
    std::optional<QString> result;
};

// Both parameters are taken by value, so the coroutine's own frame keeps them alive while it is
// suspended, long after open() has returned.
QCoro::Task<void> flowDialogWaitForAnswer(QCoro::Task<std::optional<QString>> shown,
                                          std::shared_ptr<FlowDialogOutcome> outcome) {
    std::optional<QString> result = co_await std::move(shown);
    outcome->result = std::move(result);
    ++outcome->answers;
}

// The members come up before the constructor body runs, which is why the rig, the desktop fake and
// the window can be used there straight away.
struct FlowDialogFixture : ::testing::Test {
    test::JoinTestRig rig;
    std::shared_ptr<test::FakeDesktopServices> desktop = std::make_shared<test::FakeDesktopServices>();
    std::shared_ptr<FlowDialogOutcome> outcome = std::make_shared<FlowDialogOutcome>();
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();

    FlowDialogFixture() {
        // The locator outlives each test, so it is emptied first; services left from another test
        // must not mix with the ones registered here.
        sl().reset();
        sl().registerSingleton<Scheduler>(rig.scheduler);
        sl().registerSingleton<WallClock>(rig.scheduler->wallClock());
        sl().registerSingleton<DesktopServices>(desktop);
        sl().registerSingleton<FeatureFlagService>(rig.flags);
        DialogOpener::setRootWindowProvider({});
        // The width of 760 is also what the placement test computes the dialog's centre from.
        window->resize(760, 720);
        window->show();
    }
    ~FlowDialogFixture() override {
        // The window takes any open dialog with it while the services are still registered.
        // Clearing the locator first would leave closing code without its scheduler or clock.
        window.reset();
        test::drainEventLoop();
        sl().reset();
    }

    void open() {
        auto shown =
            ProjectSharingFlowDialogComponent::show(window.get(), rig.cubit, QStringLiteral("device-joiner"),
                                                    QStringLiteral("Joiner laptop"), QStringLiteral("user-joiner"));
        // Detached, since the answer comes only once the dialog closes; waiting for it here would
        // hang the test. Opening again in the same test adds to the same outcome.
        detach(flowDialogWaitForAnswer(std::move(shown), outcome));
        rig.settle();
        // The opening fade and scale.
        rig.advance(milliseconds(400));
    }

    // Closed routes go by deleteLater, which a drained loop outside exec() leaves pending.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // Null when no dialog is left in the window, which is how the tests see that one has really
    // gone. The helpers below go through it and need an open dialog.
    ProjectSharingFlowDialogView* view() const { return window->findChild<ProjectSharingFlowDialogView*>(); }
    FlowDialogContentComponent* content() const { return view()->content(); }
    FlowDialogFormStepComponent* form() const { return content()->form(); }
    QLineEdit* edit(ConnectionFieldSlot slot) const { return form()->field(slot)->lineEdit(); }
    QString fieldError(ConnectionFieldSlot slot) const {
        // An error counts only while its label is shown: a missing or hidden label gives an empty
        // text. isHidden() asks about the label itself, so the answer does not depend on whether
        // its parents are on screen.
        const QLabel* label =
            form()->field(slot)->findChild<QLabel*>(form()->field(slot)->objectName() + QStringLiteral("Error"));
        return label != nullptr && !label->isHidden() ? label->text() : QString();
    }
    // The keys go straight to each field and are added to what it already holds, so call this on
    // empty fields.
    void typeDetails(const QString& ip, const QString& port, const QString& code) {
        QTest::keyClicks(edit(ConnectionFieldSlot::ip), ip);
        QTest::keyClicks(edit(ConnectionFieldSlot::port), port);
        QTest::keyClicks(edit(ConnectionFieldSlot::accessCode), code);
    }
    // The code is typed in lower case on purpose; the offer made from it is expected to hold
    // K7M2QX.
    void submitValidDetails() {
        typeDetails(QStringLiteral("10.77.0.1"), QStringLiteral("8765"), QStringLiteral("k7m2qx"));
        form()->connectButton()->click();
        rig.settle();
    }
    // The step switch (220 ms) run to its end.
    void settleStep() { rig.advance(milliseconds(300)); }
    // Null while another step is shown, so it also serves as the check that the error step has
    // come up.
    SharingErrorDialogWidget* errorStep() const {
        return qobject_cast<SharingErrorDialogWidget*>(content()->stepView());
    }
    void grab(const QString& name) const { test::saveGrab(window.get(), name); }
};

// The form's buttons are never left below the fold of a window with room for them; only a window too
// short for the whole form makes it scroll.
TEST_F(FlowDialogFixture, TheWholeFormShowsWhereTheWindowHasRoomAndScrollsWhereItHasNot) {
    struct Case {
        const char* label;
        int windowHeight;
        bool scrolls;
    };
    for (const Case& c : {Case{"roomy window", 720, false}, Case{"short window", 360, true}}) {
        SCOPED_TRACE(c.label);
        // The height is set before the dialog opens, so the form is laid out for that size from
        // the start.
        window->resize(760, c.windowHeight);
        open();
        settleStep();
        ASSERT_NE(form(), nullptr);
        const auto* scroll = form()->findChild<QScrollArea*>(QStringLiteral("manualConnectScroll"));
        ASSERT_NE(scroll, nullptr);
        rig.settle();
        QCoreApplication::processEvents();
        // A scroll bar has a range above 0 only if its content is taller than the viewport. The
        // events processed just before let the layout settle, as the range is worked out there.
        EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, c.scrolls);
        // The scroll area is no keyboard stop of its own.
        EXPECT_EQ(scroll->focusPolicy(), Qt::NoFocus);
        if (!c.scrolls) {
            // Both buttons lie inside the dialog's visible area.
            const QRect shown = scroll->viewport()->rect();
            for (const QPushButton* button : {form()->connectButton(), form()->cancelButton()}) {
                // The button's position is translated into the viewport's coordinates, the same
                // ones as the visible rectangle it is compared with.
                const QRect at(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
                EXPECT_TRUE(shown.contains(at)) << button->objectName().toStdString();
            }
        }
        // The closed dialog has to be deleted before the next pass, or view() could find it in
        // place of the new one.
        form()->cancelButton()->click();
        rig.settle();
        settleStep();
        flushDeletes();
    }
}

// A step taller than the dialog scrolls the control that gets the keyboard into view.
TEST(SharingStepScrollTest, TheControlThatGetsTheKeyboardIsBroughtIntoView) {
    QWidget window;
    window.resize(300, 200);
    auto* outer = new QVBoxLayout(&window);
    QScrollArea* scroll = SharingStepStyle::stepScroll(QStringLiteral("stepScroll"), &window);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* top = new QPushButton(QStringLiteral("Top"), content);
    column->addWidget(top);
    // The gap of 900 px in a window 200 px high makes sure that the lower button starts out of
    // sight.
    column->addSpacing(900);
    auto* bottom = new QPushButton(QStringLiteral("Bottom"), content);
    column->addWidget(bottom);
    scroll->setWidget(content);
    window.show();
    QApplication::setActiveWindow(&window);
    top->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    // The starting point: with the upper button focused nothing has scrolled, so any movement
    // below comes from the second focus change.
    ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);

    bottom->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), bottom);
    // Two checks, because scrolling alone is not enough: the button must also lie wholly inside
    // the viewport.
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(
        scroll->viewport()->rect().contains(QRect(bottom->mapTo(scroll->viewport(), QPoint(0, 0)), bottom->size())));
    EXPECT_EQ(scroll->focusPolicy(), Qt::NoFocus);
    QApplication::setActiveWindow(nullptr);
}

TEST_F(FlowDialogFixture, TheClipboardFillsTheFormAfterTheFirstFrame) {
    // The address, port and code are all changed so that they differ from the labelled lines in
    // the other case, and a form filled from the wrong source cannot pass.
    QrPayload offer = rig.offer();
    offer.ipAddress = QStringLiteral("10.77.0.9");
    offer.port = 47001;
    offer.accessCode = QStringLiteral("Q8R4TZ");
    struct Case {
        const char* label;
        QString clipboard;
        QString ip;
        QString port;
        QString code;
    };
    // The labels of the first case come in different languages, so the lines are not recognised by
    // one language's words alone. Its code is in lower case and has to arrive as ABC234.
    const std::vector<Case> cases = {
        {"three labelled lines", QStringLiteral("Adresse IP: 192.168.1.20\nPuerto: 8765\nCode: abc234"),
         QStringLiteral("192.168.1.20"), QStringLiteral("8765"), QStringLiteral("ABC234")},
        {"an offer's text", offer.toQrString(), QStringLiteral("10.77.0.9"), QStringLiteral("47001"),
         QStringLiteral("Q8R4TZ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The clipboard is read as the dialog opens, so it has to be filled before that.
        desktop->clipboard = c.clipboard;
        open();
        ASSERT_NE(form(), nullptr);
        EXPECT_EQ(edit(ConnectionFieldSlot::ip)->text(), c.ip);
        EXPECT_EQ(edit(ConnectionFieldSlot::port)->text(), c.port);
        EXPECT_EQ(edit(ConnectionFieldSlot::accessCode)->text(), c.code);
        // The pointers are compared, not the texts. That works because c refers to an element of
        // the same vector, and it limits the picture to the first case.
        if (c.label == cases.front().label) {
            grab(QStringLiteral("manual_connect_dialog_form"));
        }
        form()->cancelButton()->click();
        rig.advance(milliseconds(400));
        flushDeletes();
        EXPECT_EQ(view(), nullptr);
    }
    // One answer for each of the two dialogs, both cancelled. Filling the fields from the
    // clipboard must not connect by itself, as the empty list of joins shows.
    EXPECT_EQ(outcome->answers, 2);
    EXPECT_EQ(outcome->result, std::nullopt);
    EXPECT_TRUE(rig.repository->joins.empty());
}

TEST_F(FlowDialogFixture, ConnectWithAnEmptyOrInvalidFieldShowsTheErrorsAndStartsNoConnection) {
    open();
    form()->connectButton()->click();
    rig.settle();
    // With nothing typed, all three fields complain at once and not just the first.
    EXPECT_FALSE(fieldError(ConnectionFieldSlot::ip).isEmpty());
    EXPECT_FALSE(fieldError(ConnectionFieldSlot::port).isEmpty());
    EXPECT_FALSE(fieldError(ConnectionFieldSlot::accessCode).isEmpty());

    // The address has three parts instead of four and the code five characters instead of six,
    // while the port is right. Its earlier error therefore has to go, while the other two stay
    // with their own texts.
    typeDetails(QStringLiteral("10.0.1"), QStringLiteral("8765"), QStringLiteral("ABC23"));
    form()->connectButton()->click();
    rig.settle();
    EXPECT_EQ(fieldError(ConnectionFieldSlot::ip), tovrin::tr(QStringLiteral("invalidIpAddress")));
    EXPECT_TRUE(fieldError(ConnectionFieldSlot::port).isEmpty());
    EXPECT_EQ(fieldError(ConnectionFieldSlot::accessCode), tovrin::tr(QStringLiteral("invalidAccessCode")));
    EXPECT_TRUE(rig.repository->joins.empty());
    EXPECT_EQ(content()->stepKey(), QStringLiteral("form"));
    EXPECT_EQ(outcome->answers, 0);
}

TEST_F(FlowDialogFixture, SubmitConnectsWithTheManualOfferAndRetryReusesIt) {
    open();
    // Nothing submitted yet: retry does nothing.
    view()->handler().retryConnection();
    rig.settle();
    EXPECT_TRUE(rig.repository->joins.empty());

    // Taken before the click. Fake time stands still during the submit, so the offer's creation
    // time can be compared exactly.
    const DateTime submittedAt = rig.now();
    submitValidDetails();
    ASSERT_EQ(rig.repository->joins.size(), 1U);
    const ConnectAndJoinParams first = rig.repository->joins.front();
    EXPECT_EQ(first.deviceId, QStringLiteral("device-joiner"));
    EXPECT_EQ(first.deviceName, QStringLiteral("Joiner laptop"));
    EXPECT_EQ(first.userId, QStringLiteral("user-joiner"));
    EXPECT_EQ(first.offer.ipAddress, QStringLiteral("10.77.0.1"));
    // Typed details say nothing about the project or its owner, so those parts of the offer stay
    // empty and the schema version is 0. The typed address is the only one to try.
    EXPECT_TRUE(first.offer.candidateIps.isEmpty());
    EXPECT_EQ(first.offer.port, 8765);
    EXPECT_EQ(first.offer.accessCode, QStringLiteral("K7M2QX"));
    EXPECT_TRUE(first.offer.projectId.isEmpty());
    EXPECT_TRUE(first.offer.projectName.isEmpty());
    EXPECT_TRUE(first.offer.ownerDeviceId.isEmpty());
    EXPECT_TRUE(first.offer.ownerDeviceName.isEmpty());
    EXPECT_EQ(first.offer.schemaVersion, 0);
    EXPECT_EQ(first.offer.createdAt, submittedAt);
    // A typed offer is given a life of 300 seconds from the moment of submitting.
    EXPECT_EQ(first.offer.expiresAt, submittedAt.add(seconds(300)));
    EXPECT_EQ(content()->stepKey(), QStringLiteral("loading"));

    rig.raise(SyncErrorEvent{QStringLiteral("Connection failed"), QStringLiteral("refused")});
    settleStep();
    ASSERT_NE(errorStep(), nullptr);
    grab(QStringLiteral("manual_connect_dialog_error"));
    // The five seconds make the next comparison mean something: an offer built anew would carry a
    // later creation time and so differ from the first.
    rig.advance(seconds(5));
    errorStep()->primaryButton()->click();
    rig.settle();
    ASSERT_EQ(rig.repository->joins.size(), 2U);
    EXPECT_EQ(rig.repository->joins.back().offer, first.offer);

    // Edit details: back to the form with the typed values.
    rig.raise(SyncErrorEvent{QStringLiteral("Connection failed"), QStringLiteral("refused")});
    settleStep();
    errorStep()->secondaryButton()->click();
    settleStep();
    ASSERT_NE(form(), nullptr);
    EXPECT_EQ(edit(ConnectionFieldSlot::ip)->text(), QStringLiteral("10.77.0.1"));
    EXPECT_EQ(edit(ConnectionFieldSlot::port)->text(), QStringLiteral("8765"));
    EXPECT_EQ(edit(ConnectionFieldSlot::accessCode)->text(), QStringLiteral("K7M2QX"));
}

TEST_F(FlowDialogFixture, ARejectionIsTitledByItsReason) {
    struct Case {
        const char* reason;
        std::optional<QString> message;
        const char* titleKey;
    };
    // Only the reason expired gets a title of its own; the other two share the general one. The
    // messages vary separately, so both the given text and the fallback are covered.
    const std::vector<Case> cases = {
        {"expired", std::nullopt, "qrExpired"},
        {"invalid_code", QStringLiteral("Wrong code"), "unableToConnectTitle"},
        {"busy", std::nullopt, "unableToConnectTitle"},
    };
    open();
    submitValidDetails();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        rig.raise(JoinRejectedEvent{QString::fromLatin1(c.reason), c.message});
        settleStep();
        const auto* rejected = rig.cubit->state().as<JoinProjectRejected>();
        ASSERT_NE(rejected, nullptr);
        ASSERT_NE(errorStep(), nullptr);
        EXPECT_EQ(errorStep()->titleLabel()->text(), tovrin::tr(QString::fromLatin1(c.titleKey)));
        // The expectation is taken from the holder's state, and a missing or empty message falls
        // back to the general text. Wrong code, for example, is shown as it is.
        const QString expectedMessage = rejected->message && !rejected->message->isEmpty()
                                            ? *rejected->message
                                            : tovrin::tr(QStringLiteral("unableToConnectManualMessage"));
        EXPECT_EQ(errorStep()->messageLabel()->text(), expectedMessage);
        EXPECT_EQ(errorStep()->primaryButton()->accessibleName(), tovrin::tr(QStringLiteral("retry")));
        EXPECT_EQ(errorStep()->secondaryButton()->accessibleName(), tovrin::tr(QStringLiteral("editDetails")));
        // Retrying starts the next join, which gives the next case a connection to reject. Without
        // it the second event would meet a join that is already over.
        errorStep()->primaryButton()->click();
        settleStep();
    }
    // One submit and a retry after each of the three rejections: 1 + 3 = 4.
    EXPECT_EQ(rig.repository->joins.size(), 4U);
}

TEST_F(FlowDialogFixture, TheFoundStepsCancelResetsTheHolderAndClosesWithoutAResult) {
    open();
    submitValidDetails();
    // The found step needs both events in this order: first the connection, then the owner's
    // acceptance, which brings the project's details.
    rig.raise(ConnectionEstablishedEvent{});
    rig.raise(JoinAcceptedEvent{rig.accepted(), QStringLiteral("Owner desktop"), QStringLiteral("device-owner")});
    settleStep();
    auto* found = qobject_cast<FoundStepContentWidget*>(content()->stepView());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->findChild<QLabel*>(QStringLiteral("foundStepProjectName"))->text(),
              QStringLiteral("Pump station"));
    grab(QStringLiteral("manual_connect_dialog_found"));
    found->cancelButton()->click();
    rig.settle();
    // Cancelling does two things: the holder is back at its first state, and the opener has its
    // answer before the closing animation has run.
    EXPECT_EQ(rig.cubit->state(), JoinProjectState(JoinProjectInitial{}));
    EXPECT_EQ(outcome->answers, 1);
    EXPECT_EQ(outcome->result, std::nullopt);
    // The panel still fades out after the answer; only then is its view due for deletion.
    rig.advance(milliseconds(400));
    flushDeletes();
    EXPECT_EQ(view(), nullptr);
}

TEST_F(FlowDialogFixture, TheSyncedStepStaysTwoSecondsThenClosesWithTheProjectOnce) {
    open();
    submitValidDetails();
    rig.raise(ConnectionEstablishedEvent{});
    rig.raise(JoinAcceptedEvent{rig.accepted(), QStringLiteral("Owner desktop"), QStringLiteral("device-owner")});
    settleStep();
    // The join is confirmed through the step's own button here, so the path from the button to the
    // holder is part of the test.
    qobject_cast<FoundStepContentWidget*>(content()->stepView())->joinButton()->click();
    rig.settle();
    rig.raise(ChunkProgressEvent{test::joinTestProgress(479, 1000, rig.now())});
    rig.advance(milliseconds(700));
    ASSERT_EQ(content()->stepKey(), QStringLiteral("syncing"));
    auto* syncing = qobject_cast<FlowDialogSyncingStepWidget*>(content()->stepView());
    ASSERT_NE(syncing, nullptr);
    // This step rounds, unlike the bar of the join screen: 479 of 1000 is 47.9 percent and shows
    // as 48.
    EXPECT_EQ(syncing->percentLabel()->text(),
              tovrin::tr(QStringLiteral("percentComplete"), {{QStringLiteral("percent"), QStringLiteral("48")}}));
    grab(QStringLiteral("manual_connect_dialog_syncing"));

    // Shared with the lambda below, because the connection lasts as long as the window, which
    // outlives this test's local variables. The reference is only a shorter way to read the same
    // value.
    auto completion = std::make_shared<std::optional<milliseconds>>();
    std::optional<milliseconds>& completedAt = *completion;
    QObject::connect(rig.cubit.get(), &CubitBase::stateChanged, window.get(), [this, completion] {
        // Only the first arrival at the completed state is recorded; a later change must not move
        // the point from which the two seconds are counted.
        if (rig.cubit->state().is<JoinProjectQrComplete>() && !completion->has_value()) {
            *completion = rig.scheduler->elapsed();
        }
    });
    rig.raise(SyncCompleteEvent{100, seconds(2), {}, {}});
    // The guard ends the wait after 40 steps of 100 ms, so a completion that never comes fails the
    // check below and does not hang the test.
    for (int guard = 0; guard < 40 && !completedAt; ++guard) {
        rig.advance(milliseconds(100));
    }
    ASSERT_TRUE(completedAt.has_value());
    // Advances to a fixed point after the completion and takes off what the loop has already used.
    // If the state changed at 1000 ms and the loop stopped at 1100, this moves 1000 + 300 - 1100 =
    // 200 ms.
    rig.advance(*completedAt + milliseconds(300) - rig.scheduler->elapsed());
    EXPECT_EQ(content()->stepKey(), QStringLiteral("synced"));
    grab(QStringLiteral("manual_connect_dialog_synced"));
    // Still shown just before the 2 s are over.
    rig.advance(*completedAt + milliseconds(1990) - rig.scheduler->elapsed());
    EXPECT_EQ(outcome->answers, 0);
    EXPECT_TRUE(view()->isShown());
    // 1990 + 20 = 2010 ms after the completion, just past the two seconds, so the close is pinned
    // between these two checks.
    rig.advance(milliseconds(20));
    EXPECT_EQ(outcome->answers, 1);
    EXPECT_EQ(outcome->result, std::optional<QString>(QStringLiteral("project-p")));
    // Plenty of time for a second close: the count must stay at 1.
    rig.advance(seconds(5));
    EXPECT_EQ(outcome->answers, 1);
    flushDeletes();
    EXPECT_EQ(view(), nullptr);
}

TEST_F(FlowDialogFixture, ADialogClosedBeforeTheCloseTimerIsNotClosedAgain) {
    open();
    ProjectSharingFlowDialogView* dialog = view();
    // The state goes straight to the handler, past the cubit, which starts the close timer without
    // running a whole join.
    dialog->handler().handleStateChange(JoinProjectQrComplete{QStringLiteral("project-p"), QStringLiteral("P"),
                                                              QStringLiteral("Owner"), 1, milliseconds(1)});
    EXPECT_TRUE(dialog->handler().hasPendingClose());
    // Closes the dialog from outside while the timer is still pending, so the opener gets an empty
    // result.
    dialog->route()->reject();
    rig.settle();
    EXPECT_EQ(outcome->answers, 1);
    EXPECT_EQ(outcome->result, std::nullopt);
    // Three seconds go past the moment at which the timer would have closed the dialog. Neither
    // the count nor the empty result may change, so the project id must not arrive late.
    rig.advance(seconds(3));
    EXPECT_EQ(outcome->answers, 1);
    EXPECT_EQ(outcome->result, std::nullopt);
}

TEST_F(FlowDialogFixture, APauseOrAReconnectionShowsTheFormUntilSyncingResumes) {
    open();
    submitValidDetails();
    rig.raise(ConnectionEstablishedEvent{});
    rig.raise(JoinAcceptedEvent{rig.accepted(), QStringLiteral("Owner desktop"), QStringLiteral("device-owner")});
    // Confirmed on the rig and not through the button, as only the steps that follow matter here.
    rig.confirm();
    rig.raise(ChunkProgressEvent{test::joinTestProgress(4, 10, rig.now())});
    settleStep();
    EXPECT_EQ(content()->stepKey(), QStringLiteral("syncing"));
    rig.raise(TransferPausedEvent{});
    settleStep();
    EXPECT_EQ(content()->stepKey(), QStringLiteral("form"));
    // The form is already showing because of the pause; a reconnection on top of it must not
    // switch the step, and only the resumed transfer brings the syncing step back.
    rig.raise(ReconnectingEvent{1, 3});
    settleStep();
    EXPECT_EQ(content()->stepKey(), QStringLiteral("form"));
    rig.raise(TransferResumedEvent{});
    settleStep();
    EXPECT_EQ(content()->stepKey(), QStringLiteral("syncing"));
}

TEST_F(FlowDialogFixture, TheDialogIsAModalPanelThatATapBesideDoesNotClose) {
    open();
    OverlayRoute* route = view()->route();
    ASSERT_NE(route, nullptr);
    EXPECT_FALSE(route->isBarrierDismissible());
    // The barrier is black at 54 percent: 255 * 0.54 = 137.7, rounded to an alpha of 138.
    EXPECT_EQ(route->barrierColor(), QColor(0, 0, 0, qRound(255 * 0.54)));
    EXPECT_EQ(view()->geometry().width(), 480);
    // A panel 480 px wide is centred in the 760 px window: (760 - 480) / 2 = 140 px on each side.
    EXPECT_EQ(view()->geometry().x(), (760 - 480) / 2);
    // In a window too narrow for 480 px the panel keeps a margin of 16 at the sides and 24 above
    // and below. For 400 x 600 that leaves 368 x 552, and a height of 100 is centred at y = 24 +
    // 226 = 250.
    EXPECT_EQ(ProjectSharingFlowDialogView::placement(QSize(400, 600), 100), QRect(16, 24 + (552 - 100) / 2, 368, 100));
    // The point (5, 5) is well outside the panel, which starts at x = 140, so the click lands on
    // the barrier.
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
    rig.settle();
    EXPECT_EQ(outcome->answers, 0);
    // Every actionable control of the form has a name.
    for (QWidget* control : view()->findChildren<QWidget*>()) {
        // Hidden controls are left out, since a screen reader does not reach them.
        if ((qobject_cast<QPushButton*>(control) != nullptr || qobject_cast<QLineEdit*>(control) != nullptr) &&
            control->isVisible()) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(accessible, nullptr);
            EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << control->objectName().toStdString();
        }
    }
}

TEST_F(FlowDialogFixture, TheOpeningFadesAndScalesIn) {
    // Shown by hand because open() advances past the animation, and this test needs the moment
    // before any time has passed.
    auto shown = ProjectSharingFlowDialogComponent::show(window.get(), rig.cubit, QStringLiteral("d"),
                                                         QStringLiteral("n"), QStringLiteral("u"));
    detach(flowDialogWaitForAnswer(std::move(shown), outcome));
    ASSERT_NE(view()->routeEffect(), nullptr);
    EXPECT_DOUBLE_EQ(view()->routeEffect()->opacity(), 0.0);
    EXPECT_DOUBLE_EQ(view()->routeEffect()->scale(), 0.92);
    // Partway through: both values must have left their start, and the scale must not have arrived
    // yet.
    rig.advance(milliseconds(160));
    EXPECT_GT(view()->routeEffect()->opacity(), 0.0);
    EXPECT_GT(view()->routeEffect()->scale(), 0.92);
    EXPECT_LT(view()->routeEffect()->scale(), 1.0);
    // 160 + 200 = 360 ms in all, by which time the opening has to be finished; the 400 ms in
    // open() rest on that.
    rig.advance(milliseconds(200));
    EXPECT_DOUBLE_EQ(view()->routeEffect()->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(view()->routeEffect()->scale(), 1.0);
}

TEST_F(FlowDialogFixture, TheContentFollowsOnlyStatesThatDiffer) {
    open();
    const int before = content()->rebuildCount();
    rig.cubit->startScanning();
    rig.settle();
    const int afterScanning = content()->rebuildCount();
    FlowDialogFormStepComponent* shownForm = form();
    // Hands over the state that is already shown. It must cause no rebuild, and the form has to
    // remain the same object, since a new one would lose what the user has typed.
    content()->setState(rig.cubit->state());
    EXPECT_EQ(content()->rebuildCount(), afterScanning);
    // Scanning may or may not rebuild the content; the test leaves that open and only rules out a
    // count that falls.
    EXPECT_GE(afterScanning, before);
    EXPECT_EQ(form(), shownForm);
}

} // namespace
} // namespace tovrin
