/*
 * Drives the event form as a user would, with clicks, keys, window closing and assistive actions,
 * and checks the widgets, the toasts and what ends up in the database and storage folder. A shared
 * fixture builds the form over real event storage, with the outside world replaced by fakes, and
 * its open() must run before anything that reads the form. File copies pass through a hook of the
 * fixture that can park them at a gate or make them throw, which lets a test act between the start
 * and the end of a copy. Time in toasts and sheets moves with a fake scheduler, so actions are
 * followed by settle() before results are read. Table-driven tests build a fresh form per case
 * where cases could disturb one another, and otherwise clear the last toast first.
 */
#include "core/error/exceptions.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "features/image_picker/data/datasources/image_picker_datasource_impl.h"
#include "features/image_picker/data/repositories/image_picker_repository_impl.h"
#include "features/image_picker/data/validators/image_validator.h"
#include "features/image_picker/image_picker_cubit_stack.h"
#include "features/node_info/events_test_stack.h"
#include "features/node_info/presentation/state/event_form_cubit.h"
#include "features/node_info/presentation/widgets/assistive_actions.h"
#include "features/node_info/presentation/widgets/event_form_attachment_picker_service.h"
#include "features/node_info/presentation/widgets/event_form_attachment_section_widget.h"
#include "features/node_info/presentation/widgets/event_form_screen.h"
#include "features/node_info/presentation/widgets/event_form_tag_input_field_widget.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/fake_scheduler.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {
namespace {

// Lets the size cases be written as 150 and 50 units: together 209,715,200 bytes, a total the form
// still accepts, while one byte more is refused.
constexpr qint64 kEventFormMiB = 1048576;

// The event form over the real event storage of a test node, with a fake desktop, copies that can be
// held or made to fail, file sizes a test may set, and toasts and sheets in virtual time.
class EventFormScreenTest : public ::testing::Test {
public:
    // The toast controller, the sheet scheduler and the animation switch are static, so they are
    // set before a form exists. The node's events are loaded to the end here, so that a form opens
    // on a cubit that already has its list.
    EventFormScreenTest() {
        AppToast::setController(toasts);
        BottomSheetService::setScheduler(scheduler);
        AppPageTransitions::setAnimationsEnabled(false);
        test::await(events->loadData(stack.node));
    }
    // Teardown runs from the outside in: the window and the form go first, then the cubits the
    // form was given, then work still queued in the event loop. The static hooks are cleared last,
    // because everything before them may still show a toast or schedule a sheet.
    ~EventFormScreenTest() override {
        if (screen) {
            screen->window()->close();
        }
        // Many tests have already reset the screen, hence the null check above; resetting an empty
        // pointer does nothing.
        screen.reset();
        settle();
        events->close();
        picker->close();
        test::drainEventLoop();
        BottomSheetService::setScheduler(nullptr);
        AppToast::setController(nullptr);
    }

    // Without an event the form creates one, with an event it edits it, and isCut opens it
    // read-only. Reset the screen before opening again: the assignment below builds the new form
    // before it destroys the old one, so two would exist for a while.
    EventFormScreenComponent* open(std::optional<Event> event = std::nullopt, bool isCut = false) {
        // The id is copied out now because the event is moved into the dependencies below, and the
        // awaited attachment load at the end still needs it.
        const std::optional<QString> eventId = event ? std::optional<QString>(event->id()) : std::nullopt;
        EventFormScreenComponent::Dependencies dependencies{.userId = stack.owner,
                                                            .eventsCubit = events,
                                                            .imagePickerCubit = picker,
                                                            .isCut = isCut,
                                                            .event = std::move(event)};
        dependencies.storage = stack.storage;
        dependencies.ids = stack.ids;
        dependencies.desktop = desktop;
        dependencies.wallClock = stack.wall;
        // Stands between the form and the real copy. Source and id are taken by value so that they
        // survive the suspension, but the captured fixture pointer is read through the closure,
        // which must therefore still exist when a held copy resumes. That holds as long as the
        // form keeping the closure is not destroyed first.
        dependencies.copyToStorage = [this](QString source, QString id) -> QCoro::Task<QString> {
            ++copies;
            // Each held copy waits on a gate of its own. The list keeps a copy of the completer
            // that shares its completion, so completing the copy in releaseCopies() wakes this
            // coroutine.
            if (holdCopies) {
                Completer<void> gate;
                gates.append(gate);
                auto waiting = gate.future();
                co_await std::move(waiting);
            }
            // Looked at after the gate, so a test may decide while a copy is held whether it
            // fails. The thrown text plays the part of the system's error message.
            if (failCopies) {
                throw std::runtime_error(*failCopies);
            }
            auto copying = stack.storage->copyFileToPermanentStorage(source, id);
            co_return co_await std::move(copying);
        };
        // Sizes set by a test win over the disk, so a 50 MiB pick needs no 50 MiB file. Paths not
        // listed report their real size.
        dependencies.fileSize = [this](const QString& path) -> qint64 {
            return sizes.contains(path) ? sizes.value(path) : QFileInfo(path).size();
        };
        // The closure holds its own shared pointer to the cleaner instead of going through the
        // fixture, so it can release files for as long as the form keeps it.
        dependencies.releaseStoredFiles = [cleaner = cleaner](const QStringList& storedPaths) {
            cleaner->releaseUnreferenced(storedPaths);
        };
        screen = std::make_unique<EventFormScreen>(std::move(dependencies));
        // The spy is attached before the screen is shown, so no closed signal can be missed. Each
        // open() starts a new count.
        closed = std::make_unique<QSignalSpy>(screen.get(), &EventFormScreen::closed);
        screen->resize(420, 860);
        screen->show();
        settle();
        if (eventId) {
            // The form's own load may still be reading; this one is awaited and shows the same rows.
            test::await(screen->component()->formCubit()->loadExistingAttachments(events, *eventId));
            settle();
        }
        return screen->component();
    }

    void settle() { test::settleEventScreens(*scheduler); }

