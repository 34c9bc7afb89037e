// A node's nameplate kept through its screen in the whole application: parameters added, edited in
// place, dragged to another place, duplicated and deleted, each stored in order with its change records;
// then a search hit on a parameter opens the nameplate page on it, marked. Photos added through the
// image dialog and deleted with their copies.

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/bottom_sheet/bottom_sheet.h"
#include "core/presentation/image_viewer/image_viewer.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/widgets/images/optimized_file_image.h"
#include "features/graph/presentation/widgets/graph_search_overlay_component.h"
#include "features/graph/presentation/widgets/search_item_tile_widget.h"
#include "features/node_info/presentation/state/nameplate_parameter_table_cubit.h"
#include "features/node_info/presentation/state/node_info_tab_cubit.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_field.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_table_widget.h"
#include "features/node_info/presentation/widgets/nameplate_photos_section_widget.h"
#include "features/node_info/presentation/widgets/nameplate_tab_widget.h"
#include "features/node_info/presentation/widgets/node_info_page_view.h"
#include "features/node_info/presentation/widgets/node_info_screen.h"
#include "features/node_info/presentation/widgets/node_info_screen_component.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/qstring_printers.h"
#include "support/real_clicks.h"
#include "support/temp_dir.h"
#include "support/ui_grabs.h"
#include "widget_app_shell_fixture.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace tovrin {
namespace {

TEST_F(NodeInfoEndToEndTest, TheNameplateIsKeptThroughTheScreenAndASearchHitOpensItOnTheParameter) {
    QString valve;
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Feed system"), QStringLiteral("Valve A"), valve));
    newRecords();
    auto router = sl().get<AppRouter>();

    // The details open from the row's left part on the events page; the nameplate tab is a tap away.
    clickNamed(QStringLiteral("listNodeDetails_") + valve);
    ASSERT_NE(infoScreen(), nullptr);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + valve);
    EXPECT_EQ(infoScreen()->component()->tabCubit()->state(), NodeInfoTab::events);
    clickNamed(QStringLiteral("nodeInfoTab_nameplate"));
    EXPECT_EQ(infoScreen()->component()->tabCubit()->state(), NodeInfoTab::nameplate);
    EXPECT_EQ(infoScreen()->component()->pageView()->currentPage(), 2);
    ASSERT_NE(nameplateTable(), nullptr);
    EXPECT_TRUE(nameplateTable()->rows().isEmpty());

