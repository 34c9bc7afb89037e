/*
 * Drives the event details screen as a user would, with real mouse clicks, and checks the labels,
 * the stored rows, the files on disk and what the fake desktop was asked to do. The fixture stores
 * one event, and each test adds attachment rows before calling open(), which builds the screen and
 * settles it. Actions that stop at a confirmation dialog are started detached, settled until the
 * dialog shows, and then answered through the dialog's button. Toasts, bottom sheets and the
 * screen share one fake scheduler, so time moves only when a test advances or settles it. Failures
 * are switched on through the scripted part of the stack and stay on until reset.
 */
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/image_viewer/image_viewer.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/util/detach.h"
#include "features/node_info/data/models/event_model.h"
#include "features/node_info/events_test_stack.h"
#include "features/node_info/presentation/state/event_details_attachments_cubit.h"
#include "features/node_info/presentation/state/event_details_header_cubit.h"
#include "features/node_info/presentation/state/event_details_route_data.h"
#include "features/node_info/presentation/state/event_file_open_guard.h"
#include "features/node_info/presentation/widgets/action_row.h"
#include "features/node_info/presentation/widgets/carousel_arrow_button.h"
#include "features/node_info/presentation/widgets/event_details_body.h"
#include "features/node_info/presentation/widgets/event_details_screen.h"
#include "features/node_info/presentation/widgets/event_file_actions_sheet.h"
#include "features/node_info/presentation/widgets/event_photos_carousel.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/fake_scheduler.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {
namespace {

using test::paddedId;

// The details screen of one stored event over the real event storage, with a fake desktop, a creator
// name resolved at once, and timers and toasts in virtual time. Hostile stored paths name files that
// really exist outside the storage folder.
class EventDetailsScreenTest : public ::testing::Test {
protected:
    // The shared toast controller and scheduler are set before any screen exists, because the
    // widgets reach them through static setters rather than through the screen's dependencies. The
    // event row is already stored by its member initialiser, so loadData() finds it and the events
    // holder lists it before the first open(). The file x.sh lands next to the storage folder, one
    // level up from it.
    EventDetailsScreenTest() {
        AppToast::setController(toasts);
        BottomSheetService::setScheduler(scheduler);
        AppPageTransitions::setAnimationsEnabled(false);
        test::writeTextFile(outsideFile, QByteArray("#!/bin/sh\n"));
        test::writeTextFile(QDir::cleanPath(stack.storageFolder + QStringLiteral("/../x.sh")), QByteArray("x"));
        test::await(events->loadData(event.nodeId()));
    }
    // The order matters: the window closes and the screen is destroyed while the scheduler, the
    // toasts and the events holder still work. Settling then lets pending work finish, the holder
    // closes, and the loop is drained. The static setters are cleared last, so that no later test
    // sees this fixture's objects.
    ~EventDetailsScreenTest() override {
        if (screen) {
            screen->window()->close();
        }
        screen.reset();
        settle();
        events->close();
        test::drainEventLoop();
        BottomSheetService::setScheduler(nullptr);
        AppToast::setController(nullptr);
    }

    EventAttachment attachment(const QString& stem, EventAttachmentType type, const QString& storedPath, bool onDisk) {
        return stack.storedAttachment(stem, event.id(), type, storedPath, onDisk);
    }
    // A photo whose file, when on disk, is a real picture of the given size.
    EventAttachment photo(const QString& stem, bool onDisk = true, QSize size = QSize(400, 300),
                          QColor color = QColor(70, 120, 180)) {
        // The row is stored with onDisk false even when a file is wanted, because the picture is
        // painted below instead. The stem p1 gives the stored path attachments/p1.png.
        EventAttachment made = attachment(stem, EventAttachmentType::photo,
                                          QStringLiteral("attachments/") + stem + QStringLiteral(".png"), false);
        // The ellipse is inset by 40 on each side, so a 400 by 300 picture holds one of 320 by
        // 220. The painter has to end before the image is saved, since it is still active on the
        // image until then.
        if (onDisk) {
            QImage picture(size, QImage::Format_RGB32);
            picture.fill(color);
            QPainter painter(&picture);
            painter.setPen(QPen(Qt::white, 8));
            painter.drawEllipse(picture.rect().adjusted(40, 40, -40, -40));
            painter.end();
            picture.save(onDiskPath(made));
        }
        return made;
    }
    // A file row named as the user sees it.
    EventAttachment file(const QString& name, bool onDisk = true) {
        // The id is made from the name, so files within one test need different names. The same
        // name also serves as the display name and as the last part of the stored path.
        const EventAttachmentModel model(paddedId(name), event.id(), EventAttachmentType::file,
                                         QStringLiteral("attachments/") + name, name, std::nullopt,
                                         test::NodeInfoStack::kNow);
        stack.parts.eventWriteOps->addAttachment(model);
        if (onDisk) {
            test::writeTextFile(onDiskPath(model), QByteArray("content"));
        }
        return model;
    }
    static QStringList idsOf(const QList<EventAttachment>& attachments) {
        QStringList ids;
        for (const EventAttachment& item : attachments) {
            ids << item.id();
        }
        return ids;
    }
    // Joins the two parts as they are, without resolving dots or doubled separators. Tests that
    // compare the result with a path from the screen therefore pass both through QDir::cleanPath.
    QString onDiskPath(const EventAttachment& attachment) const {
        return stack.storageFolder + QLatin1Char('/') + attachment.storedPath();
    }

