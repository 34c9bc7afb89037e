// The QR scan screen over a real join holder on fakes, in virtual time: the picture path, the failure
// dialogs, the completion and the overlay's cards.
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/route_match.h"
#include "core/infrastructure/routing/route_names.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/routing/navigation_extensions.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/overlay_route.h"
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/project_sharing/data/services/qr_code_image.h"
#include "features/project_sharing/data/services/qr_image_decoder.h"
#include "features/project_sharing/presentation/state/join_project_test_doubles.h"
#include "features/project_sharing/presentation/widgets/join_flow_step_widgets.h"
#include "features/project_sharing/presentation/widgets/scan_qr_body_component.h"
#include "features/project_sharing/presentation/widgets/scan_qr_dialogs_helper.h"
#include "features/project_sharing/presentation/widgets/scan_qr_flag.h"
#include "features/project_sharing/presentation/widgets/scan_qr_overlay_cards.h"
#include "features/project_sharing/presentation/widgets/scan_qr_overlay_component.h"
#include "features/project_sharing/presentation/widgets/scan_qr_screen.h"
#include "features/project_sharing/presentation/widgets/sharing_animation_constants.h"
#include "features/project_sharing/presentation/widgets/sharing_error_dialog_widget.h"
#include "features/project_sharing/presentation/widgets/smooth_progress.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/inline_isolate_runner.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/ui_grabs.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// The fixture puts the QR scan screen behind a real router and window, while the repository, the
// desktop services and the clock are test doubles. open() pushes the screen; pick() and
// rig.raise() then feed it pictures and join events, and the tests read the cubit's state, the
// overlay's card and the current toast. The push is awaited in the background, so results and
// result tell whether, how often and with what the screen was left. Whatever waits on a timer
// moves only when a test calls advance().
class ScanQrScreenFixture : public ::testing::Test {
public:
    ScanQrScreenFixture() {
        // In echo mode a translation comes back as its key with any parameters in brackets, which
        // is why the tests compare with texts such as "syncInterrupted(progress: 37%)". No
        // language file can change the outcome.
        Translations::setEchoMode();
        // The cards' entrances and cross-fades run on the registered scheduler's frames.
        sl().reset();
        // Registered after the reset, which would otherwise drop it again, and before open()
        // builds any widget that looks the scheduler up.
        sl().registerSingleton<Scheduler>(rig.scheduler);
        toasts = std::make_shared<AppToastController>(rig.scheduler, rig.scheduler->wallClock());
        AppToast::setController(toasts);
        decoder = std::make_shared<QrImageDecoder>(std::make_shared<test::InlineIsolateRunner>());
        folder = test::makeTestSubdir(QStringLiteral("scan_qr_screen"));
    }

    // The window goes first because the navigator was reparented into it by the layout, so the
    // pages are destroyed with it while the router, the toasts and the service locator still
    // exist. The loop is drained before the fixture's members die, since the detached push holds a
    // raw pointer to this fixture and may still have to resume.
    ~ScanQrScreenFixture() override {
        window.reset();
        router.reset();
        test::drainEventLoop();
        toasts->removeImmediately();
        // The controller sits in a static slot that outlives the fixture, so it is cleared here;
        // otherwise the next test could still reach this one's toasts.
        AppToast::setController(nullptr);
        test::drainEventLoop();
        sl().reset();
    }

    ScanQrScreen::Dependencies dependencies() {
        ScanQrScreen::Dependencies d;
        // Hands out the rig's one cubit rather than a new one, so a test sees the same states as
        // the screen. Leaving the screen closes that cubit, so a second open() within one test
        // would start on a closed holder.
        d.createCubit = [this] { return rig.cubit; };
        d.scheduler = rig.scheduler;
        d.desktop = desktop;
        d.decoder = decoder;
        d.featureFlags = rig.flags;
        // Stands in for the manual dialog: it shows nothing, notes the call and stays pending
        // until the test completes manualAnswer. The screen therefore believes a dialog is open
        // for exactly as long as the test wants.
        d.manualDialog = [this](QWidget*, std::shared_ptr<JoinProjectCubit> cubit, QString, QString,
                                QString) -> QCoro::Task<std::optional<QString>> {
            ++manualOpenings;
            manualCubit = cubit;
            // A completer is good for one answer, so each opening gets a fresh one. A test must
            // complete it after the dialog was opened, because an answer given earlier would be
            // thrown away here.
            manualAnswer = Completer<std::optional<QString>>();
            auto answer = manualAnswer.future();
            co_return co_await std::move(answer);
        };
        return d;
    }