    // Dereferences the screen unchecked, so this and the helpers built on it are valid only
    // between open() and screen.reset().
    EventFormScreenComponent* form() const { return screen->component(); }
    QStringList tags() const { return form()->formCubit()->state().tags(); }
    // Empty when no toast is up. The titles compared in the tests are message keys such as
    // tagsCleared, not worded sentences. A toast may outlive the case that raised it, so a loop
    // expecting the same title repeatedly has to remove the old one first.
    QString toastTitle() const { return toasts->current() != nullptr ? toasts->current()->title() : QString(); }
    // Searches the whole window, since the dialog is not looked for inside the form. A hidden
    // button counts as missing, so a null result means that the question is not being asked.
    InkButton* dialogButton(const QString& name) const {
        auto* button = screen->window()->findChild<InkButton*>(name);
        return button != nullptr && button->isVisible() ? button : nullptr;
    }
    // A click where a person would make it: the widget scrolled into view first.
    void click(QWidget* widget) {
        // A failed assertion here leaves only this helper: the test is marked as failed and goes
        // on with its next line, so a null widget does not crash the click.
        ASSERT_NE(widget, nullptr);
        // Only widgets inside the scrolled content need scrolling. Dialog buttons lie outside it
        // and are clicked where they are.
        QScrollArea* area = screen ? form()->scrollArea() : nullptr;
        if (area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(widget)) {
            area->ensureWidgetVisible(widget);
            settle();
        }
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        settle();
    }
    // Lets go the copies waiting at this moment and no later ones. The list is emptied before the
    // first gate completes, because a resumed copy may lead the form to start the next file, which
    // adds a new gate. That one needs another call.
    void releaseCopies() {
        const QList<Completer<void>> waiting = std::exchange(gates, {});
        for (Completer<void> gate : waiting) {
            gate.complete();
        }
        settle();
    }
    // A file the user picks, outside the storage folder.
    QString pickable(const QString& name, const QByteArray& content = QByteArray("content")) {
        // The same name gives the same path, so a later case that reuses a name also reuses its
        // entry in the size table.
        const QString path = QDir(pickedFolder).filePath(name);
        test::writeTextFile(path, content);
        return path;
    }
    // Existing attachment rows of the edited event: files of the given sizes.
    Event eventWithFiles(const QList<std::optional<qint64>>& fileSizes, QStringList eventTags = {},
                         const QString& stem = QStringLiteral("ev")) {
        // The rows carry a size and a stored path, but no file is written at that path. Event and
        // row ids are derived from the stem, so a test storing several events must give each its
        // own stem.
        const Event event = stack.storedEvent(stem, test::NodeInfoStack::kNow, std::move(eventTags));
        for (int i = 0; i < fileSizes.size(); ++i) {
            const EventAttachmentModel model(test::paddedId(stem + QStringLiteral("file%1x").arg(i)), event.id(),
                                             EventAttachmentType::file, QStringLiteral("attachments/f%1.txt").arg(i),
                                             QStringLiteral("f%1.txt").arg(i), fileSizes.at(i),
                                             test::NodeInfoStack::kNow);
            // Written directly to the storage, past the events cubit, so the rows reach the form
            // through the attachment load in open().
            stack.parts.eventWriteOps->addAttachment(model);
        }
        return event;
    }
    // Members are built in this order and destroyed in reverse. The log capture comes first so
    // that it spans all the others; the scheduler must precede the toasts that use it, and each
    // stack must precede the cubits and the cleaner made from it.
    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<AppToastController> toasts =
        std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
    std::shared_ptr<test::FakeDesktopServices> desktop = std::make_shared<test::FakeDesktopServices>();
    test::EventsStack stack;
    // Works on the same database and storage as the form, so tests can look for freed files in the
    // storage folder itself.
    std::shared_ptr<StoredFileCleaner> cleaner = std::make_shared<StoredFileCleaner>(
        stack.database, stack.storage, stack.wall, std::make_shared<test::InlineIsolateRunner>());
    test::ImagePickerCubitStack pickerStack;
    std::shared_ptr<EventsCubit> events = stack.makeEventsCubit();
    std::shared_ptr<ImagePickerCubit> picker = pickerStack.makeCubit();
    QString pickedFolder = test::makeTestSubdir(QStringLiteral("picked"));
    // Keyed by the full path of the picked file; inserting a path again replaces its earlier size.
    QHash<QString, qint64> sizes;
    bool holdCopies = false;
    // What a failing copy throws; the copies succeed without it.
    std::optional<std::string> failCopies;
    int copies = 0;
    // One entry per copy parked so far, in the order in which the copies started; releaseCopies()
    // empties it.
    QList<Completer<void>> gates;
    std::unique_ptr<EventFormScreen> screen;
    // The signal's argument is itself a variant inside the spy's variant, hence the
    // value<QVariant>() in the tests. The inner one is invalid when the form is left without
    // saving and true after a save.
    std::unique_ptr<QSignalSpy> closed;
};

TEST_F(EventFormScreenTest, TagsAreTypedPastedPickedAndEditedAsChips) {
    // The two strings sit on either side of the tag limit of 50 characters.
    const QString fifty(50, QLatin1Char('q'));
    const QString fiftyOne(51, QLatin1Char('q'));
    QStringList nineteen;
    for (int i = 0; i < 19; ++i) {
        nineteen << QStringLiteral("t%1").arg(i);
    }
    // Twenty tags, t0 to t19, are the most an event takes, so cases starting from this list have
    // no slot left. Those starting from nineteen have one: pasting #p #q then adds p as the
    // twentieth and leaves q out.
    const QStringList twenty = nineteen + QStringList{QStringLiteral("t19")};
    struct Case {
        const char* label;
        QStringList start;
        std::function<void(EventFormScreenTest&)> act;
        QStringList expected;
        QString entry;
    };
    // Returns an action for the table. The text is captured by value because the action runs long
    // after this call has returned. Keys arrive one at a time, so a separator acts at the moment
    // it is typed.
    const auto type = [](const QString& text) {
        return [text](EventFormScreenTest& t) { QTest::keyClicks(t.form()->tagEntry(), text); };
    };
    // The fake clipboard is filled directly, so the field has to be told to look at it before its
    // paste button is clicked.
    const auto paste = [](const QString& clipboard) {
        return [clipboard](EventFormScreenTest& t) {
            t.desktop->clipboard = clipboard;
            t.form()->tagField()->checkClipboard();
            t.click(t.form()->tagField()->pasteButton());
        };
    };
    // A click on a chip opens an editor in its place, the whole text is replaced and Return
    // submits it. Whatever becomes of the text, editing must be over afterwards. An empty text
    // sends no keys, so Return submits an empty editor and the old tag stays; a text equal to
    // another tag leaves both tags as they were.
    const auto editChip = [](int index, const QString& text) {
        return [index, text](EventFormScreenTest& t) {
            EventFormTagInputFieldWidget* field = t.form()->tagField();
            t.click(field->chip(index));
            ASSERT_NE(field->editor(), nullptr);
            field->editor()->selectAll();
            QTest::keyClick(field->editor(), Qt::Key_Backspace);
            QTest::keyClicks(field->editor(), text);
            QTest::keyClick(field->editor(), Qt::Key_Return);
            t.settle();
            EXPECT_FALSE(field->editedIndex().has_value());
        };
    };
    // Each case names the tags expected and the text left in the entry. A blank, a dot or a #
    // separates tags, so typing a#b yields a and b and empties the entry. A comma is dropped and
    // separates nothing, so a,b becomes the unfinished text ab. A 51-character tag loses only the
    // blank that should have ended it and stays in the entry.
    const QList<Case> cases{
        {"a blank ends a tag", {}, type(QStringLiteral("abc ")), {QStringLiteral("abc")}, QString()},
        {"a dot ends a tag", {}, type(QStringLiteral("abc.")), {QStringLiteral("abc")}, QString()},
        {"# splits", {}, type(QStringLiteral("a#b")), {QStringLiteral("a"), QStringLiteral("b")}, QString()},
        {"a typed comma is dropped", {}, type(QStringLiteral("a,b")), {}, QStringLiteral("ab")},
        {"a pasted comma is dropped",
         {},
         [](EventFormScreenTest& t) { t.form()->tagEntry()->insert(QStringLiteral("a,b")); },
         {},
         QStringLiteral("ab")},
        {"Enter submits",
         {},
         [](EventFormScreenTest& t) {
             // A single leading mark ends nothing, so the text stays in the entry until Return
             // submits it; the mark is not part of the stored tag.
             QTest::keyClicks(t.form()->tagEntry(), QStringLiteral("#pump"));
             QTest::keyClick(t.form()->tagEntry(), Qt::Key_Return);
         },
         {QStringLiteral("pump")},
         QString()},
        {"a chip edited to #x#y",
         {QStringLiteral("a")},
         editChip(0, QStringLiteral("#x#y")),
         {QStringLiteral("xy")},
         QString()},
        {"a chip edited to another tag",
         {QStringLiteral("a"), QStringLiteral("b")},
         editChip(0, QStringLiteral("b")),
         {QStringLiteral("a"), QStringLiteral("b")},
         QString()},
        {"a chip edited to nothing", {QStringLiteral("a")}, editChip(0, QString()), {QStringLiteral("a")}, QString()},
        // Refused, and kept in the field to be shortened (the message is told below).
        {"51 characters are refused", {}, type(fiftyOne + QLatin1Char(' ')), {}, fiftyOne},
        {"50 characters are accepted", {}, type(fifty + QLatin1Char(' ')), {fifty}, QString()},
        {"the 21st typed", twenty, type(QStringLiteral("x ")), twenty, QString()},
        {"the 21st pasted", nineteen, paste(QStringLiteral("#p #q")), nineteen + QStringList{QStringLiteral("p")},
         QString()},
        {"the 21st a standard tag", twenty,
         [](EventFormScreenTest& t) {
             // With twenty tags the suggestion is still on offer, since click() fails on a null
             // chip, but choosing it adds nothing.
             auto* chip = t.screen->findChild<QWidget*>(QStringLiteral("eventFormStandardTag_done"));
             t.click(chip);
         },
         twenty, QString()},
        {"pasting separators and marks",
         {},
         paste(QStringLiteral("#a, #b  c")),
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
         QString()},
        {"pasting only commas and blanks", {}, paste(QStringLiteral(" , ,, ")), {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        open();
        for (const QString& tag : c.start) {
            // Starting tags go straight to the cubit, so that a case exercises only its own action
            // and not the entry field as well.
            form()->formCubit()->addTag(tag);
        }
        settle();
        c.act(*this);
        settle();
        EXPECT_EQ(tags(), c.expected);
        EXPECT_EQ(form()->tagEntry()->text(), c.entry);
        // The form is destroyed before the next case opens its own, so no tag or typed text
        // carries over.
        screen.reset();
        settle();
    }
}

TEST_F(EventFormScreenTest, CopyAllPutsTheMarkedTagsOnTheClipboardAndClearAllEmptiesThem) {
    open();
    // With no tags there is nothing to copy, so the button is not shown at all.
    EXPECT_FALSE(form()->tagField()->copyButton()->isVisible());
    form()->formCubit()->addTag(QStringLiteral("x"));
    form()->formCubit()->addTag(QStringLiteral("y"));
    settle();
    // The standard tags in use are no longer offered.
    form()->formCubit()->addTag(QStringLiteral("done"));
    settle();
    QStringList offered;
    for (QWidget* chip : form()->standardTagChips()) {
        offered << chip->objectName();
    }
    EXPECT_FALSE(offered.contains(QStringLiteral("eventFormStandardTag_done")));
    // Five suggestions remain once the chosen one has left the list.
    EXPECT_EQ(offered.size(), 5);
    // Taken off again so that the copied text below consists of x and y alone.
    form()->formCubit()->removeTag(QStringLiteral("done"));
    settle();

    click(form()->tagField()->copyButton());
    // Tags are copied in the order they were added, each with its mark and one blank between them,
    // which is a form the paste button can split again.
    EXPECT_EQ(desktop->clipboard, QStringLiteral("#x #y"));
    EXPECT_EQ(toastTitle(), QStringLiteral("copiedToClipboard"));
    // Copying has just put text on the clipboard, so pasting is now offered.
    EXPECT_TRUE(form()->tagField()->pasteButton()->isVisible());
    click(form()->tagField()->clearButton());
    EXPECT_TRUE(tags().isEmpty());
    EXPECT_EQ(toastTitle(), QStringLiteral("tagsCleared"));
    test::saveGrab(screen.get(), QStringLiteral("event_form_tags"));
}

TEST_F(EventFormScreenTest, WhatCountsAsAnUnsavedChange) {
    struct Case {
        const char* label;
        std::function<void(EventFormScreenTest&)> act;
        bool unsaved;
    };
    const QList<Case> cases{
        {"nothing", [](EventFormScreenTest&) {}, false},
        {"a tag removed and added back",
         [](EventFormScreenTest& t) {
             // The stored order is pump, done; removing pump and adding it back leaves done, pump.
             // The same tags in another order count as a change.
             t.form()->formCubit()->removeTag(QStringLiteral("pump"));
             t.form()->formCubit()->addTag(QStringLiteral("pump"));
         },
         true},
        {"an existing attachment removed",
         [](EventFormScreenTest& t) {
             // Removing a stored attachment acts on the storage at once instead of waiting for
             // Save, so leaving the form afterwards would lose nothing and must not raise the
             // question.
             const EventAttachment file = t.form()->formCubit()->state().existingFiles().first();
             test::await(t.form()->removeExistingAttachment(file));
         },
         false},
        {"blanks around the title",
         [](EventFormScreenTest& t) { t.form()->titleField()->setText(QStringLiteral("  Seal replaced ")); }, false},
        {"a new title", [](EventFormScreenTest& t) { QTest::keyClicks(t.form()->titleField(), QStringLiteral("!")); },
         true},
        {"a description",
         [](EventFormScreenTest& t) { QTest::keyClicks(t.form()->descriptionField(), QStringLiteral(" more")); }, true},
    };
    // The cases share this one event. Only the attachment removal changes it lastingly, so cases
    // after it open without the file, and a second case calling first() on the existing files
    // would find the list empty.
    const Event event = eventWithFiles({10}, {QStringLiteral("pump"), QStringLiteral("done")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        open(event);
        c.act(*this);
        settle();
        EXPECT_EQ(form()->hasUnsavedChanges(), c.unsaved);
        // Destroying the screen asks no question, even when the case left unsaved changes behind.
        screen.reset();
        settle();
    }
    // The removal took effect at once, though nothing was saved.
    EXPECT_TRUE(test::await(events->loadAttachments(event.id())).isEmpty());
    // A cut node is read-only: nothing counts and nothing is saved.
    open(event, true);
    QTest::keyClicks(form()->titleField(), QStringLiteral("!"));
    EXPECT_FALSE(form()->hasUnsavedChanges());
    EXPECT_FALSE(form()->saveButton()->isEnabled());
}

TEST_F(EventFormScreenTest, LeavingWithChangesAsksAndOnlyTheConfirmingButtonLeaves) {
    open();
    // An untouched form leaves at once, without a dialog.
    click(form()->backButton());
    EXPECT_EQ(closed->count(), 1);
    EXPECT_FALSE(closed->takeFirst().at(0).value<QVariant>().isValid());

    // Reset before the second open() so that the new spy and the dialog lookup concern one form
    // only.
    screen.reset();
    open();
    QTest::keyClicks(form()->titleField(), QStringLiteral("Seal"));
    click(form()->cancelButton());
    ASSERT_NE(dialogButton(QStringLiteral("discardChangesConfirm")), nullptr);
    EXPECT_EQ(dialogButton(QStringLiteral("discardChangesConfirm"))->label(), QStringLiteral("yesDiscard"));
    ASSERT_NE(dialogButton(QStringLiteral("discardChangesCancel")), nullptr);
    EXPECT_EQ(dialogButton(QStringLiteral("discardChangesCancel"))->label(), QStringLiteral("keepEditing"));
    test::saveGrab(screen->window(), QStringLiteral("event_form_discard_dialog"));
    click(dialogButton(QStringLiteral("discardChangesCancel")));
    EXPECT_EQ(closed->count(), 0);
    EXPECT_EQ(form()->titleField()->text(), QStringLiteral("Seal"));
    // The system back goes the same way.
    EXPECT_TRUE(screen->handleBack());
    settle();
    click(dialogButton(QStringLiteral("discardChangesConfirm")));
    ASSERT_EQ(closed->count(), 1);
    EXPECT_FALSE(closed->takeFirst().at(0).value<QVariant>().isValid());
    // Discarding must not have created an event on the way out.
    EXPECT_TRUE(events->state().events().isEmpty());
}

// Closing the window asks what leaving asks: at once without changes; with changes only the confirming
// button lets the window close, and the form stays as it was when the user keeps editing. While the
// question of a Back is up, a close is simply refused.
TEST_F(EventFormScreenTest, ClosingTheWindowAsksTheDiscardQuestionFirst) {
    open();
    // Without changes the answer comes without a dialog. If one were raised here, nobody would
    // answer it and the await could not finish.
    EXPECT_TRUE(test::await(screen->mayCloseWindow()));
    EXPECT_EQ(dialogButton(QStringLiteral("discardChangesConfirm")), nullptr);

    QTest::keyClicks(form()->titleField(), QStringLiteral("Seal"));
    // The task is kept rather than awaited: it starts running on creation and then waits for the
    // user, whose click comes from this same code below. Awaiting it here would block that click.
    QCoro::Task<bool> keeping = screen->mayCloseWindow();
    settle();
    ASSERT_NE(dialogButton(QStringLiteral("discardChangesCancel")), nullptr);
    EXPECT_EQ(dialogButton(QStringLiteral("discardChangesCancel"))->label(), QStringLiteral("keepEditing"));
    click(dialogButton(QStringLiteral("discardChangesCancel")));
    // Keeping the form answers the window with false, and the task can be awaited now because the
    // question has been answered.
    EXPECT_FALSE(test::await(std::move(keeping)));
    EXPECT_EQ(closed->count(), 0);
    EXPECT_EQ(form()->titleField()->text(), QStringLiteral("Seal"));

    // This time the question belongs to the form's own Cancel button. The close request that
    // follows must answer false straight away, without waiting for that dialog or raising a second
    // one.
    click(form()->cancelButton());
    ASSERT_NE(dialogButton(QStringLiteral("discardChangesConfirm")), nullptr);
    EXPECT_FALSE(test::await(screen->mayCloseWindow()));
    // Answers the pending question, so that the next close request is free to ask its own.
    click(dialogButton(QStringLiteral("discardChangesCancel")));

    QCoro::Task<bool> discarding = screen->mayCloseWindow();
    settle();
    click(dialogButton(QStringLiteral("discardChangesConfirm")));
    EXPECT_TRUE(test::await(std::move(discarding)));
    // The window's close takes the form with it; it asks no Back of its own.
    EXPECT_EQ(closed->count(), 0);
    EXPECT_TRUE(events->state().events().isEmpty());
}

TEST_F(EventFormScreenTest, TheTitleIsCheckedAndSavedTrimmed) {
    open();
    // Three blanks are an empty title once trimmed. The error is shown while typing, before Save
    // is pressed.
    QTest::keyClicks(form()->titleField(), QStringLiteral("   "));
    EXPECT_EQ(form()->titleError()->text(), QStringLiteral("fieldCannotBeEmpty"));
    click(form()->saveButton());
    EXPECT_EQ(closed->count(), 0);
    EXPECT_TRUE(events->state().events().isEmpty());
    // A longer title is kept and told, and saving waits until it is shortened.
    const QString tooLong(201, QLatin1Char('t'));
    // One character over the limit of 200. The field must not cut the text, or the user would lose
    // its end without being told.
    form()->titleField()->setText(tooLong);
    EXPECT_EQ(form()->titleField()->text(), tooLong);
    EXPECT_EQ(form()->titleError()->text(), QStringLiteral("mustBeNoMoreThanNCharacters(count: 200)"));
    // The visible error is also the field's accessible description, so a screen reader announces
    // it with the field.
    EXPECT_EQ(form()->titleField()->accessibleDescription(), form()->titleError()->text());
    click(form()->saveButton());
    EXPECT_EQ(closed->count(), 0);

    // The sentence has 24 characters, blanks included, and the counter counts what is in the
    // field.
    QTest::keyClicks(form()->descriptionField(), QStringLiteral("Leaking at the drive end"));
    EXPECT_EQ(form()->descriptionCounter()->text(), QStringLiteral("24/400"));
    // The description follows the same rule as the title: 450 characters stay in the field, the
    // counter passes its limit and Save is held back.
    form()->descriptionField()->setPlainText(QString(450, QLatin1Char('d')));
    EXPECT_EQ(form()->descriptionField()->toPlainText().size(), 450);
    EXPECT_EQ(form()->descriptionCounter()->text(), QStringLiteral("450/400"));
    EXPECT_EQ(form()->descriptionError()->text(), QStringLiteral("mustBeNoMoreThanNCharacters(count: 400)"));
    click(form()->saveButton());
    EXPECT_EQ(closed->count(), 0);
    // Both texts now fit and carry blanks at the ends, so the saved event shows whether trimming
    // takes place on save.
    form()->descriptionField()->setPlainText(QStringLiteral("  Leaking at the drive end "));
    form()->titleField()->setText(QStringLiteral("  Seal replaced  "));
    form()->formCubit()->addTag(QStringLiteral("pump"));
    click(form()->saveButton());
    ASSERT_EQ(closed->count(), 1);
    // The true result tells whoever opened the form that an event was saved.
    EXPECT_EQ(closed->takeFirst().at(0).value<QVariant>(), QVariant(true));
    EXPECT_EQ(toastTitle(), QStringLiteral("eventAddedSuccessfully"));
    ASSERT_EQ(events->state().events().size(), 1);
    const Event saved = events->state().events().first();
    EXPECT_EQ(saved.title(), QStringLiteral("Seal replaced"));
    EXPECT_EQ(saved.description(), QStringLiteral("Leaking at the drive end"));
    EXPECT_EQ(saved.tags(), QStringList{QStringLiteral("pump")});
}

TEST_F(EventFormScreenTest, AFailedSaveKeepsTheFormAndItsInput) {
    // Makes the storage refuse to create the event, so the save fails after the form's own checks
    // have passed.
    stack.scripted->createFailing = QStringLiteral("database or disk is full");
    open();
    QTest::keyClicks(form()->titleField(), QStringLiteral("Seal"));
    click(form()->saveButton());
    EXPECT_EQ(closed->count(), 0);
    EXPECT_EQ(toastTitle(), QStringLiteral("failedToSaveEvent"));
    // The saving flag has to be cleared on failure too; while it is set a further press of Save is
    // ignored, and the user could not try again.
    EXPECT_FALSE(form()->formCubit()->state().isSaving());
    EXPECT_EQ(form()->titleField()->text(), QStringLiteral("Seal"));
}

TEST_F(EventFormScreenTest, PickedFilesKeepTheFreeSlotsAndTheSizeLimit) {
    // An empty toast means that no title is checked for the case, not that no toast may appear.
    struct Case {
        const char* label;
        QList<std::optional<qint64>> existing;
        int chosen;
        qint64 chosenSize;
        int pendingAfter;
        QString toast;
    };
    // Of 15 slots, 13 present leave 2, so four chosen files give two entries. 150 and 50 MiB meet
    // the limit exactly and pass, but one more byte keeps the file out. The parentheses matter:
    // (13, 1) makes thirteen rows of size 1, whereas braces would make two rows of sizes 13 and 1.
    const QList<Case> cases{
        {"13 present, 4 chosen", QList<std::optional<qint64>>(13, 1), 4, 1, 2, QString()},
        {"exactly 200 MiB in all", {150 * kEventFormMiB}, 1, 50 * kEventFormMiB, 1, QString()},
        {"one byte more",
         {150 * kEventFormMiB},
         1,
         50 * kEventFormMiB + 1,
         0,
         QStringLiteral("totalSizeLimitExceeded")},
        {"15 present", QList<std::optional<qint64>>(15, 1), 1, 1, 0, QStringLiteral("attachmentLimitReached")},
    };
    // Numbers the stems, so every case stores an event and rows with ids of their own.
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Event event = eventWithFiles(c.existing, {}, QStringLiteral("ev%1").arg(++made));
        QStringList files;
        for (int i = 0; i < c.chosen; ++i) {
            files << pickable(QStringLiteral("chosen%1.bin").arg(i));
            // The file on disk stays tiny; only the size reported to the form changes. The names
            // repeat from case to case, so this also overwrites the size set by the case before.
            sizes.insert(files.last(), c.chosenSize);
        }
        // The fake records the dialogs it was asked for; clearing them makes the count below
        // belong to this case.
        desktop->dialogs.clear();
        desktop->answerNext(files);
        open(event);
        // With 15 attachments both sections drop their add tile, and picking is refused before a
        // dialog opens.
        const bool full = c.existing.size() >= EventFormCubit::kMaxAttachments;
        EXPECT_EQ(form()->fileSection()->addTile() == nullptr, full);
        EXPECT_EQ(form()->photoSection()->addTile() == nullptr, full);
        test::await(form()->pickFile());
        settle();
        EXPECT_EQ(form()->formCubit()->state().pendingFiles().size(), c.pendingAfter);
        EXPECT_EQ(desktop->dialogs.size(), full ? 0 : 1);
        if (!c.toast.isEmpty()) {
            EXPECT_EQ(toastTitle(), c.toast);
        }
        if (full) {
            // No file dialog opened in this case, so its prepared answer is dropped instead of
            // being left for a later request.
            desktop->dialogAnswers.clear();
            // Photos share the limit with files. The call returns with the limit toast and no
            // sheet, so it can be awaited directly.
            test::await(form()->pickPhoto());
            EXPECT_EQ(form()->pickerService()->photoSheet(), nullptr);
            EXPECT_EQ(toastTitle(), QStringLiteral("attachmentLimitReached"));
            EXPECT_EQ(form()->limitsIndicator()->countLabel()->text(), QStringLiteral("15/15"));
            // The property is looked up by name at run time. A property that was never set reads
            // as false, so renaming it in the widget shows up here as a failed check and not as a
            // build error.
            EXPECT_TRUE(form()->limitsIndicator()->countLabel()->property("limitReached").toBool());
        }
        screen.reset();
        settle();
    }
}

TEST_F(EventFormScreenTest, AFileKeepsItsNameAndIsStoredUnderANewIdWithItsExtension) {
    // The content is 15 bytes long, which is the size expected in the saved row below.
    const QString report = pickable(QStringLiteral("report-final.pdf"), QByteArray("%PDF-1.4 report"));
    desktop->answerNext(QStringList{QStringLiteral("file://") + report});
    open();
    QTest::keyClicks(form()->titleField(), QStringLiteral("Seal"));
    click(form()->fileSection()->addTile());
    ASSERT_EQ(form()->formCubit()->state().pendingFiles().size(), 1);
    const PendingAttachment pending = form()->formCubit()->state().pendingFiles().first();
    EXPECT_FALSE(pending.isLoading());
    EXPECT_EQ(pending.name(), QStringLiteral("report-final.pdf"));
    ASSERT_EQ(form()->fileSection()->thumbnails().size(), 1);
    ASSERT_NE(form()->fileSection()->thumbnails().first()->nameLabel(), nullptr);
    // The thumbnail shows the first six characters and an ellipsis; the attachment itself keeps
    // the full name.
    EXPECT_EQ(form()->fileSection()->thumbnails().first()->nameLabel()->text(), QStringLiteral("report…"));
    EXPECT_EQ(form()->fileSection()->accessibleName(), QStringLiteral("attachFiles, 1 attached"));
    EXPECT_EQ(form()->fileSection()->subtitle()->text(), QStringLiteral("uploadFilesUpTo"));
    EXPECT_EQ(form()->photoSection()->accessibleName(), QStringLiteral("uploadPhotos"));
    // Attachments not yet saved already count towards the limit.
    EXPECT_EQ(form()->limitsIndicator()->countLabel()->text(), QStringLiteral("1/15"));
    // Fifteen bytes round to 0.0 in the megabytes shown.
    EXPECT_EQ(form()->limitsIndicator()->sizeLabel()->text(), QStringLiteral("0.0/200 MB"));
    test::saveGrab(screen.get(), QStringLiteral("event_form_with_file"));

    // Opening it goes through the storage folder's guard.
    click(form()->fileSection()->thumbnails().first()->tile());
    ASSERT_EQ(desktop->opened.size(), 1);
    // What is opened is the copy in the storage folder, not the file the user picked elsewhere.
    EXPECT_TRUE(desktop->opened.first().startsWith(stack.storageFolder));

    click(form()->saveButton());
    ASSERT_EQ(closed->count(), 1);
    const QString eventId = events->state().events().first().id();
    const QList<EventAttachment> rows = test::await(events->loadAttachments(eventId));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().fileName(), QStringLiteral("report-final.pdf"));
    EXPECT_EQ(rows.first().type(), EventAttachmentType::file);
    EXPECT_EQ(rows.first().fileSize(), std::optional<qint64>(15));
    // The stored name is a new 26-character id plus the picked file's extension, so two picks with
    // the same name cannot overwrite each other. The user's name survives only in the row's
    // fileName.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^attachments/[0-9a-z]{26}\\.pdf$"))
                    .match(rows.first().storedPath())
                    .hasMatch())
        << rows.first().storedPath().toStdString();
    // The row holds a path relative to the storage folder, so the folder has to be put in front to
    // find the file.
    EXPECT_TRUE(QFileInfo::exists(stack.storageFolder + QLatin1Char('/') + rows.first().storedPath()));
}

TEST_F(EventFormScreenTest, AFileRemovedWhileCopyingStaysRemovedAndAFailedCopyIsToldOnce) {
    holdCopies = true;
    desktop->answerNext(QStringList{pickable(QStringLiteral("a.txt")), pickable(QStringLiteral("b.txt"))});
    open();
    // The pick cannot be awaited here, because it ends only after both held copies are released
    // further down. It runs on its own while the test acts.
    detach(form()->pickFile(), QStringLiteral("test.pickFile"));
    settle();
    // Two files were chosen but only one entry exists: files are copied one after another, and the
    // second gets its entry when the first copy has ended.
    ASSERT_EQ(form()->formCubit()->state().pendingFiles().size(), 1);
    EXPECT_TRUE(form()->formCubit()->state().pendingFiles().first().isLoading());
    ASSERT_EQ(form()->fileSection()->thumbnails().size(), 1);
    // The badge removes also while copying.
    click(form()->fileSection()->thumbnails().first()->removeBadge());
    EXPECT_TRUE(form()->formCubit()->state().pendingFiles().isEmpty());
    releaseCopies();
    // The first copy ended after its entry was removed; the second is still copying.
    ASSERT_EQ(form()->formCubit()->state().pendingFiles().size(), 1);
    EXPECT_EQ(form()->formCubit()->state().pendingFiles().first().name(), QStringLiteral("b.txt"));
    // The second file reached its own gate during the first release, so it takes another one to
    // finish it.
    releaseCopies();
    ASSERT_EQ(form()->formCubit()->state().pendingFiles().size(), 1);
    EXPECT_FALSE(form()->formCubit()->state().pendingFiles().first().isLoading());

    holdCopies = false;
    // Both new files fail. Their entries go, b.txt stays as the single entry, and one toast
    // reports the two failures together.
    failCopies = "the copy broke off";
    desktop->answerNext(QStringList{pickable(QStringLiteral("c.txt")), pickable(QStringLiteral("d.txt"))});
    test::await(form()->pickFile());
    settle();
    EXPECT_EQ(form()->formCubit()->state().pendingFiles().size(), 1);
    EXPECT_EQ(toastTitle(), QStringLiteral("failedToAttachFiles"));
    EXPECT_EQ(toasts->current()->message(), QStringLiteral("failedToAttachFilesText(count: 2)"));
}

// A file whose copy fails for a cause the system names says that cause, as the photo pickers do; only an
// unnamed failure falls back to the count.
TEST_F(EventFormScreenTest, AFileCopyThatFailsSaysWhy) {
    struct Case {
        const char* label;
        // No value means that the copy is not told to throw; it then fails by itself on the
        // missing file.
        std::optional<std::string> thrown;
        // Such a case holds the copy at its gate, leaving time to delete the file after it was
        // chosen.
        bool vanishes;
        QString message;
    };
    const QList<Case> cases{
        {"full disk", "cannot copy a to b: No space left on device", false,
         QStringLiteral("The disk is full. Free some space and try again.")},
        {"read-only folder", "cannot copy a to b: Read-only file system", false,
         QStringLiteral("The folder is on a read-only disk; nothing can be saved there.")},
        {"vanished pick", std::nullopt, true,
         QStringLiteral("The file is no longer there; it may have been moved or deleted.")},
        {"unnamed cause", "the copy broke off", false, QStringLiteral("failedToAttachFilesText(count: 1)")},
    };
    // One form serves all cases. This works because every case must end without a pending entry,
    // so nothing adds up.
    open();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases raise the same title, so a toast left from the case before would let the next
        // one pass without raising its own.
        toasts->removeImmediately();
        failCopies = c.thrown;
        holdCopies = c.vanishes;
        const QString file = pickable(QStringLiteral("chosen%1.txt").arg(++index));
        desktop->answerNext(QStringList{file});
        // Kept unawaited so that the file can vanish in between. In the other cases settle() lets
        // the copy fail, and the later await collects the finished pick.
        auto picking = form()->pickFile();
        settle();
        if (c.vanishes) {
            // Gone between the dialog and its copy.
            ASSERT_TRUE(QFile::remove(file));
            releaseCopies();
        }
        test::await(std::move(picking));
        settle();

        EXPECT_TRUE(form()->formCubit()->state().pendingFiles().isEmpty());
        EXPECT_EQ(toastTitle(), QStringLiteral("failedToAttachFiles"));
        ASSERT_NE(toasts->current(), nullptr);
        EXPECT_EQ(toasts->current()->message(), c.message);
    }
    // A copy that breaks off must leave nothing in the folder, not even part of a file.
    EXPECT_TRUE(QDir(stack.storageFolder + QStringLiteral("/attachments")).entryList(QDir::Files).isEmpty());
    // A failure on the local disk must not be reported in the log as a lost connection.
    EXPECT_TRUE(logs.withMessage(QStringLiteral("No internet connection")).isEmpty());
}

