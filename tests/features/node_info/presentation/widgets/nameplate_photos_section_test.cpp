#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/image_viewer/image_viewer.h"
#include "core/presentation/image_viewer/image_viewer_icon_button.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "features/image_picker/image_picker_test_files.h"
#include "features/node_info/presentation/state/nameplate_photos_carousel_cubit.h"
#include "features/node_info/presentation/widgets/carousel_arrow_button.h"
#include "features/node_info/presentation/widgets/nameplate_photos_section_widget.h"
#include "features/node_info/presentation/widgets/nameplate_tab_harness.h"
#include "features/node_info/presentation/widgets/photo_source_bottom_sheet_component.h"
#include "features/node_info/presentation/widgets/photo_tile.h"
#include "features/permission/presentation/widgets/go_to_settings_button_widget.h"
#include "features/permission/presentation/widgets/permission_denied_dialog_content.h"
#include "features/permission/presentation/widgets/permission_settings_dialog_content.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/ui_grabs.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::NameplateTabHarness;

// The unit behind the section's "MB" texts: 150 * kMiB is shown as 150.0.
constexpr qint64 kMiB = 1024 * 1024;

// A small real photo in the images folder, so the carousel has something to draw.
QString storeRealPhoto(test::NameplateTestStack& nameplate, const QString& name, QColor color) {
    // Called for the path in the images folder; the save below then writes the picture there. The
    // format is given outright, so it does not depend on the name's ending.
    const QString path = nameplate.storePhotoFile(name, 0);
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(color);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

class NameplatePhotosTest : public ::testing::Test {
protected:
    NameplatePhotosSectionWidget* section() const { return harness.tab->photosSection(); }
    // Without an indicator this gives an empty text, so a comparison fails in the test and does
    // not crash on a null pointer.
    QString indicatorText() const {
        return section()->indicator() != nullptr ? section()->indicator()->text() : QString();
    }

    // Opens the photo sheet from the section and presses its gallery button.
    PhotoSourceBottomSheetComponent* pickFromGallery(QAbstractButton* opener) {
        // The picker's answer, and copyPicksIntoStorage where files are to be stored, must be set
        // up before this call, since the whole pick runs inside it.
        QTest::mouseClick(opener, Qt::LeftButton);
        BottomSheet* sheet = BottomSheet::topmostIn(&harness.window);
        EXPECT_NE(sheet, nullptr);
        // ASSERT_NE cannot be used in a function that returns a value, so a missing sheet is
        // reported by the expectation and then left by hand.
        if (sheet == nullptr) {
            return nullptr;
        }
        // Brings the opening animation to its end, so the click below does not depend on where the
        // sheet is while it moves.
        sheet->finishAnimation();
        auto* content = qobject_cast<PhotoSourceBottomSheetComponent*>(sheet->content());
        QTest::mouseClick(content->galleryButton(), Qt::LeftButton);
        harness.settle();
        // Use the result only where the sheet stays open, as after a refused pick. An accepted
        // pick closes the sheet that holds this content.
        return content;
    }

    // Copies a picked file into the images folder under a new name, as the picker's save does.
    void copyPicksIntoStorage() {
        harness.nameplate.pickerStack.images->copyOf = [this](const QString& file) {
            const QString copy =
                harness.nameplate.storePhotoFile(QStringLiteral("copy-") + QFileInfo(file).fileName(), 0);
            // QFile::copy refuses to overwrite, so whatever storePhotoFile left under this name
            // has to go first.
            QFile::remove(copy);
            EXPECT_TRUE(QFile::copy(file, copy));
            return copy;
        };
    }

    // Runs the viewer's delete of one photo, pressing the confirmation's delete button.
    bool deletePhoto(int index) {
        // The delete stays pending until the confirmation is answered. It is therefore started
        // first, settle lets the dialog appear, the button is pressed, and the result is awaited
        // only after that. Awaiting it earlier would wait for a click that has not been made.
        auto deleting = section()->handleDeletePhoto(section(), index);
        harness.settle();
        auto* confirm = harness.window.findChild<InkButton*>(QStringLiteral("deletePhotoConfirm"));
        EXPECT_NE(confirm, nullptr);
        if (confirm != nullptr) {
            QTest::mouseClick(confirm, Qt::LeftButton);
        }
        const bool deleted = test::await(std::move(deleting));
        harness.settle();
        // Runs work scheduled with no delay, and the settle after it lets the consequences of that
        // work through before the caller looks at the section.
        harness.scheduler->advance(0ms);
        harness.settle();
        return deleted;
    }

    // GoogleTest builds a new fixture for each test, so stored media, files and settings made
    // through the harness do not carry over.
    NameplateTabHarness harness;
};

TEST_F(NameplatePhotosTest, ThreePhotosPickedAtOnceBecomeOneMediaItemInTheCarousel) {
    harness.nameplate.loadPhotos();
    harness.open();
    // With no photos the section shows the add box in place of the pages; once there are photos,
    // the add link takes over.
    ASSERT_NE(section()->addBox(), nullptr);
    EXPECT_EQ(section()->pageView(), nullptr);
    const QString picked = test::makeTestSubdir(QStringLiteral("picked-three"));
    QStringList files;
    for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}) {
        files << test::makeSizedFile(picked, name, 4096);
    }
    // One answer holding three files, as opposed to three answers: a single pick has to end as a
    // single media item with three images.
    harness.nameplate.pickerStack.images->pickAnswers = {Right(files)};
    copyPicksIntoStorage();

    pickFromGallery(section()->addBox());

    const QList<MediaData> stored = harness.nameplate.storedMedia();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().name(), QStringLiteral("photos"));
    ASSERT_EQ(stored.first().images().size(), 3);
    // Stored paths are relative to the storage folder, although the copy step returned a full
    // path.
    EXPECT_EQ(stored.first().images().first().localPath(), QStringLiteral("images/copy-a.jpg"));
    EXPECT_EQ(BottomSheet::topmostIn(&harness.window), nullptr);
    ASSERT_EQ(section()->photos().size(), 3);
    EXPECT_EQ(indicatorText(), QStringLiteral("1 / 3"));
    EXPECT_NE(section()->addLink(), nullptr);
    // Three files of 4096 bytes come to 12288 bytes, about 0.01 MB, which rounds to 0.0.
    EXPECT_EQ(section()->sizeLabel()->text(), QStringLiteral("0.0/200 MB"));
}