    // The templates list as home page, then the scan screen pushed over it the way the list does.
    void open() {
        AppRouter::Dependencies routing;
        routing.pageBuilders.insert(QLatin1String(RouteNames::templates),
                                    [](const RouteMatch&) -> QWidget* { return new QWidget; });
        routing.pageBuilders.insert(QLatin1String(RouteNames::scanQr), [this](const RouteMatch& match) -> QWidget* {
            // The route's extra has to be a ScanQrRouteData. With any other extra the pointer is
            // null and no page is built, so open() would then fail on its check for the screen.
            const ScanQrRouteData* route = match.extraAs<ScanQrRouteData>();
            return route == nullptr ? nullptr : new ScanQrScreen(dependencies(), *route);
        });
        router = std::make_unique<AppRouter>(routing);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(router->navigator());
        router->start();
        window->resize(800, 640);
        window->show();
        // The coroutine stays suspended for as long as the route is on the stack, so it is
        // detached instead of awaited here. The fixture is passed as a parameter and not captured:
        // the lambda is a temporary that dies with this statement, while parameters are copied
        // into the coroutine frame.
        detach(
            [](ScanQrScreenFixture* self) -> QCoro::Task<void> {
                auto pushing =
                    NavigationExtensions::pushScanQr(*self->router, QStringLiteral("device-joiner"),
                                                     QStringLiteral("Joiner laptop"), QStringLiteral("user-joiner"));
                const std::optional<QString> answer = co_await std::move(pushing);
                // Counting apart from storing the answer separates "not left yet" (0 and no value)
                // from "left without a result" (1 and no value). A screen that popped twice for
                // one push could not hide behind an unchanged answer either.
                ++self->results;
                self->result = answer;
            }(this),
            QStringLiteral("ScanQrScreenFixture.push"));
        settle();
        screen = window->findChild<ScanQrScreen*>();
        ASSERT_NE(screen, nullptr);
    }

    // Lets pending work finish without passing time: first the rig's, then the page transition,
    // jumped to its end so that widgets have their final place and visibility, then the event
    // loop. It must not move the virtual clock, because tests rely on exact spans such as 1999 ms
    // followed by 1 ms. The null checks allow a call before open() has made the router.
    void settle() {
        rig.settle();
        if (router && router->navigator()) {
            router->navigator()->finishTransition();
        }
        test::drainEventLoop();
    }
    // Timers due within the span fire first, and the follow-up work they queue is settled before
    // the test looks.
    void advance(std::chrono::milliseconds by) {
        rig.scheduler->advance(by);
        settle();
    }

    ScanQrBodyComponent* body() const { return screen->body(); }
    ScanQrOverlayComponent* overlay() const { return body()->overlay(); }
    OverlayRoute* dialog() const {
        for (OverlayRoute* route : window->findChildren<OverlayRoute*>(QStringLiteral("appDialog"))) {
            if (route->isVisible()) {
                return route;
            }
        }
        return nullptr;
    }
    int openDialogs() const {
        int count = 0;
        for (OverlayRoute* route : window->findChildren<OverlayRoute*>(QStringLiteral("appDialog"))) {
            count += route->isVisible() ? 1 : 0;
        }
        return count;
    }
    // The one shown under that name (views being replaced may linger hidden until deleted).
    template <typename T = QAbstractButton>
    T* find(const QString& name) const {
        const QList<T*> all = window->findChildren<T*>(name);
        for (T* widget : all) {
            if (widget->isVisible()) {
                return widget;
            }
        }
        // Falls back to a hidden match, so a non-null result does not prove that the widget is on
        // screen; tests that care check isVisible() or the overlay's key. Null means that no
        // widget of this type and name exists.
        return all.isEmpty() ? nullptr : all.front();
    }
    // Null unless the overlay shows the join flow and that flow stands on the found step.
    // qobject_cast passes null through, so a hidden overlay without a card gives null as well.
    FoundStepContentWidget* foundStep() const {
        auto* flow = qobject_cast<QrJoinFlowOverlayComponent*>(overlay()->currentCard());
        return flow == nullptr ? nullptr : qobject_cast<FoundStepContentWidget*>(flow->switcher()->currentView());
    }
    void confirmInTheCard() {
        FoundStepContentWidget* found = foundStep();
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->joinButton()->accessibleName(), QStringLiteral("joinProject"));
        found->joinButton()->click();
        settle();
    }
    AnimatedToast* toast() const { return toasts->current(); }

    // QImage::save takes the format from the file name's suffix, so the name has to end in a
    // picture extension. Failing to write is reported here, not later as a puzzling decode
    // failure.
    QString writePicture(const QString& name, const QImage& image) {
        const QString path = QDir(folder).filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    QString offerPicture() {
        const QrPayload offer = rig.offer();
        // The fake repository answers a parse with this offer; without it the scanned text counts
        // as an invalid code. It has to be set before the picture is picked.
        rig.repository->parsedOffer = offer;
        // The suffix is in capitals, so the joins through this picture also cover a file name
        // whose extension is not in lower case.
        return writePicture(QStringLiteral("offer.PNG"), renderQrCodeImage(offer.toQrString(), 6));
    }
    // Picks the picture through the choice card.
    void pick(const QString& path) {
        // The answer is queued before the click, because the picker asks the desktop services for
        // a path while the click is being handled and settled.
        desktop->answerNext(path);
        find(QStringLiteral("scanQrFromImage"))->click();
        settle();
    }
    // Through the picture, the owner's acceptance and the confirmation to the syncing step.
    void joinUntilSyncing() {
        pick(offerPicture());
        // The order matters: the connection brings the wait for approval, the acceptance brings
        // the found step, and only that step has the button confirmInTheCard() clicks. The first
        // chunk, 1 of 4, then puts the flow on the syncing step at a quarter.
        rig.raise(ConnectionEstablishedEvent{});
        rig.raise(JoinAcceptedEvent{rig.accepted(), QStringLiteral("Owner desktop"), QStringLiteral("device-owner")});
        confirmInTheCard();
        rig.raise(ChunkProgressEvent{test::joinTestProgress(1, 4, rig.now())});
    }

    // Declared first and therefore destroyed last, since the toasts and the screen's dependencies
    // are built on its scheduler and cubit.
    test::JoinTestRig rig;
    std::shared_ptr<AppToastController> toasts;
    std::shared_ptr<test::FakeDesktopServices> desktop = std::make_shared<test::FakeDesktopServices>();
    std::shared_ptr<QrImageDecoder> decoder;
    QString folder;
    std::unique_ptr<AppRouter> router;
    std::unique_ptr<QWidget> window;
    // Not owned: the page belongs to the widget tree under the window. It dangles once the screen
    // has been left and deleted, and body() and overlay() go through it, so tests look only at the
    // results, the router and the rig after that.
    ScanQrScreen* screen = nullptr;
    int results = 0;
    std::optional<QString> result;
    int manualOpenings = 0;
    std::shared_ptr<JoinProjectCubit> manualCubit;
    Completer<std::optional<QString>> manualAnswer;
};