TEST_F(EventFormScreenTest, PhotosArePickedThroughTheSheetAndStoredUnderTheirCopiesNames) {
    const QString shot = pickable(QStringLiteral("shot.jpg"));
    const QString stored = stack.storageFolder + QStringLiteral("/images/01hcopy00000000000000shot.jpg");
    // The copy has to exist on disk, because the form reads its size; the text is 10 bytes long,
    // as checked below.
    test::writeTextFile(stored, QByteArray("jpeg bytes"));
    pickerStack.images->pickAnswers.append(Right(QStringList{shot}));
    // The fake hands out this ready-made path as the result of storing the photo, whatever file it
    // is asked to store.
    pickerStack.images->copyOf = [stored](const QString&) { return stored; };
    open();
    // Returns when the sheet is up, not when a photo has been chosen. The choice is made further
    // down by calling the picker cubit directly.
    test::await(form()->pickPhoto());
    settle();
    ASSERT_NE(form()->pickerService()->photoSheet(), nullptr);
    auto* gallery = form()->pickerService()->photoSheet()->findChild<InkButton*>();
    ASSERT_NE(gallery, nullptr);
    test::await(picker->pickImage(true));
    settle();
    ASSERT_EQ(form()->formCubit()->state().pendingPhotos().size(), 1);
    const PendingAttachment photo = form()->formCubit()->state().pendingPhotos().first();
    EXPECT_FALSE(photo.isLoading());
    // Photos take the name of their stored copy, unlike files, which keep the name the user gave
    // them.
    EXPECT_EQ(photo.name(), QStringLiteral("01hcopy00000000000000shot.jpg"));
    // The fake answers with a full path; the entry keeps it relative to the storage folder, as
    // rows do.
    EXPECT_EQ(photo.path(), QStringLiteral("images/01hcopy00000000000000shot.jpg"));
    EXPECT_EQ(photo.size(), 10);

    // A batch whose saving fails goes, with one message.
    pickerStack.images->saveFailing = QStringLiteral("No space left on device");
    pickerStack.images->pickAnswers.append(Right(QStringList{shot}));
    test::await(form()->pickPhoto());
    settle();
    test::await(picker->pickImage(false));
    settle();
    EXPECT_EQ(form()->formCubit()->state().pendingPhotos().size(), 1);
    EXPECT_EQ(toastTitle(), QStringLiteral("failedToStorePhotos"));
}

