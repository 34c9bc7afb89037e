/*
 * Tests how files move between absolute paths on disk and the short paths stored in rows. The
 * service asks two asynchronous providers for the chosen and the default folder, caches the base
 * folder, and its plain, synchronous conversions work from that cache. That makes order matter:
 * before the cache is filled conversions shorten and open nothing, and after a change of folder
 * they stay with the old one until refreshed. Resolving confines each stored path to the images
 * and attachments subfolders and logs a warning for those it refuses. Copying creates what it
 * needs and names the copy after an id.
 */
#include "core/error/handling/exceptions.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The parameter is taken by value so that the coroutine owns its string; a reference could dangle
// once the task is suspended.
QCoro::Task<QString> answer(QString folder) {
    co_return folder;
}

// Has to equal the logged message exactly. The test that expects no refusals would pass with any
// wrong text, while the one that counts them would fail.
const QString kRefused = QStringLiteral("Stored path lies outside the storage folder");

// Each test gets its own service with an empty cache; nothing is initialized until the test asks
// for it.
class ImageStorageServiceTest : public ::testing::Test {
protected:
    ImageStorageServiceTest() {
        m_base = test::testDir() + QStringLiteral("/chosen/Tovrin"); // created by initialize
        // Unlike the chosen folder, the default folder exists from the start.
        m_default = test::makeTestSubdir(QStringLiteral("support"));
        // The lambdas read the members at each call, so a test can assign m_base later and the
        // service sees the new folder the next time it asks. They are no coroutines themselves and
        // only pass a copy to one.
        m_service = std::make_unique<ImageStorageService>([this] { return answer(m_base); },
                                                          [this] { return answer(m_default); });
    }

    // Follows the current m_base; after a test reassigns it, paths under the former folder have to
    // be built from a saved copy.
    QString inBase(const QString& relative) const { return m_base + QLatin1Char('/') + relative; }

    // Declared ahead of the service, so it is already capturing when the service is built and is
    // destroyed after it.
    test::LogCapture m_logs;
    QString m_base;
    QString m_default;
    std::unique_ptr<ImageStorageService> m_service;
};

TEST_F(ImageStorageServiceTest, InitializeCreatesTheBaseFolderAndSubfoldersAreMadeOnDemand) {
    EXPECT_EQ(m_service->cachedBaseFolder(), std::nullopt);
    test::await(m_service->initialize());
    EXPECT_TRUE(QFileInfo(m_base).isDir());
    EXPECT_EQ(m_service->cachedBaseFolder(), m_base);
    // initialize() makes only the base folder; each subfolder appears when its getter is first
    // awaited.
    EXPECT_FALSE(QFileInfo::exists(inBase(QStringLiteral("images"))));

    EXPECT_EQ(test::await(m_service->getImagesDirectory()).path(), inBase(QStringLiteral("images")));
    EXPECT_EQ(test::await(m_service->getAttachmentsDirectory()).path(), inBase(QStringLiteral("attachments")));
    EXPECT_TRUE(QFileInfo(inBase(QStringLiteral("images"))).isDir());
    EXPECT_TRUE(QFileInfo(inBase(QStringLiteral("attachments"))).isDir());
}

TEST_F(ImageStorageServiceTest, AFolderThatCannotBeCreatedReachesTheCaller) {
    const QString file = test::testDir() + QStringLiteral("/plain-file");
    test::writeTextFile(file, "x");
    // The parent is a regular file, so creating a folder beneath it has to fail.
    m_base = file + QStringLiteral("/sub");
    EXPECT_ANY_THROW(test::await(m_service->initialize()));
    // The failed folder was not cached, so the conversions go on behaving as if uninitialized.
    EXPECT_EQ(m_service->cachedBaseFolder(), std::nullopt);
}

