// A node's events in the whole application: filtered by a tag, opened, deleted with their attachments,
// created with tags and picked files and edited; a window closed over an unsaved event form asks first.

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/widgets/images/optimized_file_image.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/event_form_cubit.h"
#include "features/node_info/presentation/state/events_search_cubit.h"
#include "features/node_info/presentation/widgets/event_card_widget.h"
#include "features/node_info/presentation/widgets/event_details_body.h"
#include "features/node_info/presentation/widgets/event_details_screen.h"
#include "features/node_info/presentation/widgets/event_file_actions_sheet.h"
#include "features/node_info/presentation/widgets/event_form_attachment_section_widget.h"
#include "features/node_info/presentation/widgets/event_form_screen.h"
#include "features/node_info/presentation/widgets/events_list_widget.h"
#include "features/node_info/presentation/widgets/events_tab_widget.h"
#include "features/node_info/presentation/widgets/node_info_screen.h"
#include "features/node_info/presentation/widgets/node_info_screen_component.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/menus.h"
#include "support/qstring_printers.h"
#include "support/real_clicks.h"
#include "support/temp_dir.h"
#include "support/ui_grabs.h"
#include "widget_app_shell_fixture.h"

#include <QAbstractButton>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tovrin {
namespace {

// Three events seeded on a node with their tags and attachments, the files where the application keeps
// them; in the whole application the list is narrowed by a tag, one event opened, one of its files and
// then the event itself deleted, as a person does it. The attachments' deletes are recorded before the
// event's, and the list no longer shows it.
TEST_F(NodeInfoEndToEndTest, EventsAreFilteredOpenedAndDeletedWithTheirAttachments) {
    // The English texts are needed because the test compares translated wording such as "3 files"
    // and "Delete".
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    auto desktop = std::make_shared<test::FakeDesktopServices>();
    // Set before the next helper brings the application up, so that the fake is there when
    // services are registered.
    desktopServices = desktop;
    QString pump;
    // An assertion that fails inside the helper returns from the helper alone; this macro stops
    // the test too, before it goes on with an empty node id.
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Cooling water"), QStringLiteral("Pump P1"), pump));

    const QString seal = QStringLiteral("01hevent0000000000000seal1");
    const QString filter = QStringLiteral("01hevent000000000000filter");
    const QString check = QStringLiteral("01hevent0000000000000check");
    const QString report = QStringLiteral("01hattach00000000000report");
    {
        const QDir storage(test::testDir());
        ASSERT_TRUE(storage.mkpath(QStringLiteral("attachments")));
        const auto writePhoto = [&storage](const QString& name, const QColor& color) {
            QImage image(640, 420, QImage::Format_RGB32);
            QPainter painter(&image);
            // A new QImage has undefined pixels, so the whole area is filled before the name is
            // drawn on it.
            painter.fillRect(image.rect(), color);
            painter.setPen(Qt::white);
            painter.drawText(image.rect(), Qt::AlignCenter, name);
            // Painting has to end before the image is saved and before the image goes out of
            // scope.
            painter.end();
            return image.save(storage.filePath(QStringLiteral("attachments/") + name), "JPG", 90);
        };
        ASSERT_TRUE(writePhoto(QStringLiteral("01hphoto00000000000000seal.jpg"), QColor(0x3E, 0x6E, 0xA8)));
        ASSERT_TRUE(writePhoto(QStringLiteral("01hphoto0000000000000shaft.jpg"), QColor(0x84, 0x6B, 0x34)));
        ASSERT_TRUE(writePhoto(QStringLiteral("01hphoto0000000000000check.jpg"), QColor(0x4F, 0x8A, 0x56)));
        QFile pdf(storage.filePath(QStringLiteral("attachments/01hfile0000000000000report.pdf")));
        ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
        pdf.write("%PDF-1.4 seal replacement report");
        // Closing writes out the buffered bytes; the attachment row below takes its file size from
        // the disk.
        pdf.close();

        // This is a connection of the test's own beside the application's, and it lives no longer
        // than this block, so it is gone before the screens are driven.
        db::SqliteConnection connection(databaseFile());
        // The application has already made its user, and the seeded events must belong to that
        // user. front() relies on the row being there.
        const QString user =
            connection.select(QStringLiteral("SELECT id FROM users")).front().value(QStringLiteral("id")).toText();
        const qint64 at = 1767225600;
        // Times are in seconds, so the minutes are multiplied by 60: the seal, strainer and
        // vibration events lie 600, 1200 and 1800 seconds after the base. That spacing fixes their
        // order in the list. Tags are stored as the text of a JSON array.
        const auto event = [&](const QString& id, const QString& title, const QString& description, const char* tags,
                               qint64 minutes) {
            connection.execute(
                QStringLiteral("INSERT INTO events (id, user_id, node_id, title, description, tags, created_at, "
                               "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                {db::SqlValue(id), db::SqlValue(user), db::SqlValue(pump), db::SqlValue(title),
                 db::SqlValue(description), db::SqlValue(QString::fromLatin1(tags)), db::SqlValue(at + minutes * 60),
                 db::SqlValue(at + minutes * 60)});
        };
        event(seal, QStringLiteral("Mechanical seal replaced"),
              QStringLiteral("The drive-end seal leaked; cartridge replaced and the coupling realigned."),
              R"(["pump","done"])", 10);
        event(filter, QStringLiteral("Strainer cleaned"), QStringLiteral("Basket strainer clogged with scale."),
              R"(["filter"])", 20);
        event(check, QStringLiteral("Vibration check"), QString(), R"(["pump","issue"])", 30);
        // The stored path is relative to the storage folder and differs from the name the user
        // sees: the report lies under its own id but is called seal-report.final.pdf. The size is
        // read from the file itself, so the file must have been written first.
        const auto attachment = [&](const QString& id, const QString& eventId, const char* type, const QString& file,
                                    const QString& name) {
            connection.execute(
                QStringLiteral("INSERT INTO event_attachments (id, event_id, type, file_path, file_name, file_size, "
                               "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {db::SqlValue(id), db::SqlValue(eventId), db::SqlValue(QString::fromLatin1(type)),
                 db::SqlValue(QStringLiteral("attachments/") + file), db::SqlValue(name),
                 db::SqlValue(QFileInfo(storage.filePath(QStringLiteral("attachments/") + file)).size()),
                 db::SqlValue(at)});
        };
        attachment(QStringLiteral("01hattach0000000000000seal"), seal, "photo",
                   QStringLiteral("01hphoto00000000000000seal.jpg"), QStringLiteral("seal.jpg"));
        attachment(QStringLiteral("01hattach000000000000shaft"), seal, "photo",
                   QStringLiteral("01hphoto0000000000000shaft.jpg"), QStringLiteral("shaft.jpg"));
        attachment(report, seal, "file", QStringLiteral("01hfile0000000000000report.pdf"),
                   QStringLiteral("seal-report.final.pdf"));
        attachment(QStringLiteral("01hattach000000000000check"), check, "photo",
                   QStringLiteral("01hphoto0000000000000check.jpg"), QStringLiteral("check.jpg"));
    }
    // The result is dropped on purpose: this call takes up the records made so far, so that the
    // next one returns just what the deletes add.
    newRecords();
    auto router = sl().get<AppRouter>();

    // The details are opened after the seeding, so the tab's first load already finds the three
    // events.
    clickNamed(QStringLiteral("listNodeDetails_") + pump);
    ASSERT_NE(infoScreen(), nullptr);
    EventsTabWidget* tab = infoScreen()->component()->eventsTab();
    ASSERT_NE(tab, nullptr);
    // The tab is captured by reference. When the variable is pointed at a new tab after the
    // event's delete, the same lambda reads that one.
    const auto shownTitles = [&tab] {
        QStringList titles;
        if (tab->list() != nullptr) {
            for (const Event& event : tab->list()->shownEvents()) {
                titles << event.title();
            }
        }
        return titles;
    };
    // Newest first: the events at 30, 20 and 10 minutes.
    EXPECT_EQ(shownTitles(), (QStringList{QStringLiteral("Vibration check"), QStringLiteral("Strainer cleaned"),
                                          QStringLiteral("Mechanical seal replaced")}));

    // A tap on a "#pump" chip keeps the two pump events.
    clickNamed(QStringLiteral("eventTag_pump"));
    EXPECT_EQ(tab->searchCubit()->state().selectedTag(), QStringLiteral("pump"));
    EXPECT_EQ(shownTitles(),
              (QStringList{QStringLiteral("Vibration check"), QStringLiteral("Mechanical seal replaced")}));
    EventCardWidget* sealCard = tab->list()->cardFor(seal);
    ASSERT_NE(sealCard, nullptr);
    ASSERT_NE(sealCard->body()->fileCountLabel(), nullptr);
    // Photos count as files here: two photos and one PDF make three.
    EXPECT_EQ(sealCard->body()->fileCountLabel()->text(), QStringLiteral("3 files"));
    // Images appear some time after their widgets, so this polls for up to ten seconds. An image
    // is ready when it is loaded and fully faded in; hidden ones are passed over, since they may
    // never load while out of sight.
    const auto waitForImages = [](QWidget* root) {
        const auto decoded = [root] {
            const QList<OptimizedFileImage*> images = root->findChildren<OptimizedFileImage*>();
            // An empty list has to be ruled out first, because all_of is true for an empty range
            // and the wait would end before an image widget exists.
            return !images.isEmpty() && std::all_of(images.cbegin(), images.cend(), [](OptimizedFileImage* image) {
                return !image->isVisible() || (image->hasImage() && image->opacity() >= 1);
            });
        };
        QElapsedTimer waited;
        waited.start();
        while (!decoded() && waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 25);
        }
        // Asked once more, so the answer is right whether the loop ended on success or on the time
        // limit.
        return decoded();
    };
    EXPECT_TRUE(waitForImages(tab->list()));
    test::saveGrab(&window, QStringLiteral("shell_node_info_events_filtered"));