    const QList<std::pair<QString, QString>> added = {{QStringLiteral("Power"), QStringLiteral("5 kW")},
                                                      {QStringLiteral("Voltage"), QStringLiteral("400 V")},
                                                      {QStringLiteral("Speed"), QStringLiteral("1450 rpm")}};
    for (const auto& [key, value] : added) {
        ASSERT_NO_FATAL_FAILURE(addParameter(key, value));
        EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("general_data add")}) << key.toStdString();
    }
    ASSERT_EQ(shownKeys().size(), 3);
    QStringList sortedKeys = shownKeys();
    sortedKeys.sort();
    EXPECT_EQ(sortedKeys, (QStringList{QStringLiteral("Power"), QStringLiteral("Speed"), QStringLiteral("Voltage")}));

    // Edited in place: a tap opens the row, the value is retyped and Enter stores it.
    ASSERT_NE(displayRow(QStringLiteral("Power")), nullptr);
    test::clickInRunningLoop(displayRow(QStringLiteral("Power")));
    settle();
    ASSERT_NE(nameplateTable(), nullptr);
    ASSERT_EQ(nameplateTable()->tableCubit()->state().editingId(),
              std::optional<QString>(rowIdOf(QStringLiteral("Power"))));
    nameplateTable()->valueField()->clear();
    QTest::keyClicks(nameplateTable()->valueField(), QStringLiteral("7.5 kW"));
    QTest::keyClick(nameplateTable()->valueField(), Qt::Key_Return);
    settle();
    QStringList edited = newRecords();
    edited.sort();
    EXPECT_EQ(edited, (QStringList{QStringLiteral("general_data update updated_at"),
                                   QStringLiteral("general_data update value")}));

    // The first row dragged below the third: the stored order follows what is shown.
    const QStringList before = shownKeys();
    ASSERT_NO_FATAL_FAILURE(dragParameter(before[0], before[2]));
    const QStringList dragged{before[1], before[2], before[0]};
    EXPECT_EQ(shownKeys(), dragged);
    const QStringList reordered = newRecords();
    EXPECT_EQ(kinds(reordered), QStringList{QStringLiteral("general_data update")});
    EXPECT_TRUE(reordered.contains(QStringLiteral("general_data update sort_order")))
        << reordered.join(QLatin1Char('\n')).toStdString();
    QStringList storedKeys;
    for (const QString& stored : storedNameplate(valve)) {
        storedKeys << stored.mid(1).section(QLatin1Char('='), 0, 0);
    }
    EXPECT_EQ(storedKeys, dragged);

    // Duplicated through the row menu: a new row with the same key and value at sort order 0.
    ASSERT_NO_FATAL_FAILURE(chooseForParameter(QStringLiteral("Voltage"), QStringLiteral("duplicate")));
    EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("general_data add")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM general_datas WHERE node_id = '%1' AND key = 'Voltage' AND "
                                    "value = '400 V'")
                         .arg(valve)),
              QStringList{QStringLiteral("2")});

    // Deleted through the row menu and its confirmation.
    ASSERT_NO_FATAL_FAILURE(chooseForParameter(QStringLiteral("Speed"), QStringLiteral("delete")));
    clickNamed(QStringLiteral("deleteParameterConfirm"));
    EXPECT_EQ(kinds(newRecords()), QStringList{QStringLiteral("general_data delete")});
    const QStringList stored = storedNameplate(valve);
    EXPECT_EQ(stored.size(), 3);
    EXPECT_FALSE(stored.join(QLatin1Char(',')).contains(QStringLiteral("Speed")));
    EXPECT_TRUE(stored.contains(QStringLiteral("'Power=7.5 kW@2'"))) << stored.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(stored.filter(QStringLiteral("Voltage=400 V")).size(), 2);
    EXPECT_EQ(shownKeys().size(), 3);
    test::saveGrab(&window, QStringLiteral("shell_node_info_nameplate"));

    // Back to the project, where the search finds the parameter and opens the nameplate page on it.
    clickNamed(QStringLiteral("nodeInfoScreenClose"));
    test::flushDeletes();
    ASSERT_EQ(infoScreen(), nullptr);
    ASSERT_TRUE(router->currentLocation().startsWith(QStringLiteral("/graph/")));
    typeSearch(QStringLiteral("Power"));
    ASSERT_EQ(hits().size(), 1) << hits().join(QLatin1Char('\n')).toStdString();
    const QString power =
        column(QStringLiteral("SELECT id FROM general_datas WHERE key = 'Power'")).value(0).mid(1).chopped(1);
    ASSERT_FALSE(panel()->tiles().isEmpty());
    test::clickInRunningLoop(panel()->tiles().front());
    test::drainEventLoop();
    scheduler->advance(std::chrono::milliseconds(400));
    test::drainEventLoop();
    ASSERT_NE(infoScreen(), nullptr);
    EXPECT_EQ(router->currentLocation(), QStringLiteral("/node/") + valve);
    EXPECT_EQ(infoScreen()->component()->tabCubit()->state(), NodeInfoTab::nameplate);
    EXPECT_EQ(infoScreen()->component()->pageView()->currentPage(), 2);
    EXPECT_EQ(infoScreen()->component()->nameplateTab()->focusEntityId(), std::optional<QString>(power));
    ASSERT_NE(nameplateTable(), nullptr);
    EXPECT_TRUE(nameplateTable()->isFieldHighlighted(power));
    test::saveGrab(&window, QStringLiteral("shell_node_info_nameplate_search_hit"));
    AppPageTransitions::setAnimationsEnabled(true);
}