// The two directions differ without a cache: shortening hands its input back, while resolving
// answers an empty path.
TEST_F(ImageStorageServiceTest, ConversionsBeforeInitializeChangeNothingAndOpenNothing) {
    EXPECT_EQ(m_service->toRelativePath(inBase(QStringLiteral("images/a.jpg"))),
              inBase(QStringLiteral("images/a.jpg")));
    EXPECT_EQ(m_service->toRelativePath(QStringLiteral("images/a.jpg")), QStringLiteral("images/a.jpg"));
    // Without a known storage folder nothing can be confined, so nothing is opened.
    EXPECT_EQ(m_service->resolveStoredPath(QStringLiteral("images/a.jpg")), QString());
    EXPECT_FALSE(QFileInfo::exists(m_base)); // conversions never create folders
}

TEST_F(ImageStorageServiceTest, ToRelativePathShortensOnlyPathsUnderTheBaseFolder) {
    test::await(m_service->initialize());
    // Gives ".../Tovrin2/images/a.jpg", which starts with the text of the base folder but lies
    // beside it. A bare prefix comparison would cut it wrongly.
    const QString sibling = m_base + QStringLiteral("2/images/a.jpg");
    const QString otherCase = test::testDir() + QStringLiteral("/chosen/TOVRIN/images/a.jpg");
    struct Case {
        QString path;
        QString expected;
    };
    // The base folder itself stays as it is, since nothing would remain of it. The path from
    // "Application Support" is not under this base, yet it is cut to begin at "Tovrin";
    // resolveStoredPath accepts that form again by dropping the repeated folder name.
    const QList<Case> cases = {
        {QStringLiteral("images/a.jpg"), QStringLiteral("images/a.jpg")},
        {m_base, m_base},
        {inBase(QStringLiteral("images/a.jpg")), QStringLiteral("images/a.jpg")},
        {inBase(QStringLiteral("attachments/r.pdf")), QStringLiteral("attachments/r.pdf")},
        {QStringLiteral("/Users/u/Library/Application Support/Tovrin/images/b.jpg"),
         QStringLiteral("Tovrin/images/b.jpg")},
        {QStringLiteral("/elsewhere/images/c.jpg"), QStringLiteral("/elsewhere/images/c.jpg")},
        {otherCase, otherCase}, // case-sensitive comparison
        {sibling, sibling},     // a text prefix that is not the folder
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_service->toRelativePath(c.path), c.expected) << c.path.toStdString();
    }
}

TEST_F(ImageStorageServiceTest, ResolveStoredPathPlacesRowsInsideTheStorageFolder) {
    test::await(m_service->initialize());
    const QDir images = test::await(m_service->getImagesDirectory());
    test::writeTextFile(images.filePath(QStringLiteral("x.jpg")), "x");
    // This file exists under the default folder, which is what separates it from "gone.jpg" in the
    // cases below.
    const QString underDefault = m_default + QStringLiteral("/images/d.jpg");
    test::writeTextFile(underDefault, "d");
    struct Case {
        QString stored;
        QString expected;
    };
    // A path inside the storage folder resolves whether or not the file exists, as "missing.jpg"
    // shows. Under the default folder existence decides: "d.jpg" is there and keeps its path,
    // "gone.jpg" is not and is re-rooted to the chosen folder.
    const QList<Case> cases = {
        {QStringLiteral("images/x.jpg"), inBase(QStringLiteral("images/x.jpg"))},
        {QStringLiteral("images\\x.jpg"), inBase(QStringLiteral("images/x.jpg"))}, // written on Windows
        {QStringLiteral("images/missing.jpg"), inBase(QStringLiteral("images/missing.jpg"))},
        {QStringLiteral("attachments/r.pdf"), inBase(QStringLiteral("attachments/r.pdf"))},
        // The folder's own name repeated in front.
        {QStringLiteral("Tovrin/images/x.jpg"), inBase(QStringLiteral("images/x.jpg"))},
        {QStringLiteral("Tovrin\\images\\y.jpg"), inBase(QStringLiteral("images/y.jpg"))},
        {inBase(QStringLiteral("images/x.jpg")), inBase(QStringLiteral("images/x.jpg"))},
        {underDefault, underDefault},
        // Written under another storage folder or device: re-rooted by the subfolder tail.
        {QStringLiteral("/old/storage/images/z.jpg"), inBase(QStringLiteral("images/z.jpg"))},
        {QStringLiteral("C:\\Users\\u\\AppData\\Roaming\\Tovrin\\attachments\\w.pdf"),
         inBase(QStringLiteral("attachments/w.pdf"))},
        {m_default + QStringLiteral("/images/gone.jpg"), inBase(QStringLiteral("images/gone.jpg"))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_service->resolveStoredPath(c.stored), c.expected) << c.stored.toStdString();
    }
    // Covers the whole loop: re-rooting an old or foreign path is normal work and is not logged as
    // a refusal.
    EXPECT_TRUE(m_logs.withMessage(kRefused).isEmpty());
}