TEST_F(ScanQrScreenFixture, OpensOnTheChoicesWithItsFrame) {
    open();
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectScanningUnavailable>());
    EXPECT_EQ(overlay()->currentKey(), QStringLiteral("desktop"));
    // Scanning is unavailable in this setup, so the screen starts on the choice card, whose key is
    // "desktop", and no live scanner is drawn behind it.
    EXPECT_TRUE(body()->scannerUnavailable()->value());
    EXPECT_FALSE(body()->scanner()->frame().showScanner);
    EXPECT_EQ(find<QLabel>(QStringLiteral("scanQrTitle"))->text(), QStringLiteral("logo"));
    EXPECT_EQ(body()->backButton()->accessibleName(), QStringLiteral("back"));
    for (const char* name : {"scanQrFromImage", "manualConnect"}) {
        QAbstractButton* button = find(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->accessibleName(), QString::fromLatin1(name));
    }
    QWidget* content = body()->findChild<ScanQrCameraPermissionListener*>();
    EXPECT_LE(content->width(), ScanQrBodyComponent::kMaxContentWidth);
    const QPoint centre = content->mapTo(window.get(), content->rect().center());
    // The tolerance absorbs integer rounding. For a 400 px wide content at x = 200,
    // QRect::center() gives 199, which maps to 399 against the window's 400.
    EXPECT_NEAR(centre.x(), window->width() / 2, 2);
    advance(1s);
    test::saveGrab(window.get(), QStringLiteral("scan_qr_choices"));
}

