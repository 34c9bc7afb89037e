/*
 * Checks which storage folder is in force: the one saved in the preferences if it still exists as
 * a folder, otherwise a default obtained from a callback. Tests set or clear the choice through
 * the service, sometimes change the preferences or the disk behind its back, and then ask for the
 * effective path again. The preferences are the shared state, so what the service answers is
 * compared with what is stored there.
 */
#include "core/error/exceptions.h"
#include "core/infrastructure/storage/file_preference_store.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/infrastructure/storage/storage_folder_service_impl.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

const QString kPathKey = QStringLiteral("app.storage_folder_path");
const QString kBookmarkKey = QStringLiteral("app.storage_folder_bookmark");
const QString kFallbackMessage = QStringLiteral("Custom storage folder no longer exists — falling back to default");

class StorageFolderServiceTest : public ::testing::Test {
protected:
    // The callback captures the fixture, so a service must not outlive it. It counts its calls to
    // show how often the default folder is asked for.
    std::unique_ptr<StorageFolderServiceImpl> makeService() {
        return std::make_unique<StorageFolderServiceImpl>(m_prefs, [this] {
            ++m_supportCalls;
            return m_supportFolder;
        });
    }

    test::LogCapture m_logs;
    std::shared_ptr<InMemoryPreferenceStore> m_prefs = std::make_shared<InMemoryPreferenceStore>();
    QString m_supportFolder = test::makeTestSubdir(QStringLiteral("support"));
    int m_supportCalls = 0;
};

TEST_F(StorageFolderServiceTest, WithoutAChoiceTheDefaultFolderIsInForceAndAskedForOnce) {
    auto service = makeService();
    EXPECT_EQ(test::await(service->getEffectiveFolderPath()), m_supportFolder);
    // Written straight to the preferences after the service has already answered once, so the next
    // answers have to cope with a present but empty entry.
    m_prefs->setString(kPathKey, QString()); // empty text counts as no choice
    EXPECT_EQ(test::await(service->getCustomFolderPath()), std::nullopt);
    EXPECT_EQ(test::await(service->getEffectiveFolderPath()), m_supportFolder);
    EXPECT_EQ(test::await(service->getDefaultFolderPath()), m_supportFolder);
    // The default path was returned three times from a single call, so the service keeps it after
    // the first request.
    EXPECT_EQ(m_supportCalls, 1);
    EXPECT_TRUE(m_logs.withMessage(kFallbackMessage).isEmpty());
}

TEST_F(StorageFolderServiceTest, AnExistingChosenFolderIsInForce) {
    auto service = makeService();
    const QString chosen = test::makeTestSubdir(QStringLiteral("chosen"));
    test::await(service->setCustomFolderPath(chosen));
    EXPECT_EQ(m_prefs->getString(kPathKey), chosen);
    EXPECT_EQ(test::await(service->getCustomFolderPath()), chosen);
    EXPECT_EQ(test::await(service->getEffectiveFolderPath()), chosen);
}

// Over the real preference file: a choice that cannot be saved is reported and leaves the old folder in
// force, in the file and in the running store alike.
TEST_F(StorageFolderServiceTest, AChoiceThatCannotBeSavedIsReportedAndTheOldFolderStays) {
    const QString file = test::testDir() + QStringLiteral("/prefs/preferences.json");
    QDir().mkpath(test::testDir() + QStringLiteral("/prefs"));
    const QString old = test::makeTestSubdir(QStringLiteral("old"));
    // The writer below captures this by reference, so setting it later makes writes fail in a
    // store that is already open. It must outlive that store.
    bool diskFull = false;
    std::shared_ptr<FilePreferenceStore> prefs =
        FilePreferenceStore::open(file, [&diskFull](QIODevice& device, const QByteArray& data) {
            return !diskFull && writeWholeBody(device, data);
        });
    StorageFolderServiceImpl service(prefs, [this] { return m_supportFolder; });
    test::await(service.setCustomFolderPath(old));

    diskFull = true;
    // Covers both directions: replacing the old folder with a new one, and clearing the choice
    // with an empty optional.
    for (const std::optional<QString>& choice :
         {std::optional<QString>(test::makeTestSubdir(QStringLiteral("new"))), std::optional<QString>()}) {
        EXPECT_THROW(test::await(service.setCustomFolderPath(choice)), PreferenceWriteException);
        EXPECT_EQ(test::await(service.getEffectiveFolderPath()), old);
        // Opens the file again with a new store, so the value comes from the disk and not from the
        // memory of the running one.
        EXPECT_EQ(FilePreferenceStore::open(file)->getString(kPathKey), old);
    }
}

