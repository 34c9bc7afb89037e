#include "core/error/exceptions.h"
#include "core/presentation/services/qt_desktop_services.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Records what the services hand to the share stand-in.
class RecordingShareSheet final : public ShareSheet {
public:
    // Takes its arguments by value, so the coroutine owns its copies. It finishes without waiting
    // on anything and touches no file, so made-up paths will do.
    QCoro::Task<ShareResult> shareFiles(QStringList paths, QString subject) override {
        calls.append({paths, subject});
        co_return ShareResult::shared;
    }
    QList<std::pair<QStringList, QString>> calls;
};

// QFileDialog hides accept(); QDialog's public one runs it, overwrite checks included.
void accept(QFileDialog* dialog) {
    static_cast<QDialog*>(dialog)->accept();
}

// The order of the members matters: services receives the window's address, the share sheet and a
// callback that uses openedUrls and openAnswer, so it is declared last, built after them and
// destroyed before them. The callback captures this, so a Fixture must stay where it was built.
struct Fixture {
    QWidget window;
    std::shared_ptr<RecordingShareSheet> shareSheet = std::make_shared<RecordingShareSheet>();
    QList<QUrl> openedUrls;
    bool openAnswer = true;
    QtDesktopServices services;

    Fixture()
        : services(&window, QtDesktopServices::Options{false,
                                                       [this](const QUrl& url) {
                                                           // Recorded before answering, so a refused open is
                                                           // still counted. openAnswer is read at each call,
                                                           // which lets a test change it midway.
                                                           openedUrls.append(url);
                                                           return openAnswer;
                                                       },
                                                       shareSheet}) {
        window.resize(640, 480);
        window.show();
    }

    // Finds the dialog by object name below the window and gives null when there is none. A closed
    // dialog may remain a child until the event loop has run, so tests that open several drain the
    // loop in between.
    QFileDialog* openDialog() const {
        return window.findChild<QFileDialog*>(QStringLiteral("desktopServicesFileDialog"));
    }
};

TEST(DesktopServicesNameFilterTest, BuildsSafeQtFilters) {
    struct Case {
        FileTypeFilter filter;
        const char* expected;
    };
    // In the "Images" row a leading "*." or "." is dropped before "*." is put in front, and the
    // second png is left out as a repeat, while the case of JPG is kept. In the last row "a b)"
    // becomes "ab", ";;" has nothing left and disappears, and "tar.gz" loses its inner dot. No
    // extensions gives "(*)", and no label gives the bare pattern.
    const Case cases[] = {
        {{QStringLiteral("Log files"), {QStringLiteral("jsonl"), QStringLiteral("log"), QStringLiteral("txt")}},
         "Log files (*.jsonl *.log *.txt)"},
        {{QStringLiteral("Images"), {QStringLiteral("*.png"), QStringLiteral(".JPG"), QStringLiteral("png")}},
         "Images (*.png *.JPG)"},
        {{QStringLiteral("All"), {}}, "All (*)"},
        {{QString(), {QStringLiteral("csv")}}, "*.csv"},
        // Characters that would split or end the entry never reach Qt.
        {{QStringLiteral("Bad (x);;Evil"), {QStringLiteral("a b)"), QStringLiteral(";;"), QStringLiteral("tar.gz")}},
         "Bad x Evil (*.ab *.targz)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QtDesktopServices::nameFilter(c.filter), QString::fromLatin1(c.expected));
    }
}

TEST(DesktopServicesDialogTest, OpenFileAnswersTheChosenFile) {
    Fixture fixture;
    const QString folder = test::makeTestSubdir(QStringLiteral("open"));
    const QString file = QDir(folder).filePath(QStringLiteral("session.jsonl"));
    test::writeTextFile(file, "{}\n");

    // The dialog is already open when the call returns, so it can be looked up without running the
    // event loop. The task is kept and awaited only after the dialog has been accepted.
    auto task = fixture.services.pickFileToOpen(
        QStringLiteral("Import logs"), {FileTypeFilter{QStringLiteral("Log files"), {QStringLiteral("jsonl")}}});
    QFileDialog* dialog = fixture.openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Import logs"));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Log files (*.jsonl)")});
    dialog->setDirectory(folder);
    dialog->selectFile(file);
    accept(dialog);

    const std::optional<QString> chosen = test::await(std::move(task));
    ASSERT_TRUE(chosen.has_value());
    // Canonical paths are compared because the temp folder may be reached through a symbolic link,
    // which would make equal files differ as text.
    EXPECT_EQ(QFileInfo(*chosen).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
    // The dialog is cleaned up through the event loop, so its absence can be checked only after
    // draining it.
    test::drainEventLoop();
    EXPECT_EQ(fixture.openDialog(), nullptr);
}