// Photos of a node as a person adds and deletes them: the desktop's image dialog answers three photos,
// which are copied into the images folder and kept as one media item with its records; one deleted
// photo takes its rows and its copy with it.
TEST_F(NodeInfoEndToEndTest, PhotosAreAddedThroughTheImageDialogAndDeletedWithTheirCopies) {
    auto desktop = std::make_shared<test::FakeDesktopServices>();
    desktopServices = desktop;
    QString valve;
    ASSERT_NO_FATAL_FAILURE(addItemInNewProject(QStringLiteral("Feed system"), QStringLiteral("Valve A"), valve));
    clickNamed(QStringLiteral("listNodeDetails_") + valve);
    ASSERT_NE(infoScreen(), nullptr);
    clickNamed(QStringLiteral("nodeInfoTab_nameplate"));
    settle();
    newRecords();

    // Three photos where the user keeps them; each large enough to pass as a photo.
    const QString picked = test::makeTestSubdir(QStringLiteral("camera-roll"));
    QStringList photos;
    const QList<QColor> colors{QColor(0x3E, 0x36, 0xD3), QColor(0x84, 0xAB, 0x54), QColor(0xD3, 0x7A, 0x36)};
    for (int i = 0; i < colors.size(); ++i) {
        QImage image(640, 400, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 640, 400);
        gradient.setColorAt(0, colors.at(i));
        gradient.setColorAt(1, colors.at(i).lighter(170));
        painter.fillRect(image.rect(), gradient);
        painter.setPen(Qt::white);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Nameplate %1").arg(i + 1));
        painter.end();
        const QString path = QDir(picked).filePath(QStringLiteral("IMG_%1.JPG").arg(i + 1));
        ASSERT_TRUE(image.save(path, "JPG", 95));
        ASSERT_GT(QFileInfo(path).size(), 1024);
        photos << path;
    }
    desktop->answerNext(photos);

    clickNamed(QStringLiteral("nameplateAddPhotoBox"));
    settle();
    auto* sheet = window.findChild<BottomSheet*>();
    ASSERT_NE(sheet, nullptr);
    sheet->finishAnimation();
    test::saveGrab(&window, QStringLiteral("shell_node_info_photo_sheet"));
    clickNamed(QStringLiteral("addFromGalleryButton"));
    settle();
    scheduler->advance(std::chrono::milliseconds(400));
    settle();

    const QString media = QStringLiteral("SELECT COUNT(*) FROM media_datas WHERE node_id = '%1'").arg(valve);
    EXPECT_EQ(column(media), QStringList{QStringLiteral("1")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM images")), QStringList{QStringLiteral("3")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM media_data_images")), QStringList{QStringLiteral("3")});
    EXPECT_EQ(kinds(newRecords()), (QStringList{QStringLiteral("media_data add"), QStringLiteral("image add"),
                                                QStringLiteral("media_data_image add")}));
    // Each image is recorded field by field, its paths under "localPath" and "globalPath".
    const QStringList imageFields = column(
        QStringLiteral("SELECT DISTINCT field_name FROM changelogs WHERE object_type = 'image' ORDER BY field_name"));
    EXPECT_TRUE(imageFields.contains(QStringLiteral("'localPath'")) &&
                imageFields.contains(QStringLiteral("'globalPath'")))
        << imageFields.join(QLatin1Char(',')).toStdString();
    const QStringList storedPaths = column(QStringLiteral(
        "SELECT after_value FROM changelogs WHERE object_type = 'image' AND field_name = 'localPath' ORDER BY rowid"));
    ASSERT_EQ(storedPaths.size(), 3);
    for (const QString& path : storedPaths) {
        EXPECT_TRUE(path.contains(QStringLiteral("images/")) && path.contains(QStringLiteral(".JPG")))
            << path.toStdString();
    }
    const QDir images(QDir(test::testDir()).filePath(QStringLiteral("images")));
    const QStringList copies = images.entryList(QDir::Files);
    EXPECT_EQ(copies.size(), 3) << copies.join(QLatin1Char(',')).toStdString();
    for (const QString& photo : photos) {
        EXPECT_TRUE(QFileInfo::exists(photo)) << "the picked file stays where it was";
    }

    NameplatePhotosSectionWidget* section = infoScreen()->component()->nameplateTab()->photosSection();
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->photos().size(), 3);
    ASSERT_NE(section->indicator(), nullptr);
    EXPECT_EQ(section->indicator()->text(), QStringLiteral("1 / 3"));
    // The photo shown and the next are decoded on a worker and fade in: the loop runs until they are in.
    const auto shownPhotosIn = [&] {
        const QList<OptimizedFileImage*> decoded = section->findChildren<OptimizedFileImage*>();
        return decoded.size() >= 2 && std::all_of(decoded.cbegin(), decoded.cend(), [](OptimizedFileImage* image) {
                   return image->hasImage() && image->opacity() >= 1;
               });
    };
    QElapsedTimer waited;
    waited.start();
    while (!shownPhotosIn() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 25);
    }
    EXPECT_TRUE(shownPhotosIn());
    test::saveGrab(&window, QStringLiteral("shell_node_info_photos_carousel"));

    // The second photo deleted from the viewer, after its confirmation.
    const QString deletedPath = section->photos().at(1).path;
    auto* viewer = qobject_cast<ImageViewer*>(section->openViewer(1));
    ASSERT_NE(viewer, nullptr);
    viewer->completeAnimations();
    auto deleting = viewer->deleteCurrent();
    settle();
    clickNamed(QStringLiteral("deletePhotoConfirm"));
    test::await(std::move(deleting));
    settle();

    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM images")), QStringList{QStringLiteral("2")});
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM media_data_images")), QStringList{QStringLiteral("2")});
    EXPECT_EQ(kinds(newRecords()),
              (QStringList{QStringLiteral("media_data_image delete"), QStringLiteral("image delete")}));
    EXPECT_FALSE(QFileInfo::exists(deletedPath));
    EXPECT_EQ(images.entryList(QDir::Files).size(), 2);
    AppPageTransitions::setAnimationsEnabled(true);
}

} // namespace
} // namespace tovrin