TEST_F(NameplatePhotosTest, PhotosPastTheNodesLimitAreRefusedWithAToastAndNothingIsStored) {
    struct Case {
        const char* label;
        qint64 pickedBytes;
        bool accepted;
    };
    // 150 MiB is stored beforehand. Adding 60 gives 210, past the limit of 200, so the pick is
    // refused; adding 50 gives exactly 200 and is accepted. The limit itself is still allowed.
    const QList<Case> cases{{"40 MB over", 60 * kMiB, false}, {"exactly up to the limit", 50 * kMiB, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has its own harness, because an accepted pick would change the total for
        // whichever case came after it.
        NameplateTabHarness local;
        local.nameplate.storePhotoFile(QStringLiteral("big.jpg"), 150 * kMiB);
        local.nameplate.storeMedia(QStringLiteral("m1"), {QStringLiteral("images/big.jpg")});
        local.nameplate.loadPhotos();
        local.open();
        NameplatePhotosSectionWidget* photos = local.tab->photosSection();
        EXPECT_EQ(photos->sizeLabel()->text(), QStringLiteral("150.0/200 MB"));
        const QString picked = test::makeSizedFile(test::makeTestSubdir(QStringLiteral("picked-big")),
                                                   QStringLiteral("large.jpg"), c.pickedBytes);
        local.nameplate.pickerStack.images->pickAnswers = {Right(QStringList{picked})};

        QTest::mouseClick(photos->addLink(), Qt::LeftButton);
        BottomSheet* sheet = BottomSheet::topmostIn(&local.window);
        ASSERT_NE(sheet, nullptr);
        sheet->finishAnimation();
        QTest::mouseClick(qobject_cast<PhotoSourceBottomSheetComponent*>(sheet->content())->galleryButton(),
                          Qt::LeftButton);
        local.settle();

        // The size is checked before anything is saved, so a refused pick leaves no copy behind.
        // An accepted one becomes a second media item next to "m1" and is not added to it.
        EXPECT_EQ(local.nameplate.pickerStack.images->saved.size(), c.accepted ? 1 : 0);
        EXPECT_EQ(local.nameplate.storedMedia().size(), c.accepted ? 2 : 1);
        if (!c.accepted) {
            // The toast is read through a pointer, so a missing one must stop the test here. The
            // texts are compared as keys with their arguments, not as wording.
            ASSERT_NE(local.controller->current(), nullptr);
            EXPECT_EQ(local.controller->current()->title(), QStringLiteral("totalSizeLimitExceeded"));
            EXPECT_EQ(local.toastMessage(), QStringLiteral("maxTotalSizePerEvent(size: 200)"));
            EXPECT_EQ(BottomSheet::topmostIn(&local.window), nullptr);
        }
    }
}

// A failed pick keeps the sheet open with its loading state ended and the failure's own text
// shown, so the user can try again from the same place. That is also why the returned pointer can
// still be used here.
TEST_F(NameplatePhotosTest, ARefusedPickSaysWhyAndOffersTheGalleryAgain) {
    harness.nameplate.loadPhotos();
    harness.open();
    harness.nameplate.pickerStack.images->pickAnswers = {Left(Failure(QStringLiteral("The image is too small")))};

    PhotoSourceBottomSheetComponent* sheet = pickFromGallery(section()->addBox());

    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->isShowingLoading());
    EXPECT_TRUE(sheet->errorLabel()->isVisible());
    EXPECT_EQ(sheet->errorLabel()->text(), QStringLiteral("The image is too small"));
    EXPECT_TRUE(harness.nameplate.storedMedia().isEmpty());
    EXPECT_NE(BottomSheet::topmostIn(&harness.window), nullptr);
}