// Picks answer from the fake's queue; saves and deletes are the image picker's own, over the test's
// storage folder.
class PicksFromQueueSavesForReal final : public ImagePickerRepository {
public:
    PicksFromQueueSavesForReal(std::shared_ptr<test::FakeImagePickerRepository> picks,
                               std::shared_ptr<ImagePickerRepository> files)
        : m_picks(std::move(picks)), m_files(std::move(files)) {}

    QCoro::Task<FailureOr<QStringList>> pickImages(PictureSource source) override {
        return m_picks->pickImages(source);
    }
    // Storing runs through the real repository, so the error texts checked later are produced by
    // its own handling of a failed copy.
    QCoro::Task<FailureOr<QStringList>> saveImages(QStringList files) override {
        return m_files->saveImages(std::move(files));
    }
    QCoro::Task<FailureOr<Unit>> deleteImages(QStringList files) override {
        return m_files->deleteImages(std::move(files));
    }

private:
    // This is the fake the tests fill through pickerStack, so answers queued there arrive here.
    std::shared_ptr<test::FakeImagePickerRepository> m_picks;
    std::shared_ptr<ImagePickerRepository> m_files;
};

// A photo batch that cannot be stored says why, with the cause the image picker names and the nameplate's
// photo sheet shows (the picker's error state): a full disk, a read-only folder, a photo gone before its
// copy. No copy of the batch stays.
TEST_F(EventFormScreenTest, APhotoBatchThatCannotBeStoredSaysWhy) {
    struct Case {
        const char* label;
        // Thrown by the second copy; empty: the second photo is gone when its copy starts.
        QString cause;
        QString message;
    };
    const QList<Case> cases{
        {"full disk", QStringLiteral("No space left on device"),
         QStringLiteral("The disk is full. Free some space and try again.")},
        {"read-only folder", QStringLiteral("Read-only file system"),
         QStringLiteral("The folder is on a read-only disk; nothing can be saved there.")},
        {"vanished pick", QString(), QStringLiteral("The file is no longer there; it may have been moved or deleted.")},
    };
    // The copy function below holds references to these two locals, so they must outlive every
    // copy. Each pick is awaited inside the loop for that reason as well.
    int copied = 0;
    QString cause;
    const ImagePickerDatasourceImpl::CopyFile copy = [&copied, &cause](const QString& source, const QString& target) {
        // The first photo is copied properly and only the second fails, so the batch always has
        // one finished copy that must be taken back. Without a cause the source is deleted, and
        // the real copy that follows then fails on the missing file.
        if (++copied == 2) {
            if (!cause.isEmpty()) {
                // The cause stands at the end of a longer message, so the named reason has to be
                // found inside the text and not by comparing the whole of it.
                throw TovrinException(QStringLiteral("cannot write %1: %2").arg(target, cause));
            }
            QFile::remove(source);
        }
        ImagePickerDatasourceImpl::copyIntoPlace(source, target);
    };
    const std::shared_ptr<ImagePickerRepository> files = createImagePickerRepository(
        std::make_shared<ImagePickerDatasourceImpl>(stack.ids, nullptr, stack.storage, cleaner, copy),
        std::make_shared<ImageValidator>());
    const auto repository = std::make_shared<PicksFromQueueSavesForReal>(pickerStack.images, files);
    // The fixture's picker is closed before it is replaced, since the destructor closes only the
    // one held at the end. The swap must come before open(), which hands the picker to the form.
    picker->close();
    picker = std::make_shared<ImagePickerCubit>(
        std::make_shared<DeleteImages>(repository), std::make_shared<PickImages>(repository),
        std::make_shared<SaveImages>(repository), std::make_shared<OpenAppSettings>(pickerStack.permissions),
        std::make_shared<RequestPermission>(pickerStack.permissions));
    open();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        toasts->removeImmediately();
        // Counts per batch, so that the second copy is the failing one in every case.
        copied = 0;
        cause = c.cause;
        ++index;
        pickerStack.images->pickAnswers.append(Right(QStringList{pickable(QStringLiteral("first%1.jpg").arg(index)),
                                                                 pickable(QStringLiteral("second%1.jpg").arg(index))}));
        test::await(form()->pickPhoto());
        settle();
        test::await(picker->pickImage(true));
        settle();

        // Proves that the failure came from the second copy, after the first had succeeded.
        EXPECT_EQ(copied, 2);
        EXPECT_TRUE(form()->formCubit()->state().pendingPhotos().isEmpty());
        // The picker's state and the form's toast must give the same reason, so both are compared
        // with one text.
        ASSERT_NE(picker->state().as<ImagePickerError>(), nullptr);
        EXPECT_EQ(picker->state().as<ImagePickerError>()->message, c.message);
        EXPECT_EQ(toastTitle(), QStringLiteral("failedToStorePhotos"));
        ASSERT_NE(toasts->current(), nullptr);
        EXPECT_EQ(toasts->current()->message(), c.message);
        // The finished copy of the first photo is gone too: a batch is stored whole or not at all.
        EXPECT_TRUE(QDir(stack.storageFolder + QStringLiteral("/images")).entryList(QDir::Files).isEmpty());
    }
    EXPECT_TRUE(logs.withMessage(QStringLiteral("No internet connection")).isEmpty());
}