    // The seal event's details: two photos, one file, three attachments counted.
    test::clickInRunningLoop(sealCard->body()->dateLabel());
    settle();
    // Widgets waiting for a deferred delete are removed here, so the lookups below cannot find a
    // screen that is already on its way out.
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/%1/event/%2").arg(pump, seal));
    auto* details = window.findChild<EventDetailsScreen*>();
    ASSERT_NE(details, nullptr);
    EventDetailsBody* body = details->body();
    EXPECT_EQ(body->titleLabel()->text(), QStringLiteral("Mechanical seal replaced"));
    ASSERT_NE(body->carousel(), nullptr);
    EXPECT_EQ(body->fileCountLabel()->text(), QStringLiteral("3 files"));
    // Photos go to the carousel, so the PDF is the one attachment left for a tile.
    ASSERT_EQ(body->fileTiles().size(), 1);
    // The tile shows the name the user knows the file by.
    EXPECT_EQ(static_cast<QAbstractButton*>(body->fileTiles().first())->text(),
              QStringLiteral("seal-report.final.pdf"));
    EXPECT_TRUE(waitForImages(body->carousel()));
    test::saveGrab(&window, QStringLiteral("shell_event_details"));

    // The report deleted through its tile's sheet, after its confirmation.
    test::clickInRunningLoop(body->fileTiles().first());
    settle();
    ASSERT_NE(window.findChild<EventFileActionsSheet*>(), nullptr);
    clickNamed(QStringLiteral("eventFileDelete"));
    clickNamed(QStringLiteral("deleteFileConfirm"));
    settle();
    // The same body is read again without a new lookup: the details screen stays open and updates
    // in place when a file is deleted.
    EXPECT_TRUE(body->fileTiles().isEmpty());
    EXPECT_EQ(body->fileCountLabel()->text(), QStringLiteral("2 files"));
    // The screen may change without the store following, so the row count is checked as well:
    // three less one.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM event_attachments WHERE event_id = '%1'").arg(seal)),
              QStringList{QStringLiteral("2")});
    // Deleting a file leaves a record for the attachment alone and none for its event.
    EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("event_attachment delete")});

    // Then the event, from the options menu: the screen closes onto the list, which no longer has it.
    clickNamed(QStringLiteral("eventDetailsOptions"));
    QMenu* menu = test::openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(test::menuTexts(menu), (QStringList{QStringLiteral("Edit"), QStringLiteral("Delete")}));
    ASSERT_TRUE(test::triggerMenuEntry(menu, QStringLiteral("Delete")));
    settle();
    clickNamed(QStringLiteral("deleteEventConfirm"));
    settle();
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + pump);
    EXPECT_EQ(window.findChild<EventDetailsScreen*>(), nullptr);
    // The list is looked up again, because the tab found earlier need not be the one shown after
    // the return. shownTitles reads this variable.
    tab = infoScreen()->component()->eventsTab();
    ASSERT_NE(tab, nullptr);
    // The strainer event is still stored but stays out of the list, which shows that the "pump"
    // filter outlived the visit to the details.
    EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Vibration check")});

    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM events WHERE id = '%1'").arg(seal)),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM event_attachments WHERE event_id = '%1'").arg(seal)),
              QStringList{QStringLiteral("0")});
    // Each deleted row once, in the order its records were written: the three attachments, then the event.
    const QStringList deletes = column(QStringLiteral(
        "SELECT object_type || ' ' || object_id FROM changelogs WHERE action_type = 'delete' AND object_type IN "
        "('event', 'event_attachment') GROUP BY object_type, object_id ORDER BY MIN(rowid), MAX(rowid)"));
    // The quotes stand around the whole joined value, because column() returns text quoted.
    EXPECT_EQ(deletes, (QStringList{QStringLiteral("'event_attachment ") + report + QLatin1Char('\''),
                                    QStringLiteral("'event_attachment 01hattach0000000000000seal'"),
                                    QStringLiteral("'event_attachment 01hattach000000000000shaft'"),
                                    QStringLiteral("'event ") + seal + QLatin1Char('\'')}));
    // The grouped order above looks at first records, so a later repeat for an attachment would
    // pass unseen. This counts attachment deletes written after the event's first delete record,
    // and there must be none.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM changelogs WHERE object_type = 'event_attachment' AND "
                                    "action_type = 'delete' AND rowid > (SELECT MIN(rowid) FROM changelogs WHERE "
                                    "object_type = 'event' AND action_type = 'delete')")),
              QStringList{QStringLiteral("0")});
    // Each file went with the last row naming it; the other event's photo stays.
    const QDir stored(test::testDir());
    EXPECT_FALSE(QFileInfo::exists(stored.filePath(QStringLiteral("attachments/01hfile0000000000000report.pdf"))));
    EXPECT_FALSE(QFileInfo::exists(stored.filePath(QStringLiteral("attachments/01hphoto00000000000000seal.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(stored.filePath(QStringLiteral("attachments/01hphoto0000000000000shaft.jpg"))));
    // The vibration event's row still names this photo, so a cleanup that emptied the whole folder
    // would fail here.
    EXPECT_TRUE(QFileInfo::exists(stored.filePath(QStringLiteral("attachments/01hphoto0000000000000check.jpg"))));
    // The click on the file tile must bring up the sheet and not hand the file to the desktop.
    EXPECT_TRUE(desktop->opened.isEmpty());
    test::saveGrab(&window, QStringLiteral("shell_node_info_events_after_delete"));
    AppPageTransitions::setAnimationsEnabled(true);
}

// A close from the window over an event form with unsaved changes asks the form's discard question
// first: keeping the changes keeps the window, discarding them closes it, and nothing is saved.
TEST_F(NodeInfoEndToEndTest, ClosingTheWindowOverAnUnsavedEventFormAsksFirst) {
    AppPageTransitions::setAnimationsEnabled(false);
    QString pump;
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Cooling water"), QStringLiteral("Pump P1"), pump));
    clickNamed(QStringLiteral("listNodeDetails_") + pump);
    clickNamed(QStringLiteral("eventCreateFab"));
    test::flushDeletes();
    auto* screen = window.findChild<EventFormScreen*>();
    ASSERT_NE(screen, nullptr);
    // One typed field is enough to give the form unsaved changes.
    QTest::keyClicks(screen->component()->titleField(), QStringLiteral("Seal replaced"));
    // Widgets of the same name may exist but be hidden; just a visible one proves that the
    // question is on the screen.
    const auto visibleButton = [this](const QString& name) -> QWidget* {
        for (QWidget* widget : window.findChildren<QWidget*>(name)) {
            if (widget->isVisible()) {
                return widget;
            }
        }
        return nullptr;
    };

    // close() returns false when the window refuses the close event. The refusal comes at once,
    // while the question needs the event loop to appear, hence the settle() after it.
    EXPECT_FALSE(window.close());
    settle();
    ASSERT_NE(visibleButton(QStringLiteral("discardChangesCancel")), nullptr);
    // A second close while the question is up asks nothing more.
    EXPECT_FALSE(window.close());
    settle();
    // Hidden buttons are counted here too, so a second question stacked behind the first would be
    // found.
    EXPECT_EQ(window.findChildren<QWidget*>(QStringLiteral("discardChangesCancel")).size(), 1);
    clickNamed(QStringLiteral("discardChangesCancel"));
    EXPECT_TRUE(window.isVisible());
    // The same screen object is expected, not merely one of its type: a rebuilt form would have
    // lost the typed title.
    ASSERT_EQ(window.findChild<EventFormScreen*>(), screen);
    EXPECT_EQ(screen->component()->titleField()->text(), QStringLiteral("Seal replaced"));

    // This call is refused as well, since the answer is not known yet. The window goes away later,
    // once the discard is confirmed, without another close() from the test.
    EXPECT_FALSE(window.close());
    settle();
    clickNamed(QStringLiteral("discardChangesConfirm"));
    EXPECT_FALSE(window.isVisible());
    // Discarding must not save the typed event on the way out.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM events")), QStringList{QStringLiteral("0")});
    AppPageTransitions::setAnimationsEnabled(true);
}

// Without unsaved work the window closes with no question.
TEST_F(NodeInfoEndToEndTest, ClosingTheWindowWithNothingUnsavedClosesWithoutAQuestion) {
    start();
    // The return value is left alone; what counts is whether the window is gone once the event
    // loop has settled.
    window.close();
    settle();
    EXPECT_FALSE(window.isVisible());
    // Hidden widgets are searched too, so a question that was made and quickly put away would also
    // fail the test.
    EXPECT_TRUE(window.findChildren<QWidget*>(QStringLiteral("discardChangesConfirm")).isEmpty());
}

// Takes one event through its whole form twice. The first pass fills the form, picks two files and
// saves, and the rows, stored files and change records are compared with what was entered. The
// second opens the same event from its details, changes the title alone, and checks that the
// attachments stay and that no other kind of record is written.
TEST_F(NodeInfoEndToEndTest, AnEventIsCreatedWithTagsAndPickedFilesThenItsTitleEdited) {
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    AppPageTransitions::setAnimationsEnabled(false);
    auto desktop = std::make_shared<test::FakeDesktopServices>();
    desktopServices = desktop;
    QString pump;
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Cooling water"), QStringLiteral("Pump P1"), pump));
    // Two files where the user keeps them, outside the storage folder.
    const QDir picked(test::makeTestSubdir(QStringLiteral("picked")));
    test::writeTextFile(picked.filePath(QStringLiteral("report-final.pdf")), QByteArray("%PDF-1.4 seal report"));
    test::writeTextFile(picked.filePath(QStringLiteral("readings.csv")), QByteArray("time,bar\n10:00,4.2\n"));
    // Takes up the records made by adding the project and node, so that the later call returns
    // those of the new event.
    newRecords();
    auto router = sl().get<AppRouter>();

    clickNamed(QStringLiteral("listNodeDetails_") + pump);
    ASSERT_NE(infoScreen(), nullptr);
    clickNamed(QStringLiteral("eventCreateFab"));
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/%1/event/new").arg(pump));
    auto* screen = window.findChild<EventFormScreen*>();
    ASSERT_NE(screen, nullptr);
    EventFormScreenComponent* form = screen->component();
    QTest::keyClicks(form->titleField(), QStringLiteral("Seal replaced"));
    QTest::keyClicks(form->descriptionField(), QStringLiteral("Cartridge seal changed, coupling realigned."));
    // Two typed tags, each ended by a blank, and one standard tag.
    QTest::keyClicks(form->tagEntry(), QStringLiteral("pump seal "));
    clickNamed(QStringLiteral("eventFormStandardTag_done"));
    // Tags keep the order they were added in, typed ones first here, and the stored array below
    // has the same order.
    EXPECT_EQ(form->formCubit()->state().tags(),
              (QStringList{QStringLiteral("pump"), QStringLiteral("seal"), QStringLiteral("done")}));
    // The answer is queued before the click, because the file dialog is asked for while the click
    // is being handled.
    desktop->answerNext(QStringList{picked.filePath(QStringLiteral("report-final.pdf")),
                                    picked.filePath(QStringLiteral("readings.csv"))});
    ASSERT_NE(form->fileSection()->addTile(), nullptr);
    test::clickInRunningLoop(form->fileSection()->addTile());
    settle();
    // A fatal check, because the next line reads the second entry by index.
    ASSERT_EQ(form->formCubit()->state().pendingFiles().size(), 2);
    EXPECT_FALSE(form->formCubit()->state().pendingFiles().at(1).isLoading());
    // Two files picked out of the fifteen an event may have.
    EXPECT_EQ(form->limitsIndicator()->countLabel()->text(), QStringLiteral("2/15"));
    test::saveGrab(&window, QStringLiteral("shell_event_form_new"));

    clickNamed(QStringLiteral("eventFormSave"));
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + pump);
    EXPECT_EQ(window.findChild<EventFormScreen*>(), nullptr);
    const QStringList eventIds = column(QStringLiteral("SELECT id FROM events WHERE node_id = '%1'").arg(pump));
    // The id is read with first() below, which needs a row to be there.
    ASSERT_EQ(eventIds.size(), 1);
    // Text comes back quoted.
    const auto unquoted = [](QString text) { return text.mid(1, text.size() - 2); };
    // The quotes are cut by dropping the first and last character: 'pdf' has five, and mid(1, 3)
    // leaves pdf.
    const QString eventId = unquoted(eventIds.first());
    // In SQLite a join with a NULL gives NULL, so a match also proves that none of the three
    // columns is NULL.
    EXPECT_EQ(column(QStringLiteral("SELECT title || '|' || description || '|' || tags FROM events WHERE id = '%1'")
                         .arg(eventId)),
              QStringList{QStringLiteral("'Seal replaced|Cartridge seal changed, coupling realigned.|"
                                         "[\"pump\",\"seal\",\"done\"]'")});
    // Both attachments may be written within the same second; the rowid then keeps them in the
    // order they were added.
    const QStringList files = column(
        QStringLiteral("SELECT file_name || '|' || type || '|' || file_path FROM event_attachments WHERE event_id = "
                       "'%1' ORDER BY created_at, rowid")
            .arg(eventId));
    ASSERT_EQ(files.size(), 2);
    // A stored file gets a generated name of 26 lower-case letters and digits and keeps just the
    // extension of the original, so two picked files with the same name would not collide.
    const QRegularExpression stored(QStringLiteral("^attachments/[0-9a-z]{26}\\.(pdf|csv)$"));
    for (int i = 0; i < files.size(); ++i) {
        const QStringList parts = unquoted(files.at(i)).split(QLatin1Char('|'));
        ASSERT_EQ(parts.size(), 3);
        EXPECT_EQ(parts.at(0), i == 0 ? QStringLiteral("report-final.pdf") : QStringLiteral("readings.csv"));
        EXPECT_EQ(parts.at(1), QStringLiteral("file"));
        EXPECT_TRUE(stored.match(parts.at(2)).hasMatch()) << parts.at(2).toStdString();
        EXPECT_TRUE(parts.at(2).endsWith(i == 0 ? QStringLiteral(".pdf") : QStringLiteral(".csv")));
        EXPECT_TRUE(QFileInfo::exists(QDir(test::testDir()).filePath(parts.at(2)))) << parts.at(2).toStdString();
    }
    // Exactly two files: no temporary or double copy may be left beside the attachments.
    EXPECT_EQ(QDir(QDir(test::testDir()).filePath(QStringLiteral("attachments")))
                  .entryList(QDir::Files | QDir::NoDotAndDotDot)
                  .size(),
              2);
    const QStringList created = newRecords();
    // Two attachments were added, yet their kind is listed once, so the distinct ids are counted
    // below to show that both were recorded.
    EXPECT_EQ(kinds(created), (QStringList{QStringLiteral("event add"), QStringLiteral("event_attachment add")}));
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(DISTINCT object_id) FROM changelogs WHERE object_type = "
                                    "'event_attachment' AND action_type = 'add'")),
              QStringList{QStringLiteral("2")});

    // The title edited from the event's details: the form opens with the event and saves only the change.
    EventsTabWidget* tab = infoScreen()->component()->eventsTab();
    ASSERT_NE(tab, nullptr);
    ASSERT_NE(tab->list(), nullptr);
    // Looked up by the stored id, since a title need not be unique.
    EventCardWidget* card = tab->list()->cardFor(eventId);
    ASSERT_NE(card, nullptr);
    test::clickInRunningLoop(card->body()->dateLabel());
    settle();
    test::flushDeletes();
    ASSERT_NE(window.findChild<EventDetailsScreen*>(), nullptr);
    clickNamed(QStringLiteral("eventDetailsOptions"));
    QMenu* menu = test::openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::triggerMenuEntry(menu, QStringLiteral("Edit")));
    settle();
    test::flushDeletes();
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/%1/event/%2/edit").arg(pump, eventId));
    // The first form went away with the save, so both pointers have to be set anew before they are
    // used.
    screen = window.findChild<EventFormScreen*>();
    ASSERT_NE(screen, nullptr);
    form = screen->component();
    // The form is filled from the stored event, which takes a turn of the event loop.
    settle();
    EXPECT_EQ(form->titleField()->text(), QStringLiteral("Seal replaced"));
    EXPECT_EQ(form->formCubit()->state().existingFiles().size(), 2);
    // Filling in the stored values must not count as a change, or leaving an untouched form would
    // ask the discard question.
    EXPECT_FALSE(form->hasUnsavedChanges());
    // Selecting the old title makes the typed text replace it instead of being added to it.
    form->titleField()->selectAll();
    // The blanks at both ends are there on purpose: the stored title below must come back without
    // them.
    QTest::keyClicks(form->titleField(), QStringLiteral("  Seal and bearing replaced "));
    test::saveGrab(&window, QStringLiteral("shell_event_form_edit"));
    clickNamed(QStringLiteral("eventFormSave"));
    test::flushDeletes();
    // Saving an edit leads back to the event's details, while saving a new event led to its node.
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/%1/event/%2").arg(pump, eventId));
    EXPECT_EQ(column(QStringLiteral("SELECT title FROM events WHERE id = '%1'").arg(eventId)),
              QStringList{QStringLiteral("'Seal and bearing replaced'")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM event_attachments WHERE event_id = '%1'").arg(eventId)),
              QStringList{QStringLiteral("2")});
    const QStringList updated = newRecords();
    // The form also held tags and two files, but the unchanged attachments must give no records.
    EXPECT_EQ(kinds(updated), QStringList{QStringLiteral("event update")});
    // An update record names the changed field, and here that has to include the title.
    EXPECT_TRUE(updated.contains(QStringLiteral("event update title"))) << updated.join(QLatin1Char(',')).toStdString();
    auto* details = window.findChild<EventDetailsScreen*>();
    ASSERT_NE(details, nullptr);
    // The details must show the new title after the save, with no reopening by the test.
    EXPECT_EQ(details->body()->titleLabel()->text(), QStringLiteral("Seal and bearing replaced"));
    EXPECT_TRUE(desktop->opened.isEmpty());
    // The switch is process-wide, so it is turned on again for the tests that follow.
    AppPageTransitions::setAnimationsEnabled(true);
}

} // namespace
} // namespace tovrin