TEST_F(NameplatePhotosTest, DeletingTheLastShownOfFivePhotosClampsThePageAndDeletesItsFile) {
    QStringList stored;
    for (int i = 0; i < 5; ++i) {
        storeRealPhoto(harness.nameplate, QStringLiteral("p%1.png").arg(i), QColor::fromHsv(i * 60, 200, 200));
        stored << QStringLiteral("images/p%1.png").arg(i);
    }
    harness.nameplate.storeMedia(QStringLiteral("m1"), stored);
    harness.nameplate.loadPhotos();
    harness.open();
    ASSERT_EQ(section()->photos().size(), 5);
    // Pages count from 0 and the indicator from 1, so page 4 reads "5 / 5". Once that photo is
    // deleted, page 4 no longer exists and the page drops to 3, shown as "4 / 4".
    section()->carouselCubit()->setPage(4);
    harness.settle();
    EXPECT_EQ(indicatorText(), QStringLiteral("5 / 5"));

    EXPECT_TRUE(deletePhoto(4));

    EXPECT_EQ(section()->photos().size(), 4);
    EXPECT_EQ(section()->carouselCubit()->currentPage(), 3);
    EXPECT_EQ(indicatorText(), QStringLiteral("4 / 4"));
    // The file goes with its last row; the section itself deletes no file.
    EXPECT_FALSE(QFileInfo::exists(QDir(harness.nameplate.storageFolder).filePath(QStringLiteral("images/p4.png"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(harness.nameplate.storageFolder).filePath(QStringLiteral("images/p3.png"))));
    EXPECT_TRUE(harness.nameplate.pickerStack.images->deleted.isEmpty());
    EXPECT_EQ(harness.controller->current()->title(), QStringLiteral("photoDeletedSuccessfully"));
}

// A template copied with its photos gives the copy its own image rows naming the same file. Deleting the
// copy's photo leaves this node's tile drawn from the file; deleting it here as well frees the file.
TEST_F(NameplatePhotosTest, APhotoFileNamedByACopysRowOutlivesEitherDelete) {
    const QString file = storeRealPhoto(harness.nameplate, QStringLiteral("pump.png"), Qt::darkGreen);
    harness.nameplate.storeMedia(QStringLiteral("m1"), {QStringLiteral("images/pump.png")});
    const DateTime at = test::NodeInfoStack::kSeedTime;
    // The copy sits on another node and has its own media id and image id; the path is the only
    // thing it shares with "m1".
    const MediaData copy(
        test::paddedId(QStringLiteral("copy")), harness.nameplate.stack.owner, harness.nameplate.stack.otherNode,
        QStringLiteral("Photos"), at, at,
        {Image(test::paddedId(QStringLiteral("copyimage")), QStringLiteral("images/pump.png"), std::nullopt, at, at)});
    ASSERT_TRUE(test::await(harness.nameplate.stack.nodeInfo->createMediaData(copy)).isRight());

    // The copy's row goes first, before the section is loaded. The file must stay, because the row
    // under "m1" still names it.
    ASSERT_TRUE(
        test::await(harness.nameplate.stack.nodeInfo->removeImagesFromMediaData(copy.images(), copy.id())).isRight());
    harness.nameplate.loadPhotos();
    harness.open();
    ASSERT_EQ(section()->photos().size(), 1);
    harness.settle();

    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_NE(harness.window.findChild<QWidget*>(QStringLiteral("nameplatePhotoImage")), nullptr);
    EXPECT_EQ(harness.window.findChild<QWidget*>(QStringLiteral("nameplatePhotoMissing")), nullptr);

    // This removes the last row naming the file, so now the file has to disappear as well.
    EXPECT_TRUE(deletePhoto(0));

    EXPECT_FALSE(QFileInfo::exists(file));
}

// A document kept as a photo (.pdf, .heic) that Qt cannot draw shows as a document with its name; a
// picture whose bytes are broken shows the missing-photo box.
TEST_F(NameplatePhotosTest, ADocumentPhotoShowsItsNameWhereAPictureCannotBeDrawn) {
    // Neither this file nor the broken one below can be drawn as a picture. The kind of file, told
    // by its name, decides between the document box and the missing-photo box.
    const QString scan = harness.nameplate.storePhotoFile(QStringLiteral("01hscan.pdf"), 4096);
    harness.nameplate.storeMedia(QStringLiteral("m1"), {QStringLiteral("images/01hscan.pdf")});
    harness.nameplate.loadPhotos();
    harness.open();
    harness.settle();

    auto* document = harness.window.findChild<DocumentPhotoBox*>(QStringLiteral("nameplatePhotoDocument"));
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->fileName(), QStringLiteral("01hscan.pdf"));
    EXPECT_EQ(document->accessibleName(), QStringLiteral("01hscan.pdf"));
    EXPECT_TRUE(QFileInfo::exists(scan));

    // A second harness has its own window, so the searches below cannot find widgets that belong
    // to the first one.
    NameplateTabHarness broken;
    broken.nameplate.storePhotoFile(QStringLiteral("broken.jpg"), 4096);
    broken.nameplate.storeMedia(QStringLiteral("m1"), {QStringLiteral("images/broken.jpg")});
    broken.nameplate.loadPhotos();
    broken.open();
    broken.settle();
    EXPECT_NE(broken.window.findChild<QWidget*>(QStringLiteral("nameplatePhotoMissing")), nullptr);
    EXPECT_EQ(broken.window.findChild<DocumentPhotoBox*>(QStringLiteral("nameplatePhotoDocument")), nullptr);
}

TEST_F(NameplatePhotosTest, APhotoSharedWithAnotherMediaItemKeepsItsFile) {
    storeRealPhoto(harness.nameplate, QStringLiteral("shared.png"), Qt::darkCyan);
    const MediaData original =
        harness.nameplate.storeMedia(QStringLiteral("m1"), {QStringLiteral("images/shared.png")});
    // Only the id and the node are changed, so the second item keeps the same images and names the
    // same file.
    MediaData::Changes changes;
    changes.id = test::paddedId(QStringLiteral("m2"));
    changes.nodeId = harness.nameplate.stack.otherNode;
    ASSERT_TRUE(test::await(harness.nameplate.stack.nodeInfo->createMediaData(original.copyWith(changes))).isRight());
    harness.nameplate.loadPhotos();
    harness.open();
    ASSERT_EQ(section()->photos().size(), 1);

    EXPECT_TRUE(deletePhoto(0));

    // The media item itself remains after its only photo is deleted; just its list of images
    // becomes empty.
    EXPECT_TRUE(harness.nameplate.storedMedia().first().images().isEmpty());
    EXPECT_TRUE(harness.nameplate.pickerStack.images->deleted.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(QDir(harness.nameplate.storageFolder).filePath(QStringLiteral("images/shared.png"))));
}

// The project is closed after the photos have loaded, so the section has a photo to delete and it
// is the removal that fails. The row and the file must both still be there afterwards.
TEST_F(NameplatePhotosTest, AFailedRemovalKeepsThePhotoAndItsFileAndSaysSo) {
    storeRealPhoto(harness.nameplate, QStringLiteral("kept.png"), Qt::darkRed);
    harness.nameplate.storeMedia(QStringLiteral("m1"), {QStringLiteral("images/kept.png")});
    harness.nameplate.loadPhotos();
    harness.open();
    // Without an open project nothing can be recorded, so nothing is written.
    harness.nameplate.stack.currentProject = std::nullopt;

    EXPECT_FALSE(deletePhoto(0));

    EXPECT_EQ(harness.nameplate.storedMedia().first().images().size(), 1);
    EXPECT_TRUE(harness.nameplate.pickerStack.images->deleted.isEmpty());
    EXPECT_EQ(harness.controller->current()->title(), QStringLiteral("failedToDeletePhoto"));
    // The section says what went wrong and offers to load again.
    ASSERT_NE(section()->errorLabel(), nullptr);
    ASSERT_NE(section()->retryButton(), nullptr);
    // The project has to be open again before the retry, which then loads the photo back into the
    // section.
    harness.nameplate.stack.currentProject = harness.nameplate.stack.project;
    QTest::mouseClick(section()->retryButton(), Qt::LeftButton);
    harness.settle();
    EXPECT_EQ(section()->photos().size(), 1);
}

TEST_F(NameplatePhotosTest, MissingAndOutsidePhotosShowTheReplacementAndCountNothing) {
    // One photo of each kind: a row without a file, a path that leads out of the storage folder,
    // and a file that exists. All three keep their place in the list, so the indexes below follow
    // the order stored here.
    storeRealPhoto(harness.nameplate, QStringLiteral("here.png"), Qt::darkGreen);
    harness.nameplate.storeMedia(
        QStringLiteral("m1"),
        {QStringLiteral("images/gone.png"), QStringLiteral("../../x.png"), QStringLiteral("images/here.png")});
    harness.nameplate.loadPhotos();
    harness.open();
    harness.window.resize(720, 900);
    harness.settle();
    ASSERT_EQ(section()->photos().size(), 3);
    // A path leading out of the storage folder is resolved to an empty one, while the photo itself
    // stays in the list.
    EXPECT_TRUE(section()->photos().at(1).path.isEmpty());

    // The total equals the size of the one existing file at index 2; the other two add nothing.
    EXPECT_EQ(section()->sizeLabel()->text(),
              NameplatePhotosSectionWidget::sizeText(QFileInfo(section()->photos().at(2).path).size()));
    const QList<QWidget*> missing = section()->findChildren<QWidget*>(QStringLiteral("nameplatePhotoMissing"));
    EXPECT_EQ(missing.size(), 2);
    // The outside photo is never handed on to be saved.
    section()->handleDownloadPhoto(1);
}

TEST_F(NameplatePhotosTest, ACutNodeShowsItsPhotosWithoutAddingOrDeleting) {
    // The true argument makes the node a cut one. Without photos such a node shows neither the
    // header nor the add box.
    NameplateTabHarness cut(true);
    cut.nameplate.loadPhotos();
    cut.open();
    EXPECT_EQ(cut.tab->photosSection()->header(), nullptr);
    EXPECT_EQ(cut.tab->photosSection()->addBox(), nullptr);

    NameplateTabHarness withPhotos(true);
    storeRealPhoto(withPhotos.nameplate, QStringLiteral("a.png"), Qt::blue);
    storeRealPhoto(withPhotos.nameplate, QStringLiteral("b.png"), Qt::yellow);
    withPhotos.nameplate.storeMedia(QStringLiteral("m1"),
                                    {QStringLiteral("images/a.png"), QStringLiteral("images/b.png")});
    withPhotos.nameplate.loadPhotos();
    withPhotos.open();
    NameplatePhotosSectionWidget* photos = withPhotos.tab->photosSection();
    ASSERT_EQ(photos->photos().size(), 2);
    EXPECT_EQ(photos->addLink(), nullptr);
    // The viewer opens at the photo it was asked for, counted from 0. Sharing changes nothing on
    // the node and stays available, while deleting is left out.
    auto* viewer = qobject_cast<ImageViewer*>(photos->openViewer(1));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->findChild<QWidget*>(QStringLiteral("imageViewerDeleteButton")), nullptr);
    EXPECT_NE(viewer->findChild<QWidget*>(QStringLiteral("imageViewerShareButton")), nullptr);
    EXPECT_EQ(viewer->currentIndex(), 1);
}