// What the form picked and then drops goes from the storage folder: a copy whose entry is removed, the
// copies of a form left without saving, and a copy that ends after the form was left.
TEST_F(EventFormScreenTest, CopiesTheFormDropsAreFreed) {
    const QString shot = pickable(QStringLiteral("shot.jpg"));
    const QString photoCopy = stack.storageFolder + QStringLiteral("/images/01hcopy00000000000000shot.jpg");
    test::writeTextFile(photoCopy, QByteArray("jpeg bytes"));
    pickerStack.images->pickAnswers.append(Right(QStringList{shot}));
    pickerStack.images->copyOf = [photoCopy](const QString&) { return photoCopy; };
    desktop->answerNext(QStringList{pickable(QStringLiteral("kept.txt")), pickable(QStringLiteral("dropped.txt"))});
    open();
    test::await(form()->pickPhoto());
    settle();
    test::await(picker->pickImage(true));
    settle();
    test::await(form()->pickFile());
    settle();
    ASSERT_EQ(form()->formCubit()->state().pendingPhotos().size(), 1);
    const QList<PendingAttachment> files = form()->formCubit()->state().pendingFiles();
    ASSERT_EQ(files.size(), 2);
    // Built from the entry's relative path while the entry still exists; the form no longer offers
    // the path once the file is dropped.
    const QString keptCopy = stack.storageFolder + QLatin1Char('/') + files.at(0).path();
    const QString droppedCopy = stack.storageFolder + QLatin1Char('/') + files.at(1).path();
    EXPECT_TRUE(QFileInfo::exists(keptCopy));
    EXPECT_TRUE(QFileInfo::exists(droppedCopy));

    ASSERT_EQ(form()->fileSection()->thumbnails().size(), 2);
    click(form()->fileSection()->thumbnails().at(1)->removeBadge());
    // Removing the entry frees its copy immediately, without waiting for the form to be saved or
    // left.
    EXPECT_FALSE(QFileInfo::exists(droppedCopy));
    EXPECT_TRUE(QFileInfo::exists(keptCopy));

    // Holds a third file in the middle of its copy, so that it finishes only after the form has
    // been left.
    holdCopies = true;
    desktop->answerNext(QStringList{pickable(QStringLiteral("late.txt"))});
    detach(form()->pickFile(), QStringLiteral("test.pickFile"));
    settle();
    // Pending attachments are unsaved changes, so going back raises the question.
    click(form()->backButton());
    click(dialogButton(QStringLiteral("discardChangesConfirm")));
    ASSERT_EQ(closed->count(), 1);
    // Leaving frees the finished copies, the photo's as well as the file's.
    EXPECT_FALSE(QFileInfo::exists(photoCopy));
    EXPECT_FALSE(QFileInfo::exists(keptCopy));
    // The late copy is written only now, after the form has closed, so the form must still delete
    // it on arrival. The screen object is deliberately not reset before this point, because the
    // copy hook lives in it.
    releaseCopies();
    EXPECT_TRUE(QDir(stack.storageFolder + QStringLiteral("/attachments")).entryList(QDir::Files).isEmpty());
    // Only copies are freed; the file the user picked stays where it was.
    EXPECT_TRUE(QFileInfo::exists(shot));
}

