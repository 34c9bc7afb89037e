/*
 * Checks the image picker's wiring by filling a fresh service locator and resolving the module's
 * services from it. The registry supplies fakes for the desktop, clock, ids and permissions, but
 * real image storage on a test folder, so files are truly copied and removed. One test compares
 * the pointers that lookups return to tell shared services from those made anew; the other follows
 * one file through pick, save and delete.
 */
#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "features/image_picker/data/datasources/desktop_image_picker.h"
#include "features/image_picker/data/datasources/image_picker_datasource.h"
#include "features/image_picker/data/validators/image_validator.h"
#include "features/image_picker/domain/usecases/delete_images.h"
#include "features/image_picker/domain/usecases/pick_images.h"
#include "features/image_picker/domain/usecases/save_images.h"
#include "features/image_picker/image_picker_cubit_stack.h"
#include "features/image_picker/image_picker_di.h"
#include "features/image_picker/image_picker_test_files.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/fake_wall_clock.h"
#include "support/inline_isolate_runner.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/sequential_id_generator.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A registry of its own with what the module takes from the modules before it and the window shell.
struct ImagePickerRegistry {
    QString storageFolder = test::makeTestSubdir(QStringLiteral("storage"));
    std::shared_ptr<test::FakeDesktopServices> desktop = std::make_shared<test::FakeDesktopServices>();
    ServiceLocator locator;

    ImagePickerRegistry() {
        // Predictable ids make the name of a saved copy predictable, which the save test relies
        // on.
        locator.registerSingleton<IdGenerator>(
            std::make_shared<test::SequentialIdGenerator>(QStringLiteral("01hdiphoto")));
        locator.registerSingleton<DesktopServices>(desktop);
        // The folder path is captured by value, and the same storage object serves both the
        // locator and the file cleaner below, so both work on one folder.
        auto storage = std::make_shared<ImageStorageService>(
            [folder = storageFolder]() -> QCoro::Task<QString> { co_return folder; });
        locator.registerSingleton<ImageStorageService>(storage);
        auto runner = std::make_shared<test::InlineIsolateRunner>();
        locator.registerSingleton<IsolateRunnerInterface>(runner);
        locator.registerSingleton<StoredFileCleaner>(std::make_shared<StoredFileCleaner>(
            std::make_shared<test::MigratedDatabase>(), storage, std::make_shared<test::FakeWallClock>(), runner));
        locator.registerSingleton<PermissionRepository>(permissions);
        // The factories hold a pointer to this registry, so it must stay in place and alive for as
        // long as its locator is used.
        locator.registerFactory<RequestPermission>([this] { return std::make_shared<RequestPermission>(permissions); });
        locator.registerFactory<OpenAppSettings>([this] { return std::make_shared<OpenAppSettings>(permissions); });
        // Called after the registrations above, so what the module depends on is there however
        // early it is looked up.
        ImagePickerDI::registerServices(locator);
    }

    // Declared after the constructor but still initialised before its body runs, so the
    // registrations there can use it.
    std::shared_ptr<test::FakePermissionRepository> permissions = std::make_shared<test::FakePermissionRepository>();
};

TEST(ImagePickerDITest, UseCasesAreNewAtEveryLookupOverOneRepository) {
    ImagePickerRegistry registry;
    ServiceLocator& sl = registry.locator;

    // Both results are alive during the comparison, so a second object cannot land at the first
    // one's address and look the same.
    EXPECT_NE(sl.get<PickImages>(), sl.get<PickImages>());
    EXPECT_NE(sl.get<SaveImages>(), sl.get<SaveImages>());
    EXPECT_NE(sl.get<DeleteImages>(), sl.get<DeleteImages>());
    EXPECT_EQ(sl.get<ImagePickerRepository>(), sl.get<ImagePickerRepository>());
    EXPECT_EQ(sl.get<ImagePickerDatasource>(), sl.get<ImagePickerDatasource>());
    EXPECT_EQ(sl.get<ImageValidator>(), sl.get<ImageValidator>());
    // The lookup is by interface; the cast shows that the desktop picker is what stands behind it.
    EXPECT_NE(std::dynamic_pointer_cast<DesktopImagePicker>(sl.get<ImagePicker>()), nullptr);
    // Every picker holder is new, and starts with nothing picked.
    const auto cubit = sl.get<ImagePickerCubit>();
    EXPECT_NE(cubit, sl.get<ImagePickerCubit>());
    EXPECT_TRUE(cubit->state().is<ImagePickerInitial>());
}

// A photo picked in the desktop's dialog, kept as a copy in the images folder, then deleted again.
TEST(ImagePickerDITest, PickSaveAndDeleteThroughTheRegistry) {
    ImagePickerRegistry registry;
    ServiceLocator& sl = registry.locator;
    // The upper-case extension is deliberate input: the helper still writes a JPEG head for it,
    // and the expected copy below must keep it as written.
    const QString picked =
        test::makeSizedFile(test::makeTestSubdir(QStringLiteral("picked")), QStringLiteral("Nameplate.JPG"), 4096);
    // The answer has to be in place before the pick opens the dialog.
    registry.desktop->answerNext(QStringList{picked});

    const FailureOr<QStringList> pick = test::await(sl.get<PickImages>()->call({PictureSource::gallery}));
    ASSERT_TRUE(pick.isRight());
    EXPECT_EQ(pick.right(), QStringList{picked});

    const FailureOr<QStringList> saved = test::await(sl.get<SaveImages>()->call({pick.right()}));
    ASSERT_TRUE(saved.isRight());
    // The name is the generator's prefix with its first number, 1, padded with zeros, then the
    // picked file's own extension. It matches only if no other id was drawn earlier.
    const QString copy =
        QDir(registry.storageFolder).absoluteFilePath(QStringLiteral("images/01hdiphoto0000000000000001.JPG"));
    EXPECT_EQ(saved.right(), QStringList{copy});
    EXPECT_TRUE(QFile::exists(copy));
    // Saving copies and does not move, so the user's own photo must still be there.
    EXPECT_TRUE(QFile::exists(picked));

    // The delete gets the paths the save returned, so only the stored copy goes and the picked
    // file stays.
    EXPECT_TRUE(test::await(sl.get<DeleteImages>()->call({saved.right()})).isRight());
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_TRUE(QFile::exists(picked));
}

} // namespace
} // namespace tovrin