TEST_F(ImageStorageServiceTest, ResolveStoredPathRefusesEverythingOutsideTheStorageFolder) {
    test::await(m_service->initialize());
    test::await(m_service->getImagesDirectory());
    // The file exists and can be read, so a refusal rests on where it lies and not on its absence.
    const QString secret = test::testDir() + QStringLiteral("/secret");
    test::writeTextFile(secret, "private");
    test::writeTextFile(m_default + QStringLiteral("/preferences.json"), "{}");
    test::writeTextFile(inBase(QStringLiteral("tovrin.db")), "db");
    // Being below a storage folder is not enough: "tovrin.db" and "preferences.json" exist there
    // but sit outside images and attachments. With the base at <test>/chosen/Tovrin,
    // "images/../../../secret" climbs to <test>/secret, the file written above. Plain "images"
    // names the subfolder and no file in it.
    const QStringList refused = {
        QStringLiteral("images/../../secret"),
        QStringLiteral("images\\..\\..\\secret"),
        QStringLiteral("../secret"),
        secret,                                 // readable, but outside
        QStringLiteral("C:\\Windows\\win.ini"), // another platform's absolute path
        QStringLiteral("/etc/passwd"),
        QStringLiteral("tovrin.db"), // the storage folder itself is not for rows
        m_default + QStringLiteral("/preferences.json"),
        inBase(QStringLiteral("images/../../../secret")),
        QStringLiteral("images"),
    };
    for (const QString& stored : refused) {
        // Cleared on each turn so that the count of one below belongs to this path alone.
        m_logs.clear();
        EXPECT_EQ(m_service->resolveStoredPath(stored), QString()) << stored.toStdString();
        const auto warnings = m_logs.withMessage(kRefused);
        ASSERT_EQ(warnings.size(), 1) << stored.toStdString();
        // The warning carries the path as stored, backslashes included, so the row it came from
        // can be found.
        EXPECT_EQ((*warnings[0].data)["storedPath"].get<QString>(), stored);
    }
    EXPECT_EQ(m_service->resolveStoredPath(QString()), QString());
}

TEST_F(ImageStorageServiceTest, RefreshFollowsAChangeOfFolder) {
    test::await(m_service->initialize());
    // Kept because inBase() follows m_base, which is about to change.
    const QString oldBase = m_base;
    m_base = test::testDir() + QStringLiteral("/moved/Store");
    // Until refreshed the conversions keep the cached folder.
    EXPECT_EQ(m_service->resolveStoredPath(QStringLiteral("images/a.jpg")), oldBase + QStringLiteral("/images/a.jpg"));
    // Asks the provider again, creates the new folder and replaces the cache. Changing the folder
    // alone has no effect on conversions.
    test::await(m_service->refreshBaseDirAfterChange());
    EXPECT_EQ(m_service->cachedBaseFolder(), m_base);
    EXPECT_TRUE(QFileInfo(m_base).isDir());
    EXPECT_EQ(m_service->resolveStoredPath(QStringLiteral("images/a.jpg")), inBase(QStringLiteral("images/a.jpg")));
    EXPECT_EQ(m_service->toRelativePath(inBase(QStringLiteral("images/a.jpg"))), QStringLiteral("images/a.jpg"));
    // resolver() hands out the same conversion as a callable, here taken after the refresh.
    EXPECT_EQ(m_service->resolver()(QStringLiteral("images/a.jpg")), inBase(QStringLiteral("images/a.jpg")));
}