TEST_F(EventFormScreenTest, SavingWhileAPhotoStillCopiesLinksTheFinishedOnesAndSaysSomeFailed) {
    desktop->answerNext(QStringList{pickable(QStringLiteral("log.txt"))});
    open();
    QTest::keyClicks(form()->titleField(), QStringLiteral("Seal"));
    test::await(form()->pickFile());
    // Adds an entry that is marked as still copying, with no copy behind it, so it stays
    // unfinished for the whole test.
    form()->formCubit()->addPendingPhotos({PendingAttachment::create(*stack.wall, pickable(QStringLiteral("big.jpg")),
                                                                     QStringLiteral("big.jpg"), 7, true)});
    settle();
    test::saveGrab(screen.get(), QStringLiteral("event_form_copying"));
    // Save does not wait for unfinished copies: the finished file is linked and the photo is left
    // out.
    click(form()->saveButton());
    ASSERT_EQ(closed->count(), 1);
    EXPECT_EQ(closed->takeFirst().at(0).value<QVariant>(), QVariant(true));
    ASSERT_EQ(events->state().events().size(), 1);
    const QList<EventAttachment> rows = test::await(events->loadAttachments(events->state().events().first().id()));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().fileName(), QStringLiteral("log.txt"));
    // This message takes the place of the success toast, though the form still closes with a true
    // result because the event itself was saved.
    EXPECT_EQ(toastTitle(), QStringLiteral("someAttachmentsFailedToUpload"));
}