    // Builds a new screen for the fixture's current event and shows it at the given size; a screen
    // opened earlier is destroyed by the assignment. The returned pointer is owned by the fixture
    // and dangles after the next open() or a reset of screen. Attachments must be stored
    // beforehand to be part of the first load.
    EventDetailsScreen* open(bool isCut = false, std::optional<QString> highlight = std::nullopt,
                             QSize size = QSize(420, 820)) {
        EventDetailsBody::Dependencies dependencies{
            .route = EventDetailsRouteData{event.nodeId(), event, events, nullptr, stack.owner, isCut, highlight}};
        // The lambda is a coroutine, which is harmless here because it captures nothing and does
        // not read its reference parameter, so it depends on nothing that could end before it
        // runs.
        dependencies.header = std::make_shared<EventDetailsHeaderCubit>(
            [](const QString&) -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Workshop laptop"); });
        dependencies.storage = stack.storage;
        dependencies.desktop = desktop;
        dependencies.scheduler = scheduler;
        dependencies.timeFormat = TimeFormatContext{true};
        screen = std::make_unique<EventDetailsScreen>(std::move(dependencies));
        screen->resize(size);
        screen->show();
        settle();
        return screen.get();
    }

    void settle() { test::settleEventScreens(*scheduler); }

    EventDetailsBody* body() const { return screen->body(); }
    // Dereferences the state without a check, so it may be called only when the attachments have
    // finished loading, which open() brings about by settling.
    const EventDetailsAttachmentsLoaded& loaded() const {
        return *screen->attachmentsCubit()->state().as<EventDetailsAttachmentsLoaded>();
    }
    // Asks the events holder to load the rows again instead of reading the screen's state, so a
    // test can tell a real deletion from one that only changed the display.
    QStringList storedAttachmentIds() {
        QStringList ids;
        for (const EventAttachment& row : test::await(events->loadAttachments(event.id()))) {
            ids << row.id();
        }
        return ids;
    }
    QStringList listedEventIds() const {
        QStringList ids;
        for (const Event& listed : events->state().events()) {
            ids << listed.id();
        }
        return ids;
    }
    // Presses the confirming button of the dialog now shown, named "<name>Confirm".
    void confirmDialog(const QString& name) {
        // A fatal assertion leaves only this helper, not the test that called it. When the button
        // is missing the failure is recorded and the test runs on to its next check.
        auto* button = screen->window()->findChild<InkButton*>(name + QStringLiteral("Confirm"));
        ASSERT_NE(button, nullptr) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    // A button that exists but is hidden counts as no dialog, so a dialog that was dismissed but
    // not yet destroyed is not mistaken for an open one.
    bool dialogShown(const QString& name) const {
        auto* button = screen->window()->findChild<InkButton*>(name + QStringLiteral("Confirm"));
        return button != nullptr && button->isVisible();
    }
    // Gives an empty string when no toast is showing, which lets a test expect silence by
    // comparing with QString().
    QString toastTitle() const { return toasts->current() != nullptr ? toasts->current()->title() : QString(); }
    // Deletes the photo the viewer shows, answering its confirmation.
    void deleteShownPhoto() {
        // The deletion is detached because it waits for the confirmation. Awaiting it here would
        // never reach the confirmDialog() call that lets it go on.
        ASSERT_NE(viewer(), nullptr);
        detach(viewer()->deleteCurrent(), QStringLiteral("test.deletePhoto"));
        settle();
        confirmDialog(QStringLiteral("deletePhoto"));
    }
    // Looked up afresh on each call, as the viewer exists only while it is open; the result is
    // null otherwise.
    ImageViewer* viewer() const { return screen->window()->findChild<ImageViewer*>(QStringLiteral("imageViewer")); }

    test::LogCapture logs;
    // Members are initialised in the order they are declared, and several depend on earlier ones:
    // toasts needs this scheduler and its wall clock, while event and events need the stack.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<AppToastController> toasts =
        std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
    std::shared_ptr<test::FakeDesktopServices> desktop = std::make_shared<test::FakeDesktopServices>();
    test::EventsStack stack;
    QString outsideFile = test::makeTestSubdir(QStringLiteral("outside")) + QStringLiteral("/tool.sh");
    // The tags differ on purpose: one is lower case, one has a capital and a suffix, and one
    // matches none of the highlight words used in the tests.
    Event event = stack.storedEvent(QStringLiteral("ev"), test::NodeInfoStack::kNow,
                                    {QStringLiteral("pump"), QStringLiteral("Valve-2"), QStringLiteral("done")});
    std::shared_ptr<EventsCubit> events = stack.makeEventsCubit();
    // Declared last, so it would be destroyed before the services it uses even without the
    // explicit reset in the destructor.
    std::unique_ptr<EventDetailsScreen> screen;
};

TEST_F(EventDetailsScreenTest, ThreePhotosWithOneMissingShowTwoAndCountTwo) {
    const EventAttachment first = photo(QStringLiteral("p1"));
    // Only the row is stored, without a file. It has to vanish from the carousel and from the
    // count, yet be reported as missing: three rows less one give the count of 2 expected below.
    photo(QStringLiteral("p2"), false);
    const EventAttachment third = photo(QStringLiteral("p3"));
    open();
    ASSERT_NE(body()->carousel(), nullptr);
    EXPECT_EQ(body()->carousel()->photoViews().size(), 2);
    EXPECT_EQ(idsOf(body()->carousel()->photos()), (QStringList{first.id(), third.id()}));
    ASSERT_NE(body()->fileCountLabel(), nullptr);
    // Texts appear here as a message key with its arguments, so the check covers the choice
    // between the singular and plural forms as well as the number.
    EXPECT_EQ(body()->fileCountLabel()->text(), QStringLiteral("fileCountOther(count: 2)"));
    EXPECT_EQ(loaded().missingCount, 1);
    // One missing file must leave exactly one log entry, so a reload that reported it again would
    // fail here.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Attachment file not found on disk")).size(), 1);
    EXPECT_TRUE(body()->fileTiles().isEmpty());
    // The header: title, creation time with seconds and the creator.
    EXPECT_EQ(body()->titleLabel()->text(), QStringLiteral("Seal replaced"));
    EXPECT_TRUE(body()->createdAtLabel()->text().contains(QStringLiteral(":07")));
    ASSERT_NE(body()->creatorLabel(), nullptr);
    EXPECT_EQ(body()->creatorLabel()->text(), QStringLiteral("createdBy Workshop laptop"));
    EXPECT_EQ(body()->descriptionLabel()->text(), QStringLiteral("Leaking"));
}

// A tile shows the file's name (not only its extension): the user tells two PDFs apart by it.
TEST_F(EventDetailsScreenTest, FilesShowTheirNameAndOneCountsAsOne) {
    // The name has two dots, so a tile that cut it at the first dot or dropped the last suffix
    // would fail the checks below.
    file(QStringLiteral("report.final.pdf"));
    open();
    // With no photo to show the carousel is not created at all, so callers have to allow for null.
    EXPECT_EQ(body()->carousel(), nullptr);
    ASSERT_EQ(body()->fileTiles().size(), 1);
    EXPECT_EQ(static_cast<QAbstractButton*>(body()->fileTiles().first())->text(), QStringLiteral("report.final.pdf"));
    EXPECT_EQ(body()->fileTiles().first()->accessibleName(), QStringLiteral("report.final.pdf"));
    EXPECT_EQ(body()->fileCountLabel()->text(), QStringLiteral("fileCountOne(count: 1)"));
}

TEST_F(EventDetailsScreenTest, TheHighlightMarksMatchingTagsInAnyCase) {
    // The highlight holds two words, the first with a leading # that is not part of the tag. The
    // word pump marks the first chip, valve marks Valve-2 although it differs in case and covers
    // only part of the tag, and the tag done matches neither.
    open(false, QStringLiteral("#pump valve"));
    const QList<QLabel*> chips = body()->tagChips();
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips.at(0)->text(), QStringLiteral("#pump"));
    EXPECT_TRUE(chips.at(0)->property("highlighted").toBool());
    EXPECT_TRUE(chips.at(1)->property("highlighted").toBool());
    EXPECT_FALSE(chips.at(2)->property("highlighted").toBool());
}

TEST_F(EventDetailsScreenTest, TwoDeletionsInOneViewerDeleteExactlyThePhotosShown) {
    // The files of deleted rows are freed as the application frees them.
    const auto cleaner = std::make_shared<StoredFileCleaner>(stack.database, stack.storage, stack.wall,
                                                             std::make_shared<test::InlineIsolateRunner>());
    // Attached before any row is deleted, because the file checks at the end rely on the cleaner
    // noticing the deletions in the database.
    cleaner->attachToDatabase();
    const EventAttachment first = photo(QStringLiteral("p1"));
    const EventAttachment second = photo(QStringLiteral("p2"));
    const EventAttachment third = photo(QStringLiteral("p3"));
    open();
    // Index 1 is p2. Once it is deleted the list is p1, p3, so index 1 now means p3. A viewer
    // still working from its old list would aim the second deletion at the wrong photo.
    body()->openPhotoViewer(1);
    settle();
    ASSERT_NE(viewer(), nullptr);
    EXPECT_EQ(viewer()->currentIndex(), 1);

    deleteShownPhoto();
    EXPECT_EQ(toastTitle(), QStringLiteral("photoDeletedSuccessfully"));
    EXPECT_EQ(storedAttachmentIds(), (QStringList{first.id(), third.id()}));
    // The viewer stays on the same index, which now shows the third photo.
    ASSERT_NE(viewer(), nullptr);
    // Toasts run on this virtual clock, so two seconds pass at once without a real wait.
    scheduler->advance(std::chrono::seconds(2));
    deleteShownPhoto();
    EXPECT_EQ(storedAttachmentIds(), (QStringList{first.id()}));
    EXPECT_EQ(idsOf(loaded().photos), (QStringList{first.id()}));
    ASSERT_NE(body()->carousel(), nullptr);
    EXPECT_EQ(body()->carousel()->photoViews().size(), 1);
    EXPECT_EQ(body()->fileCountLabel()->text(), QStringLiteral("fileCountOne(count: 1)"));
    // The deleted photos' files went with their rows; the one shown stays.
    EXPECT_FALSE(QFile::exists(onDiskPath(second)));
    EXPECT_FALSE(QFile::exists(onDiskPath(third)));
    EXPECT_TRUE(QFile::exists(onDiskPath(first)));
}

TEST_F(EventDetailsScreenTest, AFailedRemovalKeepsThePhotoAndTheFileAndSaysSo) {
    const EventAttachment shot = photo(QStringLiteral("p1"));
    const EventAttachment report = file(QStringLiteral("report.pdf"));
    open();
    // Set after the screen has loaded, and it stays in force for both the photo and the file
    // deletion until it is reset further down.
    stack.scripted->removeFailing = QStringLiteral("Unexpected error occurred");

    body()->openPhotoViewer(0);
    settle();
    deleteShownPhoto();
    EXPECT_EQ(toastTitle(), QStringLiteral("failedToDeletePhoto"));
    // The viewer keeps the photo it could not delete.
    ASSERT_NE(viewer(), nullptr);
    EXPECT_EQ(viewer()->cubit()->state().imageCount(), 1);
    // The viewer is closed before the file is deleted, so the second half of the test runs on the
    // details page itself.
    viewer()->requestClose();
    settle();

    scheduler->advance(std::chrono::seconds(2));
    detach(body()->deleteFile(report), QStringLiteral("test.deleteFile"));
    settle();
    confirmDialog(QStringLiteral("deleteFile"));
    EXPECT_EQ(toastTitle(), QStringLiteral("failedToDeleteFile"));
    EXPECT_EQ(idsOf(loaded().photos), (QStringList{shot.id()}));
    EXPECT_EQ(idsOf(loaded().files), (QStringList{report.id()}));
    // Both rows are still stored, which shows that the refusal reached the storage level and that
    // the screen did not drop an attachment ahead of the answer.
    EXPECT_EQ(storedAttachmentIds(), (QStringList{shot.id(), report.id()}));
    EXPECT_EQ(body()->fileTiles().size(), 1);

    // Once the storage answers again, the file goes and the success comes after it.
    stack.scripted->removeFailing.reset();
    scheduler->advance(std::chrono::seconds(2));
    detach(body()->deleteFile(report), QStringLiteral("test.deleteFile"));
    settle();
    confirmDialog(QStringLiteral("deleteFile"));
    EXPECT_EQ(toastTitle(), QStringLiteral("fileDeletedSuccessfully"));
    EXPECT_TRUE(body()->fileTiles().isEmpty());
    EXPECT_EQ(storedAttachmentIds(), (QStringList{shot.id()}));
}

TEST_F(EventDetailsScreenTest, DeletingTheEventClosesTheScreenAndTheListDropsIt) {
    open();
    // The spy has to exist before the first attempt. It counts over both attempts, so 0 after the
    // failure and 1 after the success prove that only the successful deletion asks to go back.
    QSignalSpy closed(screen.get(), &EventDetailsScreen::backRequested);

    // The failing attempt comes first: the user confirms, the storage refuses, and the event must
    // stay listed with the screen still open.
    stack.scripted->deleteFailing = QStringLiteral("Unexpected error occurred");
    detach(body()->deleteEvent(), QStringLiteral("test.deleteEvent"));
    settle();
    ASSERT_TRUE(dialogShown(QStringLiteral("deleteEvent")));
    confirmDialog(QStringLiteral("deleteEvent"));
    EXPECT_EQ(toastTitle(), QStringLiteral("failedToDeleteEvent"));
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(listedEventIds(), (QStringList{event.id()}));

    stack.scripted->deleteFailing.reset();
    scheduler->advance(std::chrono::seconds(2));
    detach(body()->deleteEvent(), QStringLiteral("test.deleteEvent"));
    settle();
    confirmDialog(QStringLiteral("deleteEvent"));
    EXPECT_EQ(toastTitle(), QStringLiteral("eventDeletedSuccessfully"));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(listedEventIds().isEmpty());
}

TEST_F(EventDetailsScreenTest, TheBodyFollowsTheEventsHolderAndKeepsTheRoutesEventWhenItIsGone) {
    open();
    // The first argument is the new description and the last one the new title. The tags shrink
    // from three to one, which the chip count below follows.
    test::await(events->updateEventItem(QStringLiteral("Dripping"), event.id(), {QStringLiteral("pump")},
                                        QStringLiteral("Seal replaced again")));
    settle();
    EXPECT_EQ(body()->titleLabel()->text(), QStringLiteral("Seal replaced again"));
    EXPECT_EQ(body()->tagChips().size(), 1);
    // An empty answer makes the refresh drop the event from the holder. The body then falls back
    // to the copy handed over in the route when the screen opened, so the title returns to the
    // first one, not to the edited one.
    stack.scripted->eventsAnswer = QList<Event>{};
    test::await(events->refreshData());
    settle();
    EXPECT_EQ(body()->titleLabel()->text(), QStringLiteral("Seal replaced"));
}

TEST_F(EventDetailsScreenTest, HostileStoredPathsShowAsMissingAndAreNeverOpenedOrShared) {
    // Three shapes of escape: an absolute path, a path that climbs at once, and one that starts
    // inside the attachments folder. The last goes down one level and up two, so from the storage
    // folder it ends at the x.sh written beside it by the constructor.
    const QList<EventAttachment> hostile = {
        attachment(QStringLiteral("abs"), EventAttachmentType::file, outsideFile, false),
        attachment(QStringLiteral("climb"), EventAttachmentType::file, QStringLiteral("../../x.sh"), false),
        attachment(QStringLiteral("inner"), EventAttachmentType::photo, QStringLiteral("attachments/../../x.sh"),
                   false)};
    open();
    EXPECT_EQ(body()->carousel(), nullptr);
    EXPECT_TRUE(body()->fileTiles().isEmpty());
    EXPECT_EQ(body()->fileCountLabel(), nullptr);
    EXPECT_EQ(loaded().missingCount, 3);
    // No tile exists for these rows, so the body's methods are called directly. They can be
    // awaited in place because no dialog is expected to hold them up. The absolute path ends in
    // .sh, so the missing dialog also shows that the path is refused before the question about
    // programs is reached.
    for (const EventAttachment& item : hostile) {
        SCOPED_TRACE(item.storedPath().toStdString());
        test::await(body()->openFile(item));
        test::await(body()->shareFile(item));
        settle();
        EXPECT_FALSE(dialogShown(QStringLiteral("openExecutableFile")));
    }
    EXPECT_TRUE(desktop->opened.isEmpty());
    EXPECT_TRUE(desktop->shares.isEmpty());
    EXPECT_TRUE(QFile::exists(outsideFile));
    // Unusable paths hide the attachments but do not delete their rows.
    EXPECT_EQ(storedAttachmentIds().size(), 3);
}

// One file to open: its name, whether the owner's execute permission is set on disk, and whether
// the screen has to ask before opening it.
struct OpenCase {
    const char* name;
    bool executeBit;
    bool asks;
};

TEST_F(EventDetailsScreenTest, ProgramsAndScriptsOpenOnlyAfterTheUserConfirmed) {
    // The suffix counts in any case, as run.CMD and Tool.AppImage show, and only the last suffix
    // of report.final.pdf matters. The file notes.txt has a harmless suffix and asks solely
    // because of its execute permission.
    const std::vector<OpenCase> cases = {
        {"report.final.pdf", false, false}, {"setup.exe", false, true},  {"run.bat", false, true},
        {"run.CMD", false, true},           {"install.sh", false, true}, {"tool.desktop", false, true},
        {"Tool.AppImage", false, true},     {"notes.txt", true, true},   {"photo.jpeg", false, false}};
    std::vector<EventAttachment> files;
    for (const OpenCase& given : cases) {
        files.push_back(file(QString::fromLatin1(given.name)));
        if (given.executeBit) {
            QFile(onDiskPath(files.back())).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    open();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const OpenCase& given = cases.at(i);
        SCOPED_TRACE(given.name);
        // Cleared for each case, so the size of 1 checked below counts only this file's opening.
        desktop->opened.clear();
        const QString path = QDir::cleanPath(onDiskPath(files.at(i)));
        // The guard is checked on its own as well as through the screen, so a failure shows
        // whether the rule or its use in the dialog flow is wrong.
        EXPECT_EQ(isExecutableAttachmentFile(path), given.asks);
        detach(body()->openFile(files.at(i)), QStringLiteral("test.open"));
        settle();
        EXPECT_EQ(dialogShown(QStringLiteral("openExecutableFile")), given.asks);
        // Nothing may reach the desktop while the question is open. After the confirmation, files
        // that asked and files that did not meet the same final check of one opening with the
        // right path.
        if (given.asks) {
            EXPECT_TRUE(desktop->opened.isEmpty());
            confirmDialog(QStringLiteral("openExecutableFile"));
        }
        ASSERT_EQ(desktop->opened.size(), 1);
        EXPECT_EQ(QDir::cleanPath(desktop->opened.first()), path);
    }
    // Cancelling opens nothing.
    desktop->opened.clear();
    // Index 1 is setup.exe, which asks in the table above, so there is a dialog to cancel.
    detach(body()->openFile(files.at(1)), QStringLiteral("test.open"));
    settle();
    auto* cancel = screen->window()->findChild<QWidget*>(QStringLiteral("openExecutableFileCancel"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    settle();
    EXPECT_TRUE(desktop->opened.isEmpty());
}

TEST_F(EventDetailsScreenTest, TheFileSheetOpensSharesAndDeletesButNotOnACutNode) {
    const EventAttachment report = file(QStringLiteral("report.pdf"));
    // The same stored file is shown twice, first on a normal node and then on a cut one. Comparing
    // each pointer's nullness with isCut covers both directions: the options button and the delete
    // row must be there in the first round and absent in the second, while opening and sharing
    // stay available.
    for (const bool isCut : {false, true}) {
        SCOPED_TRACE(isCut ? "cut" : "not cut");
        open(isCut);
        EXPECT_EQ(body()->optionsButton() == nullptr, isCut);
        ASSERT_EQ(body()->fileTiles().size(), 1);
        QTest::mouseClick(body()->fileTiles().first(), Qt::LeftButton);
        settle();
        auto* sheet = screen->window()->findChild<EventFileActionsSheet*>();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->deleteRow() == nullptr, isCut);
        EXPECT_EQ(sheet->openRow()->accessibleName(), QStringLiteral("open"));
        EXPECT_EQ(sheet->shareRow()->accessibleName(), QStringLiteral("share"));
        test::saveGrab(screen->window(), isCut ? QStringLiteral("event_details_file_sheet_cut")
                                               : QStringLiteral("event_details_file_sheet"));
        // The fake desktop outlives the screen, so shares from the first round would otherwise
        // count in the second.
        desktop->shares.clear();
        QTest::mouseClick(sheet->shareRow(), Qt::LeftButton);
        settle();
        ASSERT_EQ(desktop->shares.size(), 1);
        EXPECT_EQ(desktop->shares.first().paths.size(), 1);
        EXPECT_EQ(QDir::cleanPath(desktop->shares.first().paths.first()), QDir::cleanPath(onDiskPath(report)));
        // The viewer of a cut node offers no delete.
        screen.reset();
        // Lets work left over from the destroyed screen finish before the next round opens a new
        // one.
        settle();
    }
}

TEST_F(EventDetailsScreenTest, TheCarouselArrowsFollowTheScrollOnADesktop) {
    photo(QStringLiteral("p1"));
    photo(QStringLiteral("p2"));
    photo(QStringLiteral("p3"));
    // The 900 pixel width brings in the desktop layout, whose fixed carousel height is checked
    // below.
    open(false, std::nullopt, QSize(900, 900));
    EventPhotosCarousel* carousel = body()->carousel();
    ASSERT_NE(carousel, nullptr);
    EXPECT_EQ(carousel->height(), EventPhotosCarousel::kDesktopHeight);
    EXPECT_FALSE(carousel->leftArrow()->isVisible());
    EXPECT_TRUE(carousel->rightArrow()->isVisible());
    QScrollBar* bar = carousel->strip()->horizontalScrollBar();
    // Without overflow there would be nothing to scroll, and the arrow checks that follow would
    // prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    QTest::mouseClick(carousel->rightArrow(), Qt::LeftButton);
    // Moves the virtual clock far enough for the animated scroll to finish before the bar is read.
    scheduler->advance(std::chrono::milliseconds(400));
    settle();
    // One click scrolls by 80 percent of the visible width, rounded and capped at the end of the
    // strip. With a viewport 800 wide and a maximum of 700 the bar would stand at 640; with a
    // maximum of 500 it would stop at 500.
    EXPECT_EQ(bar->value(),
              std::min(bar->maximum(), static_cast<int>(std::lround(0.8 * carousel->strip()->viewport()->width()))));
    EXPECT_TRUE(carousel->leftArrow()->isVisible());
    // Two more steps ask for 2.4 visible widths in total. The bar has to stop at its maximum, and
    // the right arrow then disappears because nothing is left on that side.
    carousel->scrollBy(1);
    settle();
    carousel->scrollBy(1);
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(carousel->rightArrow()->isVisible());
}

TEST_F(EventDetailsScreenTest, PicturesOfTheDetails) {
    // A landscape and a portrait photo, so the saved pictures show both shapes side by side in the
    // carousel.
    photo(QStringLiteral("p1"), true, QSize(400, 300), QColor(70, 120, 180));
    photo(QStringLiteral("p2"), true, QSize(300, 400), QColor(190, 110, 60));
    file(QStringLiteral("report.final.pdf"));
    file(QStringLiteral("README"));
    open(false, QStringLiteral("pump"));
    EXPECT_EQ(body()->optionsButton()->accessibleName(), QStringLiteral("eventDetails.options"));
    EXPECT_EQ(body()->backButton()->accessibleName(), QStringLiteral("back"));
    // A name without any suffix must be shown whole as well.
    EXPECT_EQ(static_cast<QAbstractButton*>(body()->fileTiles().at(1))->text(), QStringLiteral("README"));
    test::saveGrab(screen.get(), QStringLiteral("event_details_mobile"));
    // Replaces the narrow screen with a wide one for the second picture; the attachments are
    // loaded again from the same rows.
    open(false, QStringLiteral("pump"), QSize(1000, 900));
    test::saveGrab(screen.get(), QStringLiteral("event_details_desktop"));
}

// A description or a title of one long unbroken word (a URL, a serial) wraps inside the window: the page
// never gets wider than its window, and all of the text is there to read and select.
TEST_F(EventDetailsScreenTest, ALongUnbrokenTextWrapsInsideTheWindow) {
    // The address is 20 characters and the filler 380, which makes the 400 asserted below. The
    // title is 3 plus 117, so 120 characters without a space to break at.
    const QString description = QStringLiteral("https://example.com/") + QString(380, QLatin1Char('a'));
    const QString title = QStringLiteral("SN-") + QString(117, QLatin1Char('7'));
    ASSERT_EQ(description.size(), 400);
    const Event unbroken(paddedId(QStringLiteral("long")), stack.owner, event.nodeId(), title, description,
                         {QStringLiteral("pump")}, test::NodeInfoStack::kNow, test::NodeInfoStack::kNow);
    // Written straight to the storage, past the events holder, so the holder has to load the node
    // again before it knows the event. The fixture's event is replaced too, because open() builds
    // its route from that member.
    stack.parts.eventWriteOps->createEvent(EventModel(unbroken));
    event = unbroken;
    test::await(events->loadData(event.nodeId()));
    for (const QSize size : {QSize(420, 820), QSize(1000, 900)}) {
        SCOPED_TRACE(size.width());
        open(false, std::nullopt, size);
        ASSERT_NE(body()->descriptionLabel(), nullptr);
        EXPECT_EQ(body()->descriptionLabel()->text(), description);
        EXPECT_EQ(body()->titleLabel()->text(), title);
        QScrollArea* area = body()->scrollArea();
        // A maximum of 0 means the page cannot be scrolled sideways at all.
        EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
        EXPECT_LE(area->widget()->width(), area->viewport()->width());
        // Checked at both sizes: a long word that raised the minimum width above 420 would stop
        // the window from shrinking to the narrow layout.
        EXPECT_LE(screen->minimumSizeHint().width(), 420);
        for (QWidget* text :
             {static_cast<QWidget*>(body()->descriptionLabel()), static_cast<QWidget*>(body()->titleLabel())}) {
            // The label's position is mapped into the viewport, so the bounds below are those the
            // user sees. QRect::right() is left plus width minus one, so a label filling a
            // viewport of 420 from its left edge gives 419.
            const QRect inPage(text->mapTo(area->viewport(), QPoint(0, 0)), text->size());
            EXPECT_GE(inPage.left(), 0);
            EXPECT_LE(inPage.right(), area->viewport()->width());
        }
        // Many lines, not one line cut at the window's edge.
        const int lineHeight = body()->descriptionLabel()->fontMetrics().height();
        EXPECT_GT(body()->descriptionLabel()->height(), 2 * lineHeight);
        test::saveGrab(screen.get(), QStringLiteral("event_details_long_unbroken_%1").arg(size.width()));
    }
}

// The details as a screen reader reads them: every control named, the photo and file strips named, and
// no two alike within one group.
TEST_F(EventDetailsScreenTest, EveryControlOfTheDetailsIsNamed) {
    photo(QStringLiteral("p1"));
    photo(QStringLiteral("p2"));
    file(QStringLiteral("report.final.pdf"));
    file(QStringLiteral("README"));
    open();
    const QList<test::AccessibleNode> tree = test::accessibleTree(screen.get());
    EXPECT_EQ(test::unnamedControls(tree), QStringList());
    EXPECT_EQ(test::sharedNamesInGroups(tree), QStringList());
    // Hidden scroll areas are passed over, since a screen reader does not meet them. The object
    // name is printed so that a failure says which strip lacks its name.
    for (QScrollArea* area : screen->findChildren<QScrollArea*>()) {
        if (area->isVisible()) {
            EXPECT_FALSE(area->accessibleName().isEmpty()) << area->objectName().toStdString();
        }
    }
}

// A file no program on this desktop opens: the user is told so and offered a copy, written whole where
// they choose; "Close" and a cancelled save dialog write nothing, and a copy that cannot be written says
// why.
TEST_F(EventDetailsScreenTest, AFileNoProgramOpensIsOfferedAsACopy) {
    const EventAttachment data = file(QStringLiteral("readings.xyz"));
    // The fake desktop now reports that opening failed, which is what leads to the offer of a
    // copy.
    desktop->openSucceeds = false;
    open();
    const QString folder = test::makeTestSubdir(QStringLiteral("copies"));
    // One way through the offer. The flag save tells which button is pressed, an empty destination
    // means that the save dialog is cancelled, and an empty toast means that none may appear.
    struct Case {
        const char* label;
        bool save;
        std::optional<QString> destination;
        QString toast;
        bool written;
    };
    const std::vector<Case> cases = {
        {"closed", false, std::nullopt, QString(), false},
        {"save dialog cancelled", true, std::nullopt, QString(), false},
        {"saved", true, folder + QStringLiteral("/readings copy.xyz"), QStringLiteral("copySaved"), true},
        {"saved over a file URL", true, QStringLiteral("file://") + folder + QStringLiteral("/by-url.xyz"),
         QStringLiteral("copySaved"), true},
        {"a folder that is not there", true, folder + QStringLiteral("/missing/readings.xyz"),
         QStringLiteral("copyNotSaved"), false},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.label);
        // A toast left from the case before would otherwise be read as this one's, and the cases
        // that expect silence would fail.
        toasts->removeImmediately();
        desktop->dialogs.clear();
        // The save dialog's answer is queued before the flow starts, because the dialog asks for
        // it while the confirmation is being settled. Nothing is queued when the offer is
        // declined, as no save dialog may open then.
        if (given.save) {
            if (given.destination) {
                desktop->answerNext(*given.destination);
            } else {
                desktop->cancelNext();
            }
        }
        detach(body()->openFile(data), QStringLiteral("test.open"));
        settle();
        ASSERT_TRUE(dialogShown(QStringLiteral("noApplicationForFile")));
        auto* confirm = screen->window()->findChild<InkButton*>(QStringLiteral("noApplicationForFileConfirm"));
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(confirm->accessibleName(), QStringLiteral("saveACopy"));
        if (given.save) {
            confirmDialog(QStringLiteral("noApplicationForFile"));
            ASSERT_EQ(desktop->dialogs.size(), 1);
            EXPECT_EQ(desktop->dialogs.first().kind, test::FakeDesktopServices::DialogKind::Save);
            // The save dialog starts from the attachment's own name, not from its id.
            EXPECT_EQ(desktop->dialogs.first().suggestedNameOrFolder, QStringLiteral("readings.xyz"));
        } else {
            auto* close = screen->window()->findChild<QWidget*>(QStringLiteral("noApplicationForFileCancel"));
            ASSERT_NE(close, nullptr);
            QTest::mouseClick(close, Qt::LeftButton);
            settle();
            EXPECT_TRUE(desktop->dialogs.isEmpty());
        }
        EXPECT_FALSE(dialogShown(QStringLiteral("noApplicationForFile")));
        EXPECT_EQ(toastTitle(), given.toast);
        if (given.destination) {
            const QString local = given.destination->startsWith(QStringLiteral("file://")) ? given.destination->mid(7)
                                                                                           : *given.destination;
            QFile copy(local);
            // For the missing folder this expects no file: the folder is not created on the user's
            // behalf, and the toast reports the failure instead.
            EXPECT_EQ(copy.exists(), given.written);
            if (given.written) {
                ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
                EXPECT_EQ(copy.readAll(), QByteArray("content"));
            }
        }
    }
    // The stored file is untouched.
    EXPECT_TRUE(QFile::exists(onDiskPath(data)));
}

} // namespace
} // namespace tovrin