// None of the three pictures may reach the cubit. The second one holds a readable code, so it
// shows that the text is checked for being an offer before the repository is asked to parse it.
TEST_F(ScanQrScreenFixture, APictureWithoutAnOfferOnlyTellsSo) {
    open();
    QImage blank(640, 480, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const struct {
        const char* label;
        QString path;
    } cases[] = {
        {"no code", writePicture(QStringLiteral("blank.png"), blank)},
        {"a code that is no offer",
         writePicture(QStringLiteral("text.png"), renderQrCodeImage(QStringLiteral("hello, not an offer"), 6))},
        {"not a picture",
         [&] {
             // The name ends in .png although the content is plain text, so the failure has to
             // come from reading the content and not from the extension.
             const QString path = QDir(folder).filePath(QStringLiteral("notes.png"));
             test::writeTextFile(path, "plain words");
             return path;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The toast of the previous case is removed first; otherwise the null check below would
        // pass on the old toast even if this case raised none.
        toasts->removeImmediately();
        advance(2s);
        const std::size_t statesBefore = rig.states.size();
        pick(c.path);
        ASSERT_NE(toast(), nullptr);
        EXPECT_EQ(toast()->title(), QStringLiteral("failedToDecodeQr"));
        EXPECT_EQ(toast()->message(), QStringLiteral("scanQrFromImageDescription"));
        EXPECT_EQ(rig.states.size(), statesBefore);
        // The counter runs over all cases, so 0 after the last one means that none of them was
        // parsed.
        EXPECT_EQ(rig.repository->parseCalls, 0);
        EXPECT_EQ(overlay()->currentKey(), QStringLiteral("desktop"));
    }
    ASSERT_EQ(desktop->dialogs.size(), 3);
    EXPECT_EQ(desktop->dialogs.front().kind, test::FakeDesktopServices::DialogKind::Image);
}

// Cancelling is not a failure: unlike an unreadable picture it raises no toast, and the choice
// card stays.
TEST_F(ScanQrScreenFixture, ACancelledPickChangesNothing) {
    open();
    const std::size_t statesBefore = rig.states.size();
    desktop->cancelNext();
    find(QStringLiteral("scanQrFromImage"))->click();
    settle();
    EXPECT_EQ(rig.states.size(), statesBefore);
    EXPECT_EQ(toast(), nullptr);
    EXPECT_EQ(overlay()->currentKey(), QStringLiteral("desktop"));
    EXPECT_EQ(results, 0);
}

TEST_F(ScanQrScreenFixture, AnOfferInAPictureConnects) {
    open();
    pick(offerPicture());
    EXPECT_EQ(rig.repository->parseCalls, 1);
    // The repository gets exactly the text that was drawn into the picture, so this covers the
    // whole way from rendering through decoding to the cubit.
    EXPECT_EQ(rig.repository->lastScannedText, rig.offer().toQrString());
    ASSERT_EQ(rig.repository->joins.size(), 1U);
    EXPECT_EQ(rig.repository->joins.front().deviceName, QStringLiteral("Joiner laptop"));
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectConnecting>());
    EXPECT_EQ(overlay()->currentKey(), QStringLiteral("connecting"));
    EXPECT_NE(find<QrConnectingWidget>(QStringLiteral("QrConnectingWidget")), nullptr);
    const ScannerFrameDescription frame = body()->scanner()->frame();
    EXPECT_EQ(frame.frameWidth, 4);
    EXPECT_FALSE(frame.canScan);
    advance(500ms);
    test::saveGrab(window.get(), QStringLiteral("scan_qr_connecting"));
    // Waiting for the owner keeps the same card.
    QWidget* card = overlay()->currentCard();
    const int builds = overlay()->buildCount();
    rig.raise(ConnectionEstablishedEvent{});
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectWaitingApproval>());
    EXPECT_EQ(overlay()->currentCard(), card);
    // The change from connecting to waiting runs one more build, yet both states map to the key
    // "connecting", so the overlay keeps the widget. A new widget here would restart the card's
    // entrance.
    EXPECT_EQ(overlay()->buildCount(), builds + 1);
}

// The failure dialog is open once, over a hidden overlay; a tap outside brings the choices back like
// "scanAgain".
void expectATapOutsideBringsTheChoicesBack(ScanQrScreenFixture& f, const QString& title, const QString& message,
                                           const QString& grab) {
    ASSERT_EQ(f.openDialogs(), 1);
    EXPECT_EQ(f.dialog()->findChild<QLabel*>(QStringLiteral("joinFailureTitle"))->text(), title);
    EXPECT_EQ(f.dialog()->findChild<QLabel*>(QStringLiteral("joinFailureMessage"))->text(), message);
    EXPECT_EQ(f.dialog()->findChild<QAbstractButton*>(QStringLiteral("joinFailureScanAgain"))->accessibleName(),
              QStringLiteral("scanAgain"));
    EXPECT_EQ(f.dialog()->findChild<QAbstractButton*>(QStringLiteral("joinFailureCancel"))->accessibleName(),
              QStringLiteral("cancel"));
    // An open dialog hides the overlay and empties its key, so the choices cannot be used
    // underneath it.
    EXPECT_TRUE(f.body()->dialogOpen()->value());
    EXPECT_FALSE(f.overlay()->isVisible());
    EXPECT_EQ(f.overlay()->currentKey(), QString());
    test::saveGrab(f.window.get(), grab);

    // The route covers more than the dialog's box, so a point 3 px from its corner lies outside
    // the box and counts as a tap on the surroundings.
    QTest::mouseClick(f.dialog(), Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    f.settle();
    EXPECT_EQ(f.openDialogs(), 0);
    EXPECT_FALSE(f.body()->dialogOpen()->value());
    EXPECT_TRUE(f.rig.cubit->state().is<JoinProjectScanningUnavailable>());
    EXPECT_TRUE(f.overlay()->isVisible());
    EXPECT_EQ(f.overlay()->currentKey(), QStringLiteral("desktop"));
    // Dismissing this way keeps the screen open; only the dialog's cancel button leaves it.
    EXPECT_EQ(f.results, 0);
}

TEST_F(ScanQrScreenFixture, ATapOutsideTheRejectionDialogBringsTheChoicesBack) {
    open();
    pick(offerPicture());
    rig.raise(ConnectionEstablishedEvent{});
    // The rejection carries its own message, and the dialog shows that text under the general
    // title.
    rig.raise(JoinRejectedEvent{QStringLiteral("denied"), QStringLiteral("The owner said no")});
    expectATapOutsideBringsTheChoicesBack(*this, QStringLiteral("unableToConnectTitle"),
                                          QStringLiteral("The owner said no"), QStringLiteral("scan_qr_rejected"));
}

TEST_F(ScanQrScreenFixture, ATapOutsideTheInvalidCodeDialogBringsTheChoicesBack) {
    open();
    // With no offer to return, the fake parse fails and the cubit goes to the invalid state. The
    // cubit is called directly because the picture path stops a text that is no offer before it
    // gets that far.
    rig.repository->parsedOffer.reset();
    rig.cubit->onQrScanned(QStringLiteral("device-joiner"), QStringLiteral("Joiner laptop"),
                           QStringLiteral("user-joiner"), QStringLiteral("garbage"));
    settle();
    ASSERT_TRUE(rig.cubit->state().is<JoinProjectInvalidQr>());
    expectATapOutsideBringsTheChoicesBack(*this, QStringLiteral("invalidQrCode"),
                                          QStringLiteral("invalidQrCodeMessage"), QStringLiteral("scan_qr_invalid"));
}

TEST_F(ScanQrScreenFixture, CancelInTheFailureDialogLeavesWithoutAResult) {
    open();
    pick(offerPicture());
    rig.raise(ConnectionEstablishedEvent{});
    // The reason "expired" picks its own title, "qrExpired", where "denied" gives
    // "unableToConnectTitle".
    rig.raise(JoinRejectedEvent{QStringLiteral("expired"), std::nullopt});
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->findChild<QLabel*>(QStringLiteral("joinFailureTitle"))->text(), QStringLiteral("qrExpired"));
    dialog()->findChild<QAbstractButton*>(QStringLiteral("joinFailureCancel"))->click();
    settle();
    EXPECT_EQ(results, 1);
    EXPECT_EQ(result, std::nullopt);
    // A depth of 1 means that only the home page is left on the stack.
    EXPECT_EQ(router->depth(), 1);
}

TEST_F(ScanQrScreenFixture, ARejectionWhileTheManualDialogIsOpenOpensNoSecondDialog) {
    open();
    find(QStringLiteral("manualConnect"))->click();
    settle();
    ASSERT_EQ(manualOpenings, 1);
    EXPECT_EQ(manualCubit, rig.cubit);
    EXPECT_TRUE(body()->dialogOpen()->value());
    EXPECT_FALSE(overlay()->isVisible());

    // Drives the shared cubit as the manual dialog would, while that dialog is still pending.
    rig.cubit->connectManually(rig.offer(), QStringLiteral("device-joiner"), QStringLiteral("Joiner laptop"),
                               QStringLiteral("user-joiner"));
    rig.settle();
    rig.raise(ConnectionEstablishedEvent{});
    rig.raise(JoinRejectedEvent{QStringLiteral("denied"), std::nullopt});
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectRejected>());
    EXPECT_EQ(openDialogs(), 0);

    // Dismissing the manual dialog also clears the rejection that arrived meanwhile: the cubit
    // returns to the choices, and no failure dialog follows late.
    manualAnswer.complete(std::nullopt);
    settle();
    EXPECT_FALSE(body()->dialogOpen()->value());
    EXPECT_EQ(openDialogs(), 0);
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectScanningUnavailable>());
    EXPECT_EQ(overlay()->currentKey(), QStringLiteral("desktop"));
    EXPECT_EQ(results, 0);
}