// initialize() is not called: the copy finds the base folder and creates attachments by itself,
// and it fills the cache that toRelativePath uses below.
TEST_F(ImageStorageServiceTest, CopyFileToPermanentStorageNamesTheCopyAfterTheId) {
    const QString source = test::makeTestSubdir(QStringLiteral("picked")) + QStringLiteral("/report.pdf");
    test::writeTextFile(source, "pdf bytes");
    const QString bare = test::testDir() + QStringLiteral("/picked/README");
    test::writeTextFile(bare, "text");

    const QString copy = test::await(m_service->copyFileToPermanentStorage(source, QStringLiteral("01HZX")));
    EXPECT_EQ(copy, inBase(QStringLiteral("attachments/01HZX.pdf")));
    EXPECT_EQ(test::readFileBytes(copy), QByteArray("pdf bytes"));
    EXPECT_EQ(m_service->toRelativePath(copy), QStringLiteral("attachments/01HZX.pdf"));

    // A source without an extension gives a name that is just the id, with no trailing dot.
    const QString bareCopy = test::await(m_service->copyFileToPermanentStorage(bare, QStringLiteral("01HZY")));
    EXPECT_EQ(bareCopy, inBase(QStringLiteral("attachments/01HZY")));
    // The exact list also shows that copying leaves no visible extra files behind.
    EXPECT_EQ(QDir(inBase(QStringLiteral("attachments"))).entryList(QDir::Files),
              (QStringList{QStringLiteral("01HZX.pdf"), QStringLiteral("01HZY")}));
}

TEST_F(ImageStorageServiceTest, CopyFileToPermanentStorageRefusesBadIdsAndReportsFailures) {
    const QString source = test::makeTestSubdir(QStringLiteral("picked")) + QStringLiteral("/a.jpg");
    test::writeTextFile(source, "a");
    // Joined to the attachments folder, "../escape" would land in the base folder and
    // "../../escape" above it. An empty id would leave no name, and a backslash separates folders
    // on Windows.
    for (const QString& id :
         {QStringLiteral("../escape"), QStringLiteral("../../escape"), QString(), QStringLiteral("x\\y")}) {
        EXPECT_ANY_THROW(test::await(m_service->copyFileToPermanentStorage(source, id))) << id.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(inBase(QStringLiteral("escape.jpg"))));
    EXPECT_ANY_THROW(
        test::await(m_service->copyFileToPermanentStorage(source + QStringLiteral(".missing"), QStringLiteral("01J"))));
    // A failed copy leaves no file behind, neither for a refused id nor for a missing source.
    EXPECT_TRUE(QDir(inBase(QStringLiteral("attachments"))).entryList(QDir::Files).isEmpty());
}

// A source gone before its copy fails in words that name a missing file, so the user is told so.
TEST_F(ImageStorageServiceTest, CopyingAVanishedSourceNamesTheMissingFile) {
    // The folder is created but the file never is, so the missing file is the only cause of the
    // failure.
    const QString gone = test::makeTestSubdir(QStringLiteral("picked")) + QStringLiteral("/gone.pdf");
    std::exception_ptr error;
    try {
        test::await(m_service->copyFileToPermanentStorage(gone, QStringLiteral("01K")));
    } catch (...) {
        // Keeps the exception alive beyond the catch block, since fileSystemFailureOf takes a
        // pointer to it.
        error = std::current_exception();
    }
    ASSERT_TRUE(error);
    const std::optional<Failure> named = fileSystemFailureOf(error);
    ASSERT_TRUE(named.has_value());
    EXPECT_TRUE(named->is<FileSystemFailure>());
    // Compares the complete data, so an added field would fail here as well as a changed problem
    // name.
    EXPECT_EQ(named->errorData(), std::optional<Json>(Json{{"problem", "fileMissing"}}));
    EXPECT_TRUE(QDir(inBase(QStringLiteral("attachments"))).entryList(QDir::Files).isEmpty());
}

} // namespace
} // namespace tovrin