TEST_F(StorageFolderServiceTest, AVanishedChosenFolderFallsBackToTheDefaultAndIsForgotten) {
    const QString vanished = test::makeTestSubdir(QStringLiteral("gone"));
    const QString nowAFile = test::testDir() + QStringLiteral("/file-not-folder");
    test::writeTextFile(nowAFile, "x");
    // Two ways for a choice to be unusable: the folder is deleted, or the path leads to a plain
    // file. Existence alone is therefore not enough; it has to be a folder.
    for (const QString& missing : {vanished, nowAFile}) {
        SCOPED_TRACE(missing.toStdString());
        m_logs.clear();
        auto service = makeService();
        test::await(service->setCustomFolderPath(missing));
        m_prefs->setString(kBookmarkKey, QStringLiteral("opaque"));
        // Deleted after it was chosen, so the loss is discovered by the next lookup. In the second
        // round this removes the folder recreated below, while the chosen path is the file.
        QDir(vanished).removeRecursively();

        EXPECT_EQ(test::await(service->getEffectiveFolderPath()), m_supportFolder);
        const auto warnings = m_logs.withMessage(kFallbackMessage);
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_EQ(warnings[0].level, LogLevel::warning);
        EXPECT_EQ(warnings[0].tag, QStringLiteral("StorageFolderService"));
        ASSERT_TRUE(warnings[0].data.has_value());
        EXPECT_EQ((*warnings[0].data)["missingPath"].get<QString>(), missing);
        EXPECT_FALSE(m_prefs->containsKey(kPathKey));
        // Falling back forgets the path alone. The bookmark stays, unlike when the choice is
        // cleared on purpose.
        EXPECT_EQ(m_prefs->getString(kBookmarkKey), QStringLiteral("opaque"));

        // Forgotten for good: the folder coming back changes nothing and nothing more is logged.
        QDir().mkpath(vanished);
        EXPECT_EQ(test::await(service->getEffectiveFolderPath()), m_supportFolder);
        // Still one warning in total: with the path entry gone, the second lookup finds no choice
        // to complain about.
        EXPECT_EQ(m_logs.withMessage(kFallbackMessage).size(), 1);
    }
}

TEST_F(StorageFolderServiceTest, ClearingTheChoiceRemovesPathAndBookmark) {
    auto service = makeService();
    test::await(service->setCustomFolderPath(test::makeTestSubdir(QStringLiteral("chosen"))));
    m_prefs->setString(kBookmarkKey, QStringLiteral("opaque"));
    // An unrelated entry, there to show that clearing removes the service's own two keys and not
    // the whole store.
    m_prefs->setString(QStringLiteral("other.key"), QStringLiteral("kept"));
    test::await(service->setCustomFolderPath(std::nullopt));
    EXPECT_FALSE(m_prefs->containsKey(kPathKey));
    EXPECT_FALSE(m_prefs->containsKey(kBookmarkKey));
    EXPECT_TRUE(m_prefs->containsKey(QStringLiteral("other.key")));
    EXPECT_EQ(test::await(service->getEffectiveFolderPath()), m_supportFolder);
    test::await(service->ensureAccess()); // nothing to grant on the desktop
    test::await(service->startAccessingFolder(m_supportFolder));
}

} // namespace
} // namespace tovrin