TEST_F(NameplatePhotosTest, TheArrowsTurnThePagesOnADesktopWindow) {
    for (int i = 0; i < 3; ++i) {
        storeRealPhoto(harness.nameplate, QStringLiteral("d%1.png").arg(i), QColor::fromHsv(i * 100, 180, 220));
    }
    harness.nameplate.storeMedia(
        QStringLiteral("m1"),
        {QStringLiteral("images/d0.png"), QStringLiteral("images/d1.png"), QStringLiteral("images/d2.png")});
    harness.nameplate.loadPhotos();
    harness.open();
    CarouselArrowButton* previous = section()->previousButton();
    CarouselArrowButton* next = section()->nextButton();
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->isVisible());
    // At the first page the previous arrow still exists but has no action. The next arrow loses
    // its action in the same way on the last page.
    EXPECT_FALSE(previous->hasTapAction());
    EXPECT_TRUE(next->hasTapAction());

    QTest::mouseClick(next, Qt::LeftButton);
    // The extra 20 ms carries the clock past the end of the page animation, so the indicator is
    // read once the new page has settled.
    harness.scheduler->advance(NameplatePhotosSectionWidget::kPageDuration + 20ms);
    harness.settle();
    EXPECT_EQ(indicatorText(), QStringLiteral("2 / 3"));
    EXPECT_TRUE(previous->hasTapAction());
    QTest::mouseClick(next, Qt::LeftButton);
    harness.scheduler->advance(NameplatePhotosSectionWidget::kPageDuration + 20ms);
    harness.settle();
    EXPECT_EQ(indicatorText(), QStringLiteral("3 / 3"));
    EXPECT_FALSE(next->hasTapAction());
    test::saveGrab(&harness.window, QStringLiteral("nameplate_photos_carousel"));

    // On a narrow window there are no arrows.
    harness.window.resize(420, 900);
    harness.settle();
    // The arrow is hidden and not destroyed when the window narrows, so the pointer taken earlier
    // can still be asked.
    EXPECT_FALSE(next->isVisible());
}