TEST_F(ScanQrScreenFixture, AJoinCompletedInTheManualDialogClosesTheScreenOnceWhenTheDialogCloses) {
    open();
    find(QStringLiteral("manualConnect"))->click();
    settle();
    rig.cubit->connectManually(rig.offer(), QStringLiteral("device-joiner"), QStringLiteral("Joiner laptop"),
                               QStringLiteral("user-joiner"));
    rig.settle();
    rig.raise(ConnectionEstablishedEvent{});
    rig.raise(JoinAcceptedEvent{rig.accepted(), QStringLiteral("Owner desktop"), QStringLiteral("device-owner")});
    // Confirms through the rig, because the overlay is hidden behind the manual dialog and has no
    // join button to click.
    rig.confirm();
    rig.raise(ChunkProgressEvent{test::joinTestProgress(1, 1, rig.now())});
    rig.raise(SyncCompleteEvent{10, 2s, {}, {}});
    advance(1500ms);
    ASSERT_TRUE(rig.cubit->state().is<JoinProjectQrComplete>());
    // Well past the two seconds after which a finished join leaves the screen by itself. While the
    // manual dialog is open that must not happen, since the dialog's own answer will close the
    // screen.
    advance(5s);
    EXPECT_EQ(results, 0);

    manualAnswer.complete(QStringLiteral("project-p"));
    settle();
    // Runs past the two seconds once more, so that a second departure, by a timer besides the
    // dialog's answer, would raise the count to 2.
    advance(3s);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(result, std::optional<QString>(QStringLiteral("project-p")));
}

TEST_F(ScanQrScreenFixture, AJoinThroughAPictureShowsSyncedForTwoSecondsThenLeavesWithTheProjectOnce) {
    open();
    joinUntilSyncing();
    ASSERT_TRUE(rig.cubit->state().is<JoinProjectSyncing>());
    EXPECT_EQ(overlay()->currentKey(), QStringLiteral("join-flow"));
    rig.raise(ChunkProgressEvent{test::joinTestProgress(4, 4, rig.now())});
    rig.raise(SyncCompleteEvent{100, 2s, {}, {}});
    // The completed state follows the sync event after this wait. The span is exact: any surplus
    // would already count towards the two seconds checked below.
    advance(1500ms);
    ASSERT_TRUE(rig.cubit->state().is<JoinProjectQrComplete>());
    auto* flow = qobject_cast<QrJoinFlowOverlayComponent*>(overlay()->currentCard());
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->currentStepKey(), QStringLiteral("synced"));
    EXPECT_NE(qobject_cast<SyncedStepContentWidget*>(flow->switcher()->currentView()), nullptr);

    // Checks both sides of the limit: after 1999 ms the synced step is still shown, and 1 ms
    // later, at 2000 ms, the screen leaves with the project.
    advance(1999ms);
    EXPECT_EQ(results, 0);
    EXPECT_TRUE(screen->isShown());
    advance(1ms);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(result, std::optional<QString>(QStringLiteral("project-p")));
    ASSERT_NE(toast(), nullptr);
    EXPECT_EQ(toast()->title(), QStringLiteral("syncComplete"));
    EXPECT_EQ(toast()->message(), QStringLiteral("syncCompletedFromProject(deviceName: Owner desktop)"));
    // Leaves time for any leftover timer, which must not pop the home page or deliver a second
    // result.
    advance(10s);
    EXPECT_EQ(results, 1);
    EXPECT_EQ(router->depth(), 1);
}

