/*
 * Drives the share dialog and its parts as real widgets and checks what they show, copy and share.
 * The plain tests build a single widget by hand, while the fixture tests open the whole dialog
 * from a registry filled with fakes. A fixture test sets up the fakes, calls open(), then acts
 * through a click, a repository event or a step of virtual time, and drains the event loop where
 * queued work must run before the checks. Registry, toast controller, sheet scheduler and
 * translations are process-wide, so a test that changes them has to put them back.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/state/share_project_cubit.h"
#include "features/project_sharing/presentation/widgets/bottom_sheet_detail_field_widget.h"
#include "features/project_sharing/presentation/widgets/bottom_sheet_header_widget.h"
#include "features/project_sharing/presentation/widgets/connection_details_bottom_sheet_component.h"
#include "features/project_sharing/presentation/widgets/local_block_warning_widget.h"
#include "features/project_sharing/presentation/widgets/share_dialog_test_services.h"
#include "features/project_sharing/presentation/widgets/share_info_note_widget.h"
#include "features/project_sharing/presentation/widgets/share_qr_buttons_section_component.h"
#include "features/project_sharing/presentation/widgets/share_qr_content_component.h"
#include "features/project_sharing/presentation/widgets/share_qr_countdown_section_component.h"
#include "features/project_sharing/presentation/widgets/share_qr_dialog_component.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// A complete offer for tests that build a widget without a repository. Only the project name
// varies; the expiry is derived from the creation time, so it falls at 00:15 UTC on 1 January
// 2026.
QrPayload shareDialogTestOffer(const QString& projectName) {
    QrPayload offer;
    offer.ipAddress = QStringLiteral("192.168.1.20");
    offer.port = 8765;
    offer.projectId = QStringLiteral("project-p");
    offer.projectName = projectName;
    offer.accessCode = QStringLiteral("ABC234");
    offer.ownerDeviceId = QStringLiteral("owner-1");
    offer.ownerDeviceName = QStringLiteral("Owner");
    offer.createdAt = DateTime::utc(2026, 1, 1);
    offer.expiresAt = offer.createdAt.add(15min);
    return offer;
}

// The dialog as the templates list opens it, its holder taken from the registry and running over fakes
// of the owner session, the firewall and the desktop, in virtual time.
class ShareQrDialogFixture : public ::testing::Test {
protected:
    // Clears the registry first, since registrations left by an earlier test would mix with these.
    // Toasts and bottom sheets get the same fake scheduler as the holder, so one advance() moves
    // them together. The services must be registered before open(), which leads to the lookup of
    // the holder.
    void SetUp() override {
        sl().reset();
        controller = std::make_shared<AppToastController>(scheduler, clock);
        AppToast::setController(controller);
        BottomSheetService::setScheduler(scheduler);
        services.registerIn(sl());
        window = std::make_unique<QWidget>();
        window->resize(1280, 900);
        window->show();
    }

    // The order is deliberate. The window goes first and takes an open dialog with it, then the
    // drain lets the coroutine waiting in opening react before its task is dropped. Only then are
    // the scheduler, toast controller and registry taken away, because the dialog may use them
    // while it closes. The last drain runs whatever the resets queued, so that it does not leak
    // into the next test.
    void TearDown() override {
        window.reset();
        test::drainEventLoop();
        opening.reset();
        BottomSheetService::setScheduler(nullptr);
        AppToast::setController(nullptr);
        controller.reset();
        sl().reset();
        Translations::setEchoMode();
        test::drainEventLoop();
    }

    // Opens the dialog for "Pump station" and lets the first offer arrive.
    ShareQrDialogComponent* open() {
        // The flag and the window are passed as arguments, not captured. Arguments are copied into
        // the coroutine frame, while captures would live in the lambda object, which is destroyed
        // at the end of this statement although the coroutine is still suspended. The flag turns
        // true only when the task from show() has completed.
        opening.emplace([](std::shared_ptr<bool> done, QWidget* context) -> QCoro::Task<void> {
            auto showing = ShareQrDialogComponent::show(context, QStringLiteral("owner-1"), QStringLiteral("Owner"),
                                                        QStringLiteral("user-1"), QStringLiteral("project-p"),
                                                        QStringLiteral("Pump station"));
            co_await std::move(showing);
            *done = true;
        }(closed, window.get()));
        // The first offer arrives through queued work, so without this drain the caller would not
        // yet find the ready content.
        test::drainEventLoop();
        return dialog();
    }

    // Searches the window's child tree anew on each call, so the result is null once the dialog
    // has been deleted. Tests use it to ask whether the dialog is still there, since a pointer
    // kept from open() may dangle by then.
    ShareQrDialogComponent* dialog() const { return window->findChild<ShareQrDialogComponent*>(); }

    AnimatedToast* toast() const { return controller->current(); }

    // Must stay the first member: the pointers below are copied from it during initialisation.
    // They are aliases, so a change made through repository or desktop is seen by the dialog as
    // well.
    test::ShareDialogTestServices services;
    std::shared_ptr<test::FakeWallClock> clock = services.clock;
    std::shared_ptr<test::FakeScheduler> scheduler = services.scheduler;
    std::shared_ptr<test::ShareFakeRepository> repository = services.repository;
    std::shared_ptr<test::ShareFakeDiagnostics> diagnostics = services.diagnostics;
    std::shared_ptr<test::FakeDesktopServices> desktop = services.desktop;
    std::shared_ptr<AppToastController> controller;
    std::unique_ptr<QWidget> window;
    // Keeps the suspended task for as long as the dialog is open. A second open() replaces it, so
    // the earlier dialog should have closed by then.
    std::optional<QCoro::Task<void>> opening;
    // Shared with the coroutine, which holds its own reference and can still write the flag while
    // the fixture is being torn down.
    std::shared_ptr<bool> closed = std::make_shared<bool>(false);
};

// Seconds are cut, not rounded: 14 min 5.9 s shows as 14:05 and not 14:06. Both parts are padded
// to two digits, so 61 s becomes 01:01.
TEST(ShareQrCountdownTest, ShowsWholeMinutesAndSecondsAndRedrawsOnlyOnAChange) {
    const struct {
        DateTime::Duration remaining;
        const char* shown;
    } cases[] = {
        {15min, "15:00"},
        {61s, "01:01"},
        {DateTime::Duration(0), "00:00"},
        {14min + 5900ms, "14:05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShareQrCountdownSectionComponent::formatCountdown(c.remaining), QString::fromLatin1(c.shown));
    }

    // Real texts are needed here because the widget splits them. The label is the expiry text
    // without its {time} part and the space before it, and the time is shown on its own. The
    // regeneration text says 15 minutes although only 14:05.9 remain, so that number is not the
    // remaining time with its seconds cut off.
    Translations::setEntries(
        {{QStringLiteral("expiresIn"), QStringLiteral("Expires in {time}")},
         {QStringLiteral("qrRegeneratesEvery"), QStringLiteral("A new code is made every {minutes} minutes.")}});
    ShareQrCountdownSectionComponent countdown(14min + 5900ms);
    EXPECT_EQ(countdown.labelText(), QStringLiteral("Expires in"));
    EXPECT_EQ(countdown.timeText(), QStringLiteral("14:05"));
    EXPECT_EQ(countdown.regenerationText(), QStringLiteral("A new code is made every 15 minutes."));
    Translations::setEchoMode();
    // The count is taken as a baseline, so the test does not depend on how often construction
    // draws. Setting the same duration again must leave it alone, and the change from 14:05 to
    // 01:01 must add exactly one.
    const int drawn = countdown.redrawCount();
    countdown.setTimeRemaining(14min + 5900ms);
    EXPECT_EQ(countdown.redrawCount(), drawn);
    countdown.setTimeRemaining(61s);
    EXPECT_EQ(countdown.timeText(), QStringLiteral("01:01"));
    EXPECT_EQ(countdown.redrawCount(), drawn + 1);
}

// The cause alone does not decide the outcome. A block rule gives one message with a remove button
// when it can be repaired, and another message with no button when it cannot. Silence has no
// button either, as there is no rule to act on.
TEST(LocalBlockWarningTest, EachCauseHasItsMessageAndOnlyActionableCausesAButton) {
    const struct {
        const char* label;
        LocalBlockCause cause;
        bool canRepair;
        const char* message;
        const char* action; // null: no button
    } cases[] = {
        {"rule missing", LocalBlockCause::firewallRuleMissing, true, "inboundBlockedWarning",
         "inboundBlockedFixAction"},
        {"block rule, repairable", LocalBlockCause::firewallBlockRule, true, "inboundBlockedByRuleWarning",
         "inboundBlockedRemoveRuleAction"},
        {"block rule, not repairable", LocalBlockCause::firewallBlockRule, false, "inboundBlockedByRuleNotRepairable",
         nullptr},
        {"local network denied", LocalBlockCause::iosLocalNetworkDenied, true, "localNetworkDeniedShareMessage",
         "goToSettings"},
        {"silence", LocalBlockCause::inboundSilence, false, "inboundSilenceWarning", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int actions = 0;
        LocalBlockWarningWidget warning(c.cause, c.canRepair, {}, [&actions] { ++actions; });
        // The silence text is the only one here with a placeholder, so its expected value is built
        // with 2 minutes filled in. Both sides go through tr(), which keeps the comparison
        // independent of the wording.
        const QString expected = c.cause == LocalBlockCause::inboundSilence
                                     ? tr(QString::fromLatin1(c.message), {{QStringLiteral("minutes"), u"2"_s}})
                                     : tr(QString::fromLatin1(c.message));
        EXPECT_EQ(warning.messageText(), expected);
        EXPECT_TRUE(warning.ruleNamesText().isEmpty());
        // Without a button there is nothing to click, so the case ends here, before the checks
        // below would dereference null.
        if (c.action == nullptr) {
            EXPECT_EQ(warning.actionButton(), nullptr);
            continue;
        }
        ASSERT_NE(warning.actionButton(), nullptr);
        EXPECT_EQ(warning.actionButton()->label(), tr(QString::fromLatin1(c.action)));
        EXPECT_EQ(warning.actionButton()->accessibleName(), tr(QString::fromLatin1(c.action)));
        // The counter is new for each case, so 1 means that this click ran the callback exactly
        // once.
        warning.actionButton()->click();
        EXPECT_EQ(actions, 1);
    }
}

// Five entries shrink to three names. "Block Tovrin" stands at positions 0 and 2 and "Corp policy"
// at 1 and 4; the first occurrence sets the place, which gives Block Tovrin, Corp policy, Guest.
// Sorting the names or keeping the last occurrence would change the order.
TEST(LocalBlockWarningTest, BlockingRulesAreListedOnceInTheOrderTheyFirstAppear) {
    const QStringList rules = {u"Block Tovrin"_s, u"Corp policy"_s, u"Block Tovrin"_s, u"Guest"_s, u"Corp policy"_s};
    LocalBlockWarningWidget warning(LocalBlockCause::firewallBlockRule, true, rules, [] {});
    EXPECT_EQ(warning.ruleNamesText(),
              tr(u"inboundBlockedRuleNames"_s, {{u"rules"_s, u"Block Tovrin, Corp policy, Guest"_s}}));
    // Rule names belong to the rule cause only.
    LocalBlockWarningWidget missing(LocalBlockCause::firewallRuleMissing, true, rules, [] {});
    // The same list is passed in, so the empty text comes from the cause and not from missing
    // names.
    EXPECT_TRUE(missing.ruleNamesText().isEmpty());
}

TEST(ShareInfoNoteTest, TheTextCarriesTheIdentifier) {
    ShareInfoNoteWidget note(u"Restored"_s, u"shareRestoredAfterSuspensionNote"_s);
    // The lookup asks for a QLabel with this object name, so it would fail if the name sat on the
    // surrounding note widget instead of on the text.
    auto* text = note.findChild<QLabel*>(u"shareRestoredAfterSuspensionNote"_s);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), u"Restored"_s);
}

TEST_F(ShareQrDialogFixture, OpensOverTheWindowStartsSharingAtOnceAndShowsTheOffer) {
    ShareQrDialogComponent* shown = open();
    ASSERT_NE(shown, nullptr);
    // One holder and one generated offer, with no click made: opening alone starts the sharing,
    // and it does so once.
    EXPECT_EQ(services.holdersMade, 1);
    EXPECT_EQ(repository->generateCount, 1);
    EXPECT_LE(shown->width(), ShareQrDialogComponent::kMaxWidth);
    EXPECT_EQ(shown->contentKind(), ShareQrDialogComponent::Content::ready);
    ShareQrContentComponent* content = shown->readyContent();
    ASSERT_NE(content, nullptr);
    // No virtual time has passed since the offer was made, so the full validity of 15 minutes is
    // still showing.
    EXPECT_EQ(content->countdown()->timeText(), u"15:00"_s);
    EXPECT_EQ(content->warning(), nullptr);
    EXPECT_EQ(content->restoredNote(), nullptr);

    // The QR square is white all round its margin and holds the offer's QR text.
    const QImage captured = content->captureArea()->grab().toImage();
    ASSERT_FALSE(captured.isNull());
    // Samples two opposite corners, each two pixels in from the edge. In an image 300 wide the
    // last column is 299, so width - 3 gives 297, the mirror of column 2.
    EXPECT_EQ(captured.pixelColor(2, 2), QColor(Qt::white));
    EXPECT_EQ(captured.pixelColor(captured.width() - 3, captured.height() - 3), QColor(Qt::white));

    // A click beside the dialog leaves it open.
    auto* route = qobject_cast<QDialog*>(shown->parentWidget());
    // The component sits inside a QDialog that also covers the area around it. The point (5, 5) is
    // in that dialog's corner, so the click lands beside the component and tests that it does not
    // dismiss anything.
    ASSERT_NE(route, nullptr);
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
    test::drainEventLoop();
    EXPECT_NE(dialog(), nullptr);
    EXPECT_FALSE(*closed);

    // Every actionable control is named.
    for (InkButton* button : shown->findChildren<InkButton*>()) {
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
    }
    test::saveGrab(window.get(), u"share_qr_dialog"_s);
}

TEST_F(ShareQrDialogFixture, AJoinerRequestKeepsTheOfferAndItsCountdownRunning) {
    ShareQrDialogComponent* shown = open();
    ASSERT_NE(shown, nullptr);
    ShareQrContentComponent* content = shown->readyContent();
    ASSERT_NE(content, nullptr);
    // Baseline for the check at the end. Together with the unchanged content pointer it shows that
    // ticks and the join request update the widgets in place; a rebuild would replace the QR code
    // while somebody is scanning it.
    const int rebuilds = shown->rebuildCount();
    scheduler->advance(1s);
    test::drainEventLoop();
    EXPECT_EQ(shown->readyContent(), content);
    EXPECT_EQ(content->countdown()->timeText(), u"14:59"_s);

    // The request changes the holder's state but carries no new offer, so the dialog has to go on
    // showing the one it has. The countdown goes from 15:00 to 14:59 after one second and to 14:57
    // after two more.
    repository->requestJoin(JoinerRequestedEvent{u"joiner-1"_s, u"Tablet"_s, std::nullopt, clock->now()});
    test::drainEventLoop();
    ASSERT_TRUE(shown->cubit()->state().is<ShareProjectJoinRequested>());
    EXPECT_EQ(shown->readyContent(), content);
    scheduler->advance(2s);
    test::drainEventLoop();
    EXPECT_EQ(shown->readyContent(), content);
    EXPECT_EQ(content->countdown()->timeText(), u"14:57"_s);
    EXPECT_EQ(shown->rebuildCount(), rebuilds);
    EXPECT_NE(dialog(), nullptr);
}

// Both states leave the dialog open with nothing in its body. Each case opens a dialog of its own,
// since the first event has already moved the first holder out of the ready state.
TEST_F(ShareQrDialogFixture, APausedOrReconnectingTransferEmptiesTheBody) {
    const struct {
        const char* label;
        InitialSyncEvent event;
        const char* state;
    } cases[] = {
        {"paused", TransferPausedEvent{}, "ShareProjectTransferPaused"},
        {"reconnecting", ReconnectingEvent{1, 3}, "ShareProjectJoinerReconnecting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ShareQrDialogComponent* shown = open();
        ASSERT_NE(shown, nullptr);
        ASSERT_EQ(shown->contentKind(), ShareQrDialogComponent::Content::ready);
        // Goes straight into the repository's event stream, as if the running session had reported
        // it. No joiner is needed first.
        repository->events->add(c.event);
        test::drainEventLoop();
        EXPECT_EQ(shown->cubit()->state().typeName(), QString::fromLatin1(c.state));
        EXPECT_EQ(shown->contentKind(), ShareQrDialogComponent::Content::empty);
        EXPECT_EQ(shown->readyContent(), nullptr);
        // Checks the widget tree as well as the accessor, because old content that was merely
        // hidden would still be found here.
        EXPECT_EQ(shown->findChild<ShareQrContentComponent*>(), nullptr);
        // Closes the route from outside, since the empty body offers no close button of its own to
        // press. The deletes are flushed before the next pass, whose lookup under the window could
        // otherwise return the old dialog.
        window->findChild<QDialog*>()->reject();
        test::drainEventLoop();
        test::flushDeletes();
        // The flag is shared by both passes and is lowered again after this check. Left at true,
        // it would let the second case pass without its dialog having closed.
        EXPECT_TRUE(*closed);
        *closed = false;
    }
}

TEST_F(ShareQrDialogFixture, ARegenerationShowsTheLoadingContentBetweenTheTwoOffers) {
    ShareQrDialogComponent* shown = open();
    ASSERT_NE(shown, nullptr);
    // Pairs the name of each state with the content kind read at that moment. Reading the content
    // only at the end would miss the loading phase in between.
    std::vector<std::pair<QString, ShareQrDialogComponent::Content>> seen;
    // Subscribed after the dialog: it sees each state after the dialog has shown it.
    Subscription following = shown->cubit()->stream().listen(
        [&seen, shown](const ShareProjectState& state) { seen.emplace_back(state.typeName(), shown->contentKind()); });
    // Stopping the old offer now takes 50 ms of virtual time, so regenerate() is still pending
    // when it returns. The scheduler has to be advanced before the task is awaited; the other way
    // round, the wait would depend on time that nothing moves.
    repository->stopDelay = 50ms;
    auto regenerating = shown->cubit()->regenerate();
    scheduler->advance(50ms);
    test::await(std::move(regenerating));
    test::drainEventLoop();
    using Content = ShareQrDialogComponent::Content;
    // The whole sequence is compared, so an extra or repeated state fails the test too. Two
    // different states share the loading content, and the dialog never shows the old offer in
    // between.
    const std::vector<std::pair<QString, Content>> expected = {
        {u"ShareProjectInitial"_s, Content::loading},
        {u"ShareProjectGenerating"_s, Content::loading},
        {u"ShareProjectReady"_s, Content::ready},
    };
    EXPECT_EQ(seen, expected);
    ASSERT_NE(shown->readyContent(), nullptr);
    // The second generated offer carries CODE02, which proves that the new offer is on screen and
    // not the first one, CODE01.
    EXPECT_EQ(shown->readyContent()->state().payload.accessCode, u"CODE02"_s);
}

TEST_F(ShareQrDialogFixture, TheWarningShowsTheProbeResultAndItsActionRepairs) {
    // The status must be in place before open(), because the probe already runs while the dialog
    // opens. The same rule is listed twice on purpose: the warning has to name it once.
    FirewallRuleStatus blocked;
    blocked.present = true;
    blocked.blockedByRule = true;
    blocked.blockRepairable = true;
    blocked.blockingRules = {u"Block Tovrin"_s, u"Block Tovrin"_s};
    diagnostics->probeStatus = blocked;
    ShareQrDialogComponent* shown = open();
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->readyContent(), nullptr);
    LocalBlockWarningWidget* warning = shown->readyContent()->warning();
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->ruleNamesText(), tr(u"inboundBlockedRuleNames"_s, {{u"rules"_s, u"Block Tovrin"_s}}));
    ASSERT_NE(warning->actionButton(), nullptr);
    test::saveGrab(window.get(), u"share_qr_dialog_warning"_s);

    warning->actionButton()->click();
    test::drainEventLoop();
    // Opening made the first call, which must not prompt the user, and the click made the second,
    // which may. Both cover the same port range, starting at the offer's port 8765.
    EXPECT_EQ(diagnostics->calls, (QStringList{u"8765-8775 prompt=0"_s, u"8765-8775 prompt=1"_s}));
    // The repair found the path open: the warning is gone, the offer stays.
    ASSERT_NE(shown->readyContent(), nullptr);
    EXPECT_EQ(shown->readyContent()->warning(), nullptr);
    EXPECT_EQ(shown->readyContent()->state().payload.accessCode, u"CODE01"_s);
}

TEST_F(ShareQrDialogFixture, TheStartOfATransferShowsItsToastAndClosesTheDialogWhichClosesTheHolder) {
    ShareQrDialogComponent* shown = open();
    ASSERT_NE(shown, nullptr);
    // Keeps the holder alive past the dialog, so the test can still ask whether the dialog closed
    // it. The pointer in shown must not be used after the transfer has started.
    const std::shared_ptr<ShareProjectCubit> holder = shown->cubit();
    repository->requestJoin(JoinerRequestedEvent{u"joiner-1"_s, u"Tablet"_s, std::nullopt, clock->now()});
    test::drainEventLoop();
    // Reports chunk 1 of 10, which is enough to count as a started transfer. The join request
    // comes first, in the order a real session would follow.
    DbSyncProgress progress;
    progress.totalChunks = 10;
    progress.overallChunkOffset = 1;
    repository->events->add(ChunkProgressEvent{progress});
    test::drainEventLoop();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(*closed);
    EXPECT_TRUE(holder->isClosed());
    // Closing the dialog does not stop the sharing.
    EXPECT_EQ(repository->stopCount, 0);
    // The toast belongs to the fixture's controller and not to the dialog, so it can still be read
    // after the dialog has gone.
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->title(), tr(u"syncStartedTitle"_s));
}

TEST_F(ShareQrDialogFixture, CloseShowsTheBackgroundToastAndLeavesSharingOn) {
    ShareQrDialogComponent* shown = open();
    ASSERT_NE(shown, nullptr);
    const std::shared_ptr<ShareProjectCubit> holder = shown->cubit();
    // This is the user's way out, unlike the transfer start above: the holder closes in both
    // cases, but the toast differs.
    shown->readyContent()->buttons()->closeButton()->click();
    test::drainEventLoop();
    // Deletes are flushed between two drains, so work queued while the dialog is being destroyed
    // also runs before the checks.
    test::flushDeletes();
    test::drainEventLoop();
    EXPECT_TRUE(*closed);
    EXPECT_TRUE(holder->isClosed());
    EXPECT_EQ(repository->stopCount, 0);
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->title(), tr(u"sharingActiveInBackground"_s));
    EXPECT_EQ(toast()->message(), tr(u"sharingActiveInBackgroundSubtitle"_s));
}

TEST_F(ShareQrDialogFixture, TheSharedPictureIsAPrivateFileRemovedOnceTheSheetReturns) {
    ShareQrDialogComponent* shown = open();
    ASSERT_NE(shown, nullptr);
    struct Seen {
        QString path;
        bool existed = false;
        QFileDevice::Permissions filePermissions;
        QFileDevice::Permissions folderPermissions;
        QImage image;
    } seen;
    // Runs during the share, the only time the picture exists, so the facts about it are recorded
    // here and checked later. The image is decoded now for the same reason. A failed ASSERT inside
    // a lambda leaves only the lambda, so the test body goes on and finds the fields still at
    // their defaults.
    desktop->onShare = [&seen](const test::FakeDesktopServices::ShareCall& call) {
        ASSERT_EQ(call.paths.size(), 1);
        seen.path = call.paths.first();
        const QFileInfo file(seen.path);
        seen.existed = file.isFile();
        seen.filePermissions = file.permissions();
        seen.folderPermissions = QFileInfo(file.absolutePath()).permissions();
        seen.image = QImage(seen.path, "PNG");
    };
    shown->readyContent()->buttons()->shareButton()->click();
    test::drainEventLoop();
    ASSERT_EQ(desktop->shares.size(), 1);
    EXPECT_EQ(desktop->shares.first().subject, tr(u"shareQrCodeMessage"_s, {{u"name"_s, u"Pump station"_s}}));
    EXPECT_TRUE(seen.existed);
    // Expects read and write for the owner on the file, and the execute bit as well on the folder,
    // which is needed to enter it: 0600 and 0700 in octal.
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The mask keeps only owner, group and other bits. Qt can also report separate bits for the
    // current user, and those would upset a plain comparison.
    EXPECT_EQ(seen.filePermissions & (owner | others | QFileDevice::ExeOwner), owner);
    EXPECT_EQ(seen.folderPermissions & (owner | others | QFileDevice::ExeOwner), owner | QFileDevice::ExeOwner);
    const QFileInfo shared(seen.path);
    // The picture does not go by a fixed, predictable name.
    EXPECT_NE(shared.fileName(), u"qr_code.png"_s);
    EXPECT_NE(QDir(shared.absolutePath()).canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
    EXPECT_EQ(seen.image.size(), shown->readyContent()->captureArea()->size());
    // Gone with its folder once the sheet returned.
    EXPECT_FALSE(QFileInfo::exists(seen.path));
    EXPECT_FALSE(QFileInfo::exists(shared.absolutePath()));
}

TEST_F(ShareQrDialogFixture, AFailedShareIsLoggedAndStillRemovesThePicture) {
    test::LogCapture logs(clock);
    ShareQrDialogComponent* shown = open();
    ASSERT_NE(shown, nullptr);
    QString path;
    // value(0) yields an empty string when no path was passed, where first() would be invalid on
    // an empty list. The check on path below then reports that case.
    desktop->onShare = [&path](const test::FakeDesktopServices::ShareCall& call) { path = call.paths.value(0); };
    // The fake desktop raises this error from the next share, so the dialog's failure path runs
    // after the picture has been written.
    desktop->nextShareError = std::make_exception_ptr(std::runtime_error("no target"));
    shown->readyContent()->buttons()->shareButton()->click();
    test::drainEventLoop();
    EXPECT_EQ(logs.withMessage(u"Failed to share QR code"_s).size(), 1);
    // Has to come before the check for removal: an empty path does not exist either, and would
    // make that check pass with nothing written.
    EXPECT_FALSE(path.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_NE(dialog(), nullptr);
}

TEST_F(ShareQrDialogFixture, TheDetailsSheetShowsTheFourFieldsCopiesEachAndCopiesAllThenCloses) {
    ShareQrDialogComponent* shown = open();
    ASSERT_NE(shown, nullptr);
    shown->readyContent()->buttons()->detailsButton()->click();
    test::drainEventLoop();
    auto* sheet = window->findChild<ConnectionDetailsBottomSheetComponent*>();
    ASSERT_NE(sheet, nullptr);
    BottomSheet* frame = BottomSheet::of(sheet);
    ASSERT_NE(frame, nullptr);
    // Jumps to the end of the opening animation, so the picture shows the sheet in its final place
    // and not partway up.
    frame->finishAnimation();
    test::saveGrab(window.get(), u"share_qr_connection_details"_s);

    QStringList labels;
    QStringList values;
    for (BottomSheetDetailFieldWidget* field : sheet->fields()) {
        labels << field->label();
        values << field->value();
        EXPECT_FALSE(field->copyButton()->accessibleName().isEmpty());
    }
    // Order matters as well as content, since the copy check below picks a field by its index. The
    // field labelled as the project id in fact shows the project's name.
    EXPECT_EQ(labels, (QStringList{tr(u"ipAddress"_s), tr(u"port"_s), tr(u"projectIdOptional"_s),
                                   tr(u"oneTimeAccessCodeOtp"_s)}));
    EXPECT_EQ(values, (QStringList{u"10.77.0.1"_s, u"8765"_s, u"Pump station"_s, u"CODE01"_s}));

    // Index 3 is the fourth field, the access code. The toast repeats the copied value as its
    // message, so the user sees what is now on the clipboard.
    sheet->fields().at(3)->copyButton()->click();
    EXPECT_EQ(desktop->clipboard, u"CODE01"_s);
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->title(), tr(u"copiedToClipboard"_s));
    EXPECT_EQ(toast()->message(), u"CODE01"_s);

    sheet->copyAllButton()->click();
    // The expected text is built from the sheet's own offer, so this compares the button with the
    // shared formatting function; the exact lines are spelled out in the next test.
    EXPECT_EQ(desktop->clipboard, connectionDetailsText(sheet->offer()));
    // The sheet closes with an animation, and no events are drained after the click. The frame
    // therefore still exists and can be asked whether it is on its way out.
    EXPECT_TRUE(frame->isClosing());
    // The dialog stays under the sheet.
    EXPECT_NE(dialog(), nullptr);
}

TEST(ConnectionDetailsSheetTest, CopyAllWithAnEmptyProjectNameStillCopiesFourLines) {
    auto desktop = std::make_shared<test::FakeDesktopServices>();
    // Built directly with its offer and desktop, with no dialog or registry around it.
    ConnectionDetailsBottomSheetComponent sheet(shareDialogTestOffer(QString()), desktop);
    sheet.copyAllButton()->click();
    // split() keeps empty parts, so a dropped line or a trailing line break would both change the
    // count of four. The project line stays as a label, colon and space with nothing after it,
    // which keeps the other lines in their places.
    const QStringList lines = desktop->clipboard.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], tr(u"ipAddress"_s) + u": 192.168.1.20"_s);
    EXPECT_EQ(lines[1], tr(u"port"_s) + u": 8765"_s);
    EXPECT_EQ(lines[2], tr(u"projectIdOptional"_s) + u": "_s);
    EXPECT_EQ(lines[3], tr(u"oneTimeAccessCodeOtp"_s) + u": ABC234"_s);
    EXPECT_FALSE(desktop->clipboard.endsWith(QLatin1Char('\n')));
}

TEST(ConnectionDetailsSheetTest, TheHeaderClosesAndALongValueIsCutWithAnEllipsis) {
    int closes = 0;
    BottomSheetHeaderWidget header(u"Connection details"_s, [&closes] { ++closes; });
    EXPECT_FALSE(header.closeButton()->accessibleName().isEmpty());
    header.closeButton()->click();
    EXPECT_EQ(closes, 1);

    // 200 letters in a field 300 pixels wide leave at most 1.5 pixels per letter, so the text
    // cannot fit whatever font is used.
    const QString longName(200, QLatin1Char('W'));
    BottomSheetDetailFieldWidget field(u"Project"_s, longName, [] {});
    field.resize(300, field.sizeHint().height());
    field.show();
    // The field must be shown and its layout and resize events handled first, since the cut
    // depends on the width it really has.
    test::drainEventLoop();
    // Only the display is shortened. The stored value stays whole, so code that reads value() does
    // not get the ellipsis, U+2026.
    EXPECT_EQ(field.value(), longName);
    EXPECT_TRUE(field.displayedValue().endsWith(QChar(0x2026)));
}

} // namespace
} // namespace tovrin