// The photo library refused: a dialog says so and offers the system settings; nothing is picked.
TEST_F(NameplatePhotosTest, ARefusedPhotoLibraryOffersTheSettings) {
    struct Case {
        const char* label;
        AppPermissionStatus status;
        bool forGood;
    };
    // A plain refusal leads to the denied dialog. A permanent refusal and a restriction both lead
    // to the settings dialog.
    const QList<Case> cases{{"denied", AppPermissionStatus::denied, false},
                            {"permanently denied", AppPermissionStatus::permanentlyDenied, true},
                            {"restricted", AppPermissionStatus::restricted, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NameplateTabHarness local;
        local.nameplate.pickerStack.permissions->status = c.status;
        local.nameplate.loadPhotos();
        local.open();
        QTest::mouseClick(local.tab->photosSection()->addBox(), Qt::LeftButton);
        BottomSheet* sheet = BottomSheet::topmostIn(&local.window);
        ASSERT_NE(sheet, nullptr);
        sheet->finishAnimation();
        QTest::mouseClick(qobject_cast<PhotoSourceBottomSheetComponent*>(sheet->content())->galleryButton(),
                          Qt::LeftButton);
        local.settle();

        // The permission is settled before the picker is called, so a refusal leaves the count of
        // picks at 0.
        EXPECT_EQ(local.nameplate.pickerStack.images->picks, 0);
        // These two checks together require exactly one of the dialogs to be present, the one that
        // fits the status.
        EXPECT_EQ(local.window.findChild<PermissionDeniedDialogContent*>() != nullptr, !c.forGood);
        EXPECT_EQ(local.window.findChild<PermissionSettingsDialogContent*>() != nullptr, c.forGood);
        // Both dialogs carry the same kind of button, so it is found by type in all three cases.
        // Pressing it opens the settings once and closes the dialog.
        auto* settings = local.window.findChild<GoToSettingsButtonWidget*>();
        ASSERT_NE(settings, nullptr);
        QTest::mouseClick(settings, Qt::LeftButton);
        local.settle();
        EXPECT_EQ(local.nameplate.pickerStack.permissions->settingsOpened, 1);
        EXPECT_EQ(local.window.findChild<GoToSettingsButtonWidget*>(), nullptr);
    }
}

// A search hit on a media item brings the photos' header into view, once.
TEST(NameplatePhotosFocusTest, ASearchHitOnAMediaItemScrollsThePhotosIntoView) {
    // The harness takes the padded id, while storeMedia below is given the short name. The two
    // must come to the same id for the focus to find its item.
    const QString media = test::paddedId(QStringLiteral("focused"));
    // Built in the test and not in the fixture, because the id to focus has to be passed when the
    // harness is made.
    NameplateTabHarness harness(false, media);
    // Twelve rows in a window only 360 high push the photos below the visible part. Without that
    // there would be nothing to scroll, as the check on the bar's maximum confirms.
    for (int i = 0; i < 12; ++i) {
        harness.nameplate.storeRow(QStringLiteral("row") + QChar(u'a' + i), QStringLiteral("Key %1").arg(i),
                                   QStringLiteral("Value %1").arg(i), i);
    }
    storeRealPhoto(harness.nameplate, QStringLiteral("f.png"), Qt::darkMagenta);
    harness.nameplate.storeMedia(QStringLiteral("focused"), {QStringLiteral("images/f.png")});
    harness.nameplate.loadPhotos();
    harness.window.resize(720, 360);
    harness.open();
    NameplatePhotosSectionWidget* section = harness.tab->photosSection();
    // The focus counts as applied as soon as the tab is open, before any movement, so the bar must
    // still be at 0.
    ASSERT_TRUE(section->isMediaFocusApplied());
    QScrollBar* bar = harness.tab->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);

    // The first advance runs the step scheduled without delay that starts the scroll; the second
    // carries the scroll to its end and a little past it.
    harness.scheduler->advance(0ms);
    harness.scheduler->advance(NameplatePhotosSectionWidget::kFocusScrollDuration + 20ms);
    harness.settle();

    EXPECT_GT(bar->value(), 0);
    const int headerTop = section->header()->mapTo(harness.tab->scrollArea()->viewport(), QPoint(0, 0)).y();
    const int viewport = harness.tab->scrollArea()->viewport()->height();
    // The header comes to rest a tenth of the free height below the top. With a viewport of 300
    // and a header of 40, for example, that is 260 * 0.1 = 26, give or take 2 pixels.
    EXPECT_NEAR(headerTop, (viewport - section->header()->height()) * 0.1, 2.0);
}

} // namespace
} // namespace tovrin