TEST_F(ScanQrScreenFixture, TheBackButtonLeavesWithoutAResultAndClosesTheHolder) {
    open();
    QTest::mouseClick(body()->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(results, 1);
    EXPECT_EQ(result, std::nullopt);
    // Runs the pending widget deletions before the holder is checked, so the check also holds if
    // the closing happens when the screen is destroyed.
    test::flushDeletes();
    EXPECT_TRUE(rig.cubit->isClosed());
}

TEST_F(ScanQrScreenFixture, TheOverlayHidesWhileADialogIsOpenAndComesBackWithTheCurrentCard) {
    open();
    body()->dialogOpen()->setValue(true);
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_EQ(overlay()->currentCard(), nullptr);
    desktop->answerNext(offerPicture());
    // Called directly, because the hidden overlay has no card and so no button for picking an
    // image.
    body()->scanFromImage();
    settle();
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectConnecting>());
    EXPECT_FALSE(overlay()->isVisible());
    // The state moved on to connecting while the overlay was hidden, so the card built now has to
    // follow the current state and not the one from before the dialog.
    body()->dialogOpen()->setValue(false);
    EXPECT_TRUE(overlay()->isVisible());
    EXPECT_EQ(overlay()->currentKey(), QStringLiteral("connecting"));
    EXPECT_NE(qobject_cast<QrConnectingWidget*>(overlay()->currentCard()), nullptr);
}

TEST_F(ScanQrScreenFixture, AConnectTimeoutShowsTheErrorCardAndScanAgainRetriesTheSameOffer) {
    open();
    pick(offerPicture());
    // Nothing answers the join, so the cubit's connect timeout has expired by the end of these 15
    // seconds.
    advance(15s);
    const auto* first = rig.cubit->state().as<JoinProjectError>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->errorCode, JoinProjectErrorCode::networkTimeout);
    auto* card = qobject_cast<QrErrorWidget*>(overlay()->currentCard());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("qrJoinErrorMessage"))->text(),
              QStringLiteral("unableToConnectManualMessage"));
    EXPECT_EQ(find(QStringLiteral("qrJoinErrorPrimaryAction"))->text(), QStringLiteral("scanAgain"));
    advance(1s);
    test::saveGrab(window.get(), QStringLiteral("scan_qr_error"));
    // The timed-out join was cancelled: a late error of it changes nothing.
    rig.raise(SyncErrorEvent{QStringLiteral("refused"), QStringLiteral("SocketException: errno = 111")});
    EXPECT_TRUE(rig.cubit->state().isErrorWith(JoinProjectErrorCode::networkTimeout));
    EXPECT_EQ(overlay()->currentCard(), card);

    // "scanAgain" retries with the same offer, still valid.
    find(QStringLiteral("qrJoinErrorPrimaryAction"))->click();
    settle();
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectConnecting>());
    // The first join was the one that timed out, the second is the retry. No new picture is
    // picked, so the cubit has to have kept the offer.
    EXPECT_EQ(rig.repository->joins.size(), 2U);
}

TEST_F(ScanQrScreenFixture, ProgressMovesThePercentageWithoutRebuildingTheCard) {
    open();
    joinUntilSyncing();
    auto* flow = qobject_cast<QrJoinFlowOverlayComponent*>(overlay()->currentCard());
    ASSERT_NE(flow, nullptr);
    auto* syncing = qobject_cast<SyncingStepContentComponent*>(flow->switcher()->currentView());
    ASSERT_NE(syncing, nullptr);
    EXPECT_EQ(syncing->rotation()->duration(), 1500);
    // A loop count of -1 makes a Qt animation run until it is stopped, which suits a transfer of
    // unknown length.
    EXPECT_EQ(syncing->rotation()->loopCount(), -1);
    const int builds = overlay()->buildCount();
    for (const int done : {2, 3}) {
        advance(200ms);
        rig.raise(ChunkProgressEvent{test::joinTestProgress(done, 4, rig.now())});
        // Dividing by 4.0 keeps the fraction: 2 of 4 gives 0.5 and 3 of 4 gives 0.75.
        EXPECT_DOUBLE_EQ(syncing->progress()->value(), done / 4.0);
    }
    // Progress reaches the step through its own progress value and not through a rebuild.
    // Rebuilding per chunk would replace the view and restart its rotation.
    EXPECT_EQ(overlay()->buildCount(), builds);
    EXPECT_EQ(overlay()->currentCard(), flow);
    EXPECT_EQ(flow->switcher()->currentView(), syncing);
}

TEST_F(ScanQrScreenFixture, TheDisconnectedCardShowsHowFarTheTransferCame) {
    open();
    pick(offerPicture());
    rig.raise(ConnectionEstablishedEvent{});
    rig.raise(JoinAcceptedEvent{rig.accepted(), QStringLiteral("Owner desktop"), QStringLiteral("device-owner")});
    confirmInTheCard();
    rig.raise(ChunkProgressEvent{test::joinTestProgress(37, 100, rig.now())});
    rig.raise(OwnerDisconnectedEvent{QStringLiteral("gone")});
    ASSERT_TRUE(rig.cubit->state().is<JoinProjectOwnerDisconnected>());
    auto* card = qobject_cast<QrDisconnectedWidget*>(overlay()->currentCard());
    ASSERT_NE(card, nullptr);
    ASSERT_NE(card->progressBox(), nullptr);
    EXPECT_EQ(card->progressBox()->titleLabel()->text(), QStringLiteral("syncInterrupted(progress: 37%)"));
    EXPECT_EQ(card->progressBox()->textLabel()->text(), QStringLiteral("percentComplete(percent: 37)"));
    EXPECT_EQ(body()->scanner()->frame().frameWidth, 2);
    advance(500ms);
    test::saveGrab(window.get(), QStringLiteral("scan_qr_disconnected"));

    // Cancel on this card goes back to the choices, whereas cancel in the failure dialog leaves
    // the screen.
    find(QStringLiteral("qrDisconnectedCancel"))->click();
    settle();
    EXPECT_TRUE(rig.cubit->state().is<JoinProjectScanningUnavailable>());
    EXPECT_EQ(overlay()->currentKey(), QStringLiteral("desktop"));
}