TEST_F(EventFormScreenTest, PressingSaveTwiceSavesOnce) {
    open();
    QTest::keyClicks(form()->titleField(), QStringLiteral("Seal"));
    // The list reload after the save waits, so the second press comes while the first save runs.
    stack.scripted->holdLoads = true;
    click(form()->saveButton());
    EXPECT_TRUE(form()->formCubit()->state().isSaving());
    click(form()->saveButton());
    // Switched off before the release, so that loads started from now on run through; the ones
    // already held are let go one by one, with time for the form to react in between.
    stack.scripted->holdLoads = false;
    for (int i = 0; i < 3; ++i) {
        stack.scripted->releaseOldestLoad();
        settle();
    }
    EXPECT_EQ(closed->count(), 1);
    // Reads the list from the storage again, so a second event would be seen even if the cubit's
    // own list had missed it.
    test::await(events->refreshData());
    EXPECT_EQ(events->state().events().size(), 1);
}

// Save pressed by assistive technology keeps a tag still being typed, as a click does (a click only
// keeps it because the focus leaves the field first); Save from the keyboard too.
TEST_F(EventFormScreenTest, SavePressedAnyWayTakesTheTagStillBeingTyped) {
    struct Way {
        const char* label;
        std::function<void(EventFormScreenTest&)> press;
    };
    const std::vector<Way> ways = {
        {"click", [](EventFormScreenTest& t) { t.click(t.form()->saveButton()); }},
        {"press action",
         [](EventFormScreenTest& t) {
             // Triggers the button through the accessibility interface. No mouse is involved and
             // the focus stays in the tag entry, so Save itself has to take over the unfinished
             // text.
             EXPECT_TRUE(test::runAssistiveAction(t.form()->saveButton(), QAccessibleActionInterface::pressAction()));
             t.settle();
         }},
    };
    // Events from earlier rounds stay in the storage, so the expected number grows by one each
    // time round.
    qsizetype saved = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.label);
        open();
        // Qt gives a widget the keyboard focus only in the active window; without this the focus
        // check below would fail.
        QApplication::setActiveWindow(screen.get());
        QTest::keyClicks(form()->titleField(), QStringLiteral("Seal"));
        form()->tagEntry()->setFocus();
        // No separator follows, so the text is still unfinished when Save is pressed.
        QTest::keyClicks(form()->tagEntry(), QStringLiteral("#pump"));
        EXPECT_TRUE(form()->tagEntry()->hasFocus());
        way.press(*this);
        ASSERT_EQ(closed->count(), 1);
        test::await(events->refreshData());
        ++saved;
        ASSERT_EQ(events->state().events().size(), saved);
        for (const Event& event : events->state().events()) {
            EXPECT_EQ(event.tags(), QStringList{QStringLiteral("pump")});
        }
        screen.reset();
        settle();
    }
}