TEST(DesktopServicesDialogTest, CancelledDialogsAnswerNothing) {
    Fixture fixture;

    auto open = fixture.services.pickFileToOpen(QStringLiteral("Open"), {});
    // Rejected before the await: nothing else in the test would close the dialog, so awaiting
    // first would never get an answer.
    fixture.openDialog()->reject();
    EXPECT_FALSE(test::await(std::move(open)).has_value());
    // Lets the old dialog go, so that the next openDialog() finds the new one and not this one.
    test::drainEventLoop();

    auto images = fixture.services.pickImages(QStringLiteral("Photos"), {});
    fixture.openDialog()->reject();
    EXPECT_TRUE(test::await(std::move(images)).isEmpty());
    test::drainEventLoop();

    auto folder = fixture.services.pickFolder(QStringLiteral("Folder"), QString());
    fixture.openDialog()->reject();
    EXPECT_FALSE(test::await(std::move(folder)).has_value());
}

TEST(DesktopServicesDialogTest, ImagePickOffersTheGivenFiltersElseTheReadableFormats) {
    Fixture fixture;

    auto filtered = fixture.services.pickImages(
        QStringLiteral("Photos"),
        {FileTypeFilter{QStringLiteral("Photos"), {QStringLiteral("jpg"), QStringLiteral("heic")}}});
    QFileDialog* dialog = fixture.openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Photos (*.jpg *.heic)")});
    dialog->reject();
    EXPECT_TRUE(test::await(std::move(filtered)).isEmpty());
    test::drainEventLoop();

    auto plain = fixture.services.pickImages(QStringLiteral("Photos"), {});
    // The expected text is built from imageExtensions(), so this checks that an empty filter list
    // falls back to that list, whatever it holds.
    EXPECT_EQ(
        fixture.openDialog()->nameFilters(),
        QStringList{QtDesktopServices::nameFilter({QStringLiteral("Images"), DesktopServices::imageExtensions()})});
    fixture.openDialog()->reject();
    EXPECT_TRUE(test::await(std::move(plain)).isEmpty());
}

// A dialog that goes away with its window ends the wait instead of leaving the caller hanging.
TEST(DesktopServicesDialogTest, DialogDestroyedWithItsWindowAnswersNothing) {
    auto window = std::make_unique<QWidget>();
    // The empty open callback and null share sheet are enough here, since the test only asks for a
    // save location.
    QtDesktopServices services(window.get(), QtDesktopServices::Options{false, {}, nullptr});

    auto task = services.pickSaveLocation(QStringLiteral("Save"), QStringLiteral("export.csv"), {});
    ASSERT_NE(window->findChild<QFileDialog*>(), nullptr);
    // Deleting the window deletes its child dialog while the task is still pending, with neither
    // accept() nor reject() called on it.
    window.reset();

    EXPECT_FALSE(test::await(std::move(task)).has_value());
}

TEST(DesktopServicesDialogTest, SaveStartsWithTheSuggestedName) {
    Fixture fixture;
    const QString folder = test::makeTestSubdir(QStringLiteral("save"));
    const QString target = QDir(folder).filePath(QStringLiteral("photo.jpg"));

    // The suggestion is a full path: its folder becomes the dialog's starting directory and its
    // last part the selected name, and the two are checked separately below.
    auto task = fixture.services.pickSaveLocation(QStringLiteral("Save photo"), target, {});
    QFileDialog* dialog = fixture.openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // The folder is compared rather than the target, because canonicalFilePath() is empty for a
    // file that does not exist yet.
    EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
    // Stops the test here on an empty list, as first() needs at least one entry.
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().first()).fileName(), QStringLiteral("photo.jpg"));
    accept(dialog);

    const std::optional<QString> chosen = test::await(std::move(task));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(QFileInfo(*chosen).fileName(), QStringLiteral("photo.jpg"));
    // Choosing a place writes nothing.
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(DesktopServicesDialogTest, PickFolderAnswersAFolder) {
    Fixture fixture;
    const QString folder = test::makeTestSubdir(QStringLiteral("storage"));

    auto task = fixture.services.pickFolder(QStringLiteral("Choose a storage folder"), folder);
    QFileDialog* dialog = fixture.openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
    // Accepted with nothing selected by the test. The check below asks only that the answer is a
    // folder, not which one.
    accept(dialog);

    const std::optional<QString> chosen = test::await(std::move(task));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_TRUE(QFileInfo(*chosen).isDir());
}