// The first number of DbSyncProgress is the total and the second the part done. 2 of 3 is 66.7 and
// is rounded to 67%, while a total of 0 has to give 0% instead of a division by zero. Without any
// progress there is no box at all.
TEST(ScanQrOverlayCardsTest, TheDisconnectedCardShowsAProgressBoxOnlyWithAProgress) {
    Translations::setEchoMode();
    const struct {
        const char* label;
        std::optional<DbSyncProgress> progress;
        std::optional<QString> title;
    } cases[] = {
        {"none", std::nullopt, std::nullopt},
        {"37 of 100", DbSyncProgress{100, 37, 0, std::nullopt, DateTime()},
         QStringLiteral("syncInterrupted(progress: 37%)")},
        {"no total", DbSyncProgress{0, 5, 0, std::nullopt, DateTime()},
         QStringLiteral("syncInterrupted(progress: 0%)")},
        {"2 of 3", DbSyncProgress{3, 2, 0, std::nullopt, DateTime()}, QStringLiteral("syncInterrupted(progress: 67%)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QrDisconnectedWidget card(JoinProjectOwnerDisconnected{QStringLiteral("gone"), c.progress}, {}, {});
        if (!c.title) {
            EXPECT_EQ(card.progressBox(), nullptr);
            continue;
        }
        ASSERT_NE(card.progressBox(), nullptr);
        EXPECT_EQ(card.progressBox()->titleLabel()->text(), *c.title);
    }
}

TEST(ScanQrOverlayCardsTest, TheErrorCardFollowsItsCode) {
    Translations::setEchoMode();
    const struct {
        JoinProjectErrorCode code;
        const char* title;
        const char* message;
        const char* primary;
        bool opensSettings;
    } cases[] = {
        {JoinProjectErrorCode::localNetworkDenied, "localNetworkDeniedTitle", "localNetworkDeniedJoinMessage",
         "goToSettings", true},
        {JoinProjectErrorCode::localNetworkRestored, "localNetworkRestoredTitle", "localNetworkGrantedJoinMessage",
         "tryAgain", false},
        {JoinProjectErrorCode::networkTimeout, "unableToConnectTitle", "unableToConnectManualMessage", "scanAgain",
         false},
        {JoinProjectErrorCode::invalidCode, "unableToConnectTitle", "unableToConnectManualMessage", "scanAgain", false},
    };
    int primaries = 0;
    int settings = 0;
    int cancels = 0;
    // One card serves all cases, so each round also checks that setError() replaces the texts and
    // the action of the code before. It starts with a code outside the table, which makes the
    // first round a real change too.
    QrErrorWidget card(JoinProjectError{QStringLiteral("first"), JoinProjectErrorCode::syncFailed},
                       QrErrorWidget::Actions{[&] { ++primaries; }, [&] { ++cancels; }, [&] { ++settings; }});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The state's own text must not appear: title, message and button follow from the code
        // alone.
        card.setError(JoinProjectError{QStringLiteral("the state's own text"), c.code});
        // Looked up anew in each round, so the test does not depend on setError() keeping the same
        // child widgets.
        auto* message = card.findChild<QLabel*>(QStringLiteral("qrJoinErrorMessage"));
        auto* primary = card.findChild<QAbstractButton*>(QStringLiteral("qrJoinErrorPrimaryAction"));
        ASSERT_NE(message, nullptr);
        ASSERT_NE(primary, nullptr);
        EXPECT_EQ(card.content()->titleLabel()->text(), QString::fromLatin1(c.title));
        EXPECT_EQ(message->text(), QString::fromLatin1(c.message));
        EXPECT_EQ(primary->text(), QString::fromLatin1(c.primary));
        EXPECT_EQ(primary->accessibleName(), QString::fromLatin1(c.primary));
        const int primariesBefore = primaries;
        const int settingsBefore = settings;
        primary->click();
        // The one button has two targets: a denied local network opens the settings, the other
        // codes run the primary action. Comparing with the counts before the click shows that
        // exactly one of them ran.
        EXPECT_EQ(settings - settingsBefore, c.opensSettings ? 1 : 0);
        EXPECT_EQ(primaries - primariesBefore, c.opensSettings ? 0 : 1);
    }
    card.content()->secondaryButton()->click();
    // The count is over the whole test, so 1 also proves that no primary click ran the cancel
    // action.
    EXPECT_EQ(cancels, 1);
}

TEST(ScanQrOverlayRulesTest, CardsAndRebuildsFollowTheKindOfState) {
    const JoinProjectState errorA = JoinProjectError{QStringLiteral("a"), JoinProjectErrorCode::networkTimeout};
    const JoinProjectState errorB = JoinProjectError{QStringLiteral("b"), JoinProjectErrorCode::connectionRefused};
    const JoinProjectState gone = JoinProjectOwnerDisconnected{QStringLiteral("gone"), std::nullopt};
    const JoinProjectState goneLater =
        JoinProjectOwnerDisconnected{QStringLiteral("gone"), DbSyncProgress{10, 4, 0, std::nullopt, DateTime()}};
    const JoinProjectState syncing1 =
        JoinProjectSyncing{InviteCode{}, DbSyncProgress{10, 1, 0, std::nullopt, DateTime()}};
    const JoinProjectState syncing2 =
        JoinProjectSyncing{InviteCode{}, DbSyncProgress{10, 2, 0, std::nullopt, DateTime()}};
    const JoinProjectState rejected1 = JoinProjectRejected{QStringLiteral("denied"), std::nullopt, true};
    const JoinProjectState rejected2 = JoinProjectRejected{QStringLiteral("busy"), std::nullopt, true};
    // Within the error and the disconnected kind a changed content rebuilds, because those cards
    // show it; equal states do not.
    EXPECT_TRUE(ScanQrOverlayComponent::shouldRebuild(errorA, errorB));
    EXPECT_FALSE(ScanQrOverlayComponent::shouldRebuild(errorA, errorA));
    EXPECT_TRUE(ScanQrOverlayComponent::shouldRebuild(gone, goneLater));
    EXPECT_FALSE(ScanQrOverlayComponent::shouldRebuild(gone, gone));
    // Two syncing states differ only in progress, which the step updates by itself, and a
    // rejection is told by the dialog, so neither needs a new card. A change of kind, as from
    // syncing to an error, does rebuild.
    EXPECT_FALSE(ScanQrOverlayComponent::shouldRebuild(syncing1, syncing2));
    EXPECT_FALSE(ScanQrOverlayComponent::shouldRebuild(rejected1, rejected2));
    EXPECT_TRUE(ScanQrOverlayComponent::shouldRebuild(syncing1, errorA));

    // States that share a key share a card, so moving between them keeps the widget: the three
    // connecting states, for instance, or found, syncing and complete in the join flow. "fallback"
    // takes states that have no card of their own here.
    const struct {
        JoinProjectState state;
        const char* key;
    } keys[] = {
        {JoinProjectScanningUnavailable{}, "desktop"},
        {JoinProjectInvalidQr{QStringLiteral("bad")}, "invalid-desktop"},
        {rejected1, "rejected-desktop"},
        {JoinProjectScanning{}, "none"},
        {JoinProjectInitial{}, "none"},
        {JoinProjectQrValidating{}, "connecting"},
        {JoinProjectConnecting{}, "connecting"},
        {JoinProjectWaitingApproval{}, "connecting"},
        {JoinProjectFound{}, "join-flow"},
        {syncing1, "join-flow"},
        {JoinProjectQrComplete{}, "join-flow"},
        {errorA, "error"},
        {gone, "disconnected"},
        {JoinProjectCameraPermissionDenied{}, "permission-denied"},
        {JoinProjectCameraPermissionPermanentlyDenied{}, "permission-settings"},
        {JoinProjectReconnecting{}, "fallback"},
        {JoinProjectTransferPaused{}, "fallback"},
        {JoinProjectSearching{}, "fallback"},
    };
    for (const auto& k : keys) {
        EXPECT_EQ(ScanQrOverlayComponent::cardKeyFor(k.state), QString::fromLatin1(k.key)) << k.key;
    }
    EXPECT_EQ(SyncingStepContentComponent::percentOf(0.479), 48);
    // 0.479 is rounded up to 48, and a fraction above 1 is capped, so 1.2 shows 100 and not 120.
    EXPECT_EQ(SyncingStepContentComponent::percentOf(1.2), 100);
    EXPECT_DOUBLE_EQ(SyncingStepContentComponent::progressValueOf(syncing2), 0.2);
    // This state carries 4 of 10, yet the value is 0.0, because only a syncing state feeds the
    // progress step; syncing2 with 2 of 10 gives 0.2.
    EXPECT_DOUBLE_EQ(SyncingStepContentComponent::progressValueOf(goneLater), 0.0);

    // Three different colours, so that a mixed-up role shows in the comparison.
    const QColor primary(Qt::blue);
    const QColor error(Qt::red);
    const QColor success(Qt::green);
    EXPECT_EQ(ScannerSelectorComponent::describe(errorA, primary, error, success),
              (ScannerFrameDescription{error, 2, false, false}));
    EXPECT_EQ(ScannerSelectorComponent::describe(syncing1, primary, error, success),
              (ScannerFrameDescription{success, 4, false, false}));
    EXPECT_EQ(ScannerSelectorComponent::describe(JoinProjectScanning{}, primary, error, success),
              (ScannerFrameDescription{primary, 4, true, false}));
    // Only the part after the last dot counts, in lower case: "Shot.Final.PNG" gives "png".
    EXPECT_EQ(QrGalleryPickerHelper::extensionOf(QStringLiteral("/home/u/Shot.Final.PNG")), QStringLiteral("png"));
    // The dot belongs to the folder "u.d" and not to the file name, so there is no extension and
    // the result is empty.
    EXPECT_EQ(QrGalleryPickerHelper::extensionOf(QStringLiteral("/home/u.d/noext")), QString());
}

} // namespace
} // namespace tovrin