// A tag past the limit (a pasted 9,000 characters) is not dropped without a word: it stays in the field,
// the limit is said under it and read with it, and Save waits until it is shortened.
TEST_F(EventFormScreenTest, ATagPastTheLimitIsKeptAndTold) {
    open();
    QTest::keyClicks(form()->titleField(), QStringLiteral("Seal"));
    const QString huge(9000, QLatin1Char('x'));
    form()->tagEntry()->setFocus();
    // Inserted in one piece, as a paste would be. A QLineEdit holds up to 32,767 characters by
    // default, so the 9,000 arrive uncut and the refusal is the form's own.
    form()->tagEntry()->insert(huge);
    QTest::keyClick(form()->tagEntry(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(tags().isEmpty());
    EXPECT_EQ(form()->tagEntry()->text(), huge);
    const QString told = QStringLiteral("eventForm.tagTooLong(count: 50)");
    EXPECT_EQ(form()->tagMessage()->text(), told);
    EXPECT_TRUE(form()->tagMessage()->isVisible());
    EXPECT_EQ(form()->tagEntry()->accessibleDescription(), told);
    // Save tries to take over the text in the entry, finds it too long and must stop there: the
    // form stays open with the text unchanged.
    EXPECT_TRUE(test::runAssistiveAction(form()->saveButton(), QAccessibleActionInterface::pressAction()));
    settle();
    EXPECT_EQ(closed->count(), 0);
    EXPECT_EQ(form()->tagEntry()->text(), huge);
    // Emptied, the message goes.
    form()->tagEntry()->clear();
    // Checked without settle(): the message reacts to the text change itself, not to later work in
    // the event loop.
    EXPECT_FALSE(form()->tagMessage()->isVisible());
}

// A suggested tag chosen with a click leaves the keyboard in the tag field, where Space is a separator
// and deletes nothing (it used to land on a tag's remove button).
TEST_F(EventFormScreenTest, ChoosingASuggestedTagLeavesTheKeyboardInTheTagField) {
    open();
    QApplication::setActiveWindow(screen.get());
    QTest::keyClicks(form()->tagEntry(), QStringLiteral("pump "));
    settle();
    ASSERT_EQ(tags(), QStringList{QStringLiteral("pump")});
    auto* chip = screen->findChild<QWidget*>(QStringLiteral("eventFormStandardTag_done"));
    ASSERT_NE(chip, nullptr);
    click(chip);
    EXPECT_EQ(tags(), (QStringList{QStringLiteral("pump"), QStringLiteral("done")}));
    EXPECT_EQ(QApplication::focusWidget(), form()->tagEntry());
    // The key goes to whichever widget has the focus. With an empty entry a separator ends no tag,
    // so the list must come out the same.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle();
    EXPECT_EQ(tags(), (QStringList{QStringLiteral("pump"), QStringLiteral("done")}));
    EXPECT_EQ(QApplication::focusWidget(), form()->tagEntry());
    // A chip reached by the keyboard: Enter edits it, Delete removes it, the keyboard stays near.
    QWidget* first = form()->tagField()->chip(0);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(test::assistiveActions(first).contains(QAccessibleActionInterface::pressAction()));
    // The Tab reason makes the chip receive the focus as it would from the keyboard. Do not use
    // the pointer after the Delete key, since removing the tag may destroy the chip.
    first->setFocus(Qt::TabFocusReason);
    QTest::keyClick(first, Qt::Key_Delete);
    settle();
    EXPECT_EQ(tags(), QStringList{QStringLiteral("done")});
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // The focused chip has just gone, so the focus must have been passed on within the tag field;
    // otherwise the keyboard user would have to start again from elsewhere.
    EXPECT_TRUE(form()->tagField()->isAncestorOf(QApplication::focusWidget()));
}

// The form as a screen reader reads it: titled "New event" while creating, every control named, no two
// alike in one group, the scroll area and the photo and file strips named.
TEST_F(EventFormScreenTest, EveryControlOfTheFormIsNamed) {
    for (const bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "editing" : "creating");
        // The edited event has two files and a tag, so repeated controls such as the files' remove
        // badges exist and can be checked for names that clash.
        open(editing ? std::optional<Event>(eventWithFiles({5, 7}, {QStringLiteral("pump")})) : std::nullopt);
        if (!editing) {
            // Two tags, because a name shared by two chips could not show up with one.
            form()->formCubit()->addTag(QStringLiteral("pump"));
            form()->formCubit()->addTag(QStringLiteral("seal"));
            settle();
        }
        const QString title = editing ? QStringLiteral("eventDetails") : QStringLiteral("newEvent");
        EXPECT_EQ(screen->accessibleName(), title);
        EXPECT_EQ(form()->scrollArea()->accessibleName(), title);
        const QList<test::AccessibleNode> tree = test::accessibleTree(screen.get());
        // Compared with an empty list rather than tested for emptiness, so a failure prints the
        // offending controls.
        EXPECT_EQ(test::unnamedControls(tree), QStringList());
        EXPECT_EQ(test::sharedNamesInGroups(tree), QStringList());
        // Covers the nested strips as well as the outer area, and prints the object name of an
        // unnamed one.
        for (QScrollArea* area : screen->findChildren<QScrollArea*>()) {
            EXPECT_FALSE(area->accessibleName().isEmpty()) << area->objectName().toStdString();
        }
        if (!editing) {
            test::saveGrab(screen.get(), QStringLiteral("event_form_new"));
        }
        screen.reset();
        settle();
    }
}

} // namespace
} // namespace tovrin