TEST(DesktopServicesDialogTest, ImagePickerAdmitsImagesOnly) {
    Fixture fixture;

    auto task = fixture.services.pickImage(QStringLiteral("Choose QR image"));
    QFileDialog* dialog = fixture.openDialog();
    ASSERT_NE(dialog, nullptr);
    // The extensions are spelled out, so adding, dropping or reordering one in the picker's filter
    // fails here.
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp)")});
    dialog->reject();
    EXPECT_FALSE(test::await(std::move(task)).has_value());
}

TEST(DesktopServicesShareTest, ShareGoesToTheShareSheet) {
    Fixture fixture;
    const QStringList files{QStringLiteral("/logs/a.jsonl"), QStringLiteral("/logs/b.jsonl")};

    test::await(fixture.services.shareFiles(files, QStringLiteral("Tovrin diagnostic logs")));

    // Has to be an ASSERT, because front() on an empty list is invalid.
    ASSERT_EQ(fixture.shareSheet->calls.size(), 1);
    EXPECT_EQ(fixture.shareSheet->calls.front().first, files);
    EXPECT_EQ(fixture.shareSheet->calls.front().second, QStringLiteral("Tovrin diagnostic logs"));
}

TEST(DesktopServicesOpenTest, OpensExistingPathsOnly) {
    Fixture fixture;
    const QString folder = test::makeTestSubdir(QStringLiteral("attachments"));
    const QString file = QDir(folder).filePath(QStringLiteral("manual.pdf"));
    test::writeTextFile(file, "%PDF");

    EXPECT_TRUE(fixture.services.openWithDefaultApplication(file));
    EXPECT_TRUE(fixture.services.openWithDefaultApplication(folder));
    EXPECT_FALSE(fixture.services.openWithDefaultApplication(QDir(folder).filePath(QStringLiteral("gone.pdf"))));
    EXPECT_FALSE(fixture.services.openWithDefaultApplication(QString()));
    // From here the opener refuses, and the service has to pass that refusal on even though the
    // file exists.
    fixture.openAnswer = false;
    EXPECT_FALSE(fixture.services.openWithDefaultApplication(file));

    // Five calls but three URLs: the file, the folder and the file again when it was refused. The
    // missing path and the empty one were turned down before reaching the opener.
    ASSERT_EQ(fixture.openedUrls.size(), 3);
    EXPECT_EQ(fixture.openedUrls.at(0), QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
    EXPECT_EQ(fixture.openedUrls.at(1), QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath()));
}

TEST(DesktopServicesClipboardTest, TextRoundTrips) {
    Fixture fixture;

    fixture.services.setClipboardText(QStringLiteral("IP address: 192.168.1.20\nPort: 8765"));
    EXPECT_EQ(fixture.services.clipboardText(), QStringLiteral("IP address: 192.168.1.20\nPort: 8765"));
    // Clearing with a null string must replace the earlier text. QString treats null and empty as
    // equal, so either one read back passes.
    fixture.services.setClipboardText(QString());
    EXPECT_EQ(fixture.services.clipboardText(), QString());
}

TEST(DesktopServicesFakeTest, AnswersFromItsQueueAndRecords) {
    test::FakeDesktopServices fake;
    // Answers are used up in the order they are queued, whichever dialog asks: the path goes to
    // pickImage, the cancel to pickFolder and the two paths to pickImages. The fourth request
    // finds the queue empty and is answered like a cancel, yet it is still recorded, hence four
    // dialogs.
    fake.answerNext(QStringLiteral("/tmp/a.png"));
    fake.cancelNext();
    fake.answerNext(QStringList{QStringLiteral("/tmp/1.png"), QStringLiteral("/tmp/2.png")});

    EXPECT_EQ(test::await(fake.pickImage(QStringLiteral("one"))), std::optional<QString>(QStringLiteral("/tmp/a.png")));
    EXPECT_FALSE(test::await(fake.pickFolder(QStringLiteral("two"), QStringLiteral("/start"))).has_value());
    EXPECT_EQ(test::await(fake.pickImages(QStringLiteral("three"), {})).size(), 2);
    EXPECT_FALSE(test::await(fake.pickFileToOpen(QStringLiteral("empty queue"), {})).has_value());
    ASSERT_EQ(fake.dialogs.size(), 4);
    EXPECT_EQ(fake.dialogs.at(1).suggestedNameOrFolder, QStringLiteral("/start"));

    // The error is spent on one call, so the second share succeeds. Both are recorded, the failed
    // one included, which gives the count of 2.
    fake.nextShareError = std::make_exception_ptr(TovrinException(QStringLiteral("disk full")));
    EXPECT_THROW(test::await(fake.shareFiles({QStringLiteral("/x")}, QStringLiteral("s"))), TovrinException);
    test::await(fake.shareFiles({QStringLiteral("/y")}, QStringLiteral("s")));
    EXPECT_EQ(fake.shares.size(), 2);
}

} // namespace
} // namespace tovrin
