/*
 * Checks that preferences keep their types and order on disk and that a failed save changes
 * nothing. Each setter of FilePreferenceStore saves at once and answers whether it worked; on
 * failure both the file and the values in memory stay as they were. Failures are produced by an
 * injected FileBodyWriter and, in a child process, by a disk that is really full or read-only.
 * Tests read through a second store or the raw bytes, because the writing store could answer from
 * memory.
 */
#include "core/infrastructure/storage/file_preference_store.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/util/json.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Tests reopen the store through this same path, which is how they tell saved values from values
// only held in memory.
QString prefsPath() {
    return test::testDir() + QStringLiteral("/prefs/preferences.json");
}

TEST(PreferenceStoreTest, TypedValuesKeepTheirTypeAndInsertionOrderAcrossReopening) {
    {
        auto store = FilePreferenceStore::open(prefsPath());
        EXPECT_TRUE(store->loadError().isEmpty());
        EXPECT_TRUE(store->setString(QStringLiteral("b.name"), QStringLiteral("Pump ä")));
        // This is 2^53 + 1, which a double cannot hold: stored as one it would come back ending in
        // 992.
        EXPECT_TRUE(store->setInt(QStringLiteral("a.big"), 9'007'199'254'740'993LL));
        EXPECT_TRUE(store->setBool(QStringLiteral("c.flag"), true));
        // The value also changes from string to integer, so the later write replaces the type as
        // well.
        EXPECT_TRUE(store->setInt(QStringLiteral("b.name"), -4)); // rewrites keep the key's place
    }
    // The first store is gone with its block, so what follows was read from the file.
    auto store = FilePreferenceStore::open(prefsPath());
    // Insertion order, not alphabetical order: "b.name" stays first although it was written again
    // last.
    EXPECT_EQ(store->keys(),
              (QStringList{QStringLiteral("b.name"), QStringLiteral("a.big"), QStringLiteral("c.flag")}));
    EXPECT_EQ(store->getInt(QStringLiteral("a.big")), 9'007'199'254'740'993LL);
    EXPECT_EQ(store->getInt(QStringLiteral("b.name")), -4);
    EXPECT_EQ(store->getBool(QStringLiteral("c.flag")), true);
    // Another type under the key, or no key, answers nothing.
    EXPECT_FALSE(store->getString(QStringLiteral("a.big")).has_value());
    EXPECT_FALSE(store->getBool(QStringLiteral("missing")).has_value());
    EXPECT_TRUE(store->remove(QStringLiteral("a.big")));
    EXPECT_FALSE(store->containsKey(QStringLiteral("a.big")));
}

TEST(PreferenceStoreTest, AWriteCutOffHalfWayNeverReplacesTheGoodFile) {
    {
        auto store = FilePreferenceStore::open(prefsPath());
        ASSERT_TRUE(store->setString(QStringLiteral("kept"), QStringLiteral("yes")));
    }
    // Taken before the failing writes, to compare byte by byte afterwards.
    const QByteArray good = test::readFileBytes(prefsPath());

    // A device that takes half of the bytes and then fails, as a full disk would.
    const FileBodyWriter failingHalfWay = [](QIODevice& device, const QByteArray& data) {
        // Really writes part of the data, so saving straight into the preferences file would
        // damage it.
        device.write(data.left(data.size() / 2));
        return false;
    };
    auto store = FilePreferenceStore::open(prefsPath(), failingHalfWay);
    EXPECT_FALSE(store->setString(QStringLiteral("new"), QStringLiteral("value")));
    EXPECT_FALSE(store->lastWriteError().isEmpty());
    // The old values stay in force, in the file and in the store, so the run and the next start agree.
    EXPECT_EQ(store->getString(QStringLiteral("new")), std::nullopt);
    EXPECT_EQ(store->getString(QStringLiteral("kept")), QStringLiteral("yes"));
    // Removing and clearing are saves too, so they fail the same way and the key stays.
    EXPECT_FALSE(store->remove(QStringLiteral("kept")));
    EXPECT_EQ(store->getString(QStringLiteral("kept")), QStringLiteral("yes"));
    EXPECT_FALSE(store->clear());
    EXPECT_EQ(store->keys(), QStringList{QStringLiteral("kept")});

    EXPECT_EQ(test::readFileBytes(prefsPath()), good);
    // No partly written file is left beside the good one.
    EXPECT_EQ(QDir(test::testDir() + QStringLiteral("/prefs")).entryList(QDir::Files),
              QStringList{QStringLiteral("preferences.json")});
}

TEST(PreferenceStoreTest, AnUnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
    // The text breaks off inside "true", so it is not valid JSON.
    test::writeTextFile(prefsPath(), "{\"half\": tru");
    // Has to exist before open(), which is where the warning is logged.
    test::LogCapture logs;
    auto store = FilePreferenceStore::open(prefsPath());
    EXPECT_FALSE(store->loadError().isEmpty());
    const auto warnings = logs.withMessage(QStringLiteral("Preferences could not be read"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.front().level, LogLevel::warning);
    EXPECT_TRUE(store->keys().isEmpty());
    // The unreadable bytes are kept unchanged under ".corrupt", so the first save of the new,
    // empty store cannot destroy them.
    EXPECT_EQ(test::readFileBytes(prefsPath() + QStringLiteral(".corrupt")), QByteArray("{\"half\": tru"));
    EXPECT_TRUE(store->setBool(QStringLiteral("fresh"), false));
    // Saving works again after the failed load, and a newly opened store finds the value.
    EXPECT_EQ(FilePreferenceStore::open(prefsPath())->getBool(QStringLiteral("fresh")), false);
}

TEST(PreferenceStoreTest, UnknownValueTypesAreKeptWhenOthersAreWritten) {
    test::writeTextFile(prefsPath(), R"({"list": [1, 2], "ratio": 0.5})");
    auto store = FilePreferenceStore::open(prefsPath());
    // 0.5 is not cut down to 0: a number that is no integer counts as another type.
    EXPECT_FALSE(store->getInt(QStringLiteral("ratio")).has_value());
    ASSERT_TRUE(store->setBool(QStringLiteral("x"), true));
    // Each save writes the whole file, so entries the typed getters cannot answer have to be
    // carried along. The raw JSON is read to see them.
    const Json saved = parseJson(test::readFileBytes(prefsPath()));
    EXPECT_EQ(saved["list"], Json::parse("[1,2]"));
    EXPECT_EQ(saved["ratio"], 0.5);
}

// The in-memory store can imitate failing saves, so code that uses preferences can be tested
// without a disk.
TEST(PreferenceStoreTest, InMemoryStoreReportsFailedWrites) {
    InMemoryPreferenceStore store;
    EXPECT_TRUE(store.setString(QStringLiteral("k"), QStringLiteral("v")));
    store.setFailWrites(true);
    EXPECT_FALSE(store.setString(QStringLiteral("k"), QStringLiteral("w")));
    EXPECT_TRUE(store.clear() == false);
}

// Several keys change in one save: all of them are in the file afterwards, or, when the save fails, none.
TEST(PreferenceStoreTest, AMultiKeyWriteIsSavedWholeOrNotAtAll) {
    {
        auto store = FilePreferenceStore::open(prefsPath());
        ASSERT_TRUE(store->setString(QStringLiteral("gone"), QStringLiteral("old")));
        ASSERT_TRUE(store->setInt(QStringLiteral("time"), 1));
        // One list mixes new, changed and removed keys. Removing a key that was never there does
        // not make the write fail.
        ASSERT_TRUE(store->write({PreferenceWrite::integer(QStringLiteral("time"), 2),
                                  PreferenceWrite::string(QStringLiteral("origin"), QStringLiteral("o2")),
                                  PreferenceWrite::boolean(QStringLiteral("flag"), true),
                                  PreferenceWrite::removal(QStringLiteral("gone")),
                                  PreferenceWrite::removal(QStringLiteral("never there"))}));
    }
    const QByteArray saved = test::readFileBytes(prefsPath());
    {
        auto store = FilePreferenceStore::open(prefsPath());
        // "time" keeps its place, "gone" has left, and the new keys follow in the order of the
        // list.
        EXPECT_EQ(store->keys(),
                  (QStringList{QStringLiteral("time"), QStringLiteral("origin"), QStringLiteral("flag")}));
        EXPECT_EQ(store->getInt(QStringLiteral("time")), 2);
        EXPECT_EQ(store->getString(QStringLiteral("origin")), QStringLiteral("o2"));
        EXPECT_EQ(store->getBool(QStringLiteral("flag")), true);
    }

    const FileBodyWriter failing = [](QIODevice&, const QByteArray&) { return false; };
    auto store = FilePreferenceStore::open(prefsPath(), failing);
    // Both changes would be valid by themselves. The failed save has to undo them together, so
    // time stays 2 and origin is still there.
    EXPECT_FALSE(store->write(
        {PreferenceWrite::integer(QStringLiteral("time"), 3), PreferenceWrite::removal(QStringLiteral("origin"))}));
    EXPECT_EQ(store->getInt(QStringLiteral("time")), 2);
    EXPECT_EQ(store->getString(QStringLiteral("origin")), QStringLiteral("o2"));
    EXPECT_EQ(test::readFileBytes(prefsPath()), saved);
}

// The folder of a small file system mounted for the child run below (set only in that child).
constexpr const char* kRealDiskEnv = "TOVRIN_TEST_SMALL_DISK";

// Runs in a mount namespace of its own on a 64 KiB tmpfs: a real full disk, then a real read-only one.
TEST(PreferenceStoreOnASmallDiskChild, FullAndReadOnlyDisksKeepTheSavedSettings) {
    const QString dir = qEnvironmentVariable(kRealDiskEnv);
    // In an ordinary run the variable is unset and the test skips itself, so it never tries to
    // fill or remount a real disk.
    if (dir.isEmpty()) {
        GTEST_SKIP() << "runs only inside PreferenceStoreOnASmallDisk";
    }
    const QString path = dir + QStringLiteral("/preferences.json");
    {
        auto store = FilePreferenceStore::open(path);
        ASSERT_TRUE(store->setBool(QStringLiteral("syncEnabled"), true));
        ASSERT_TRUE(store->setString(QStringLiteral("deviceId"), QStringLiteral("device-1")));
    }
    const QByteArray saved = test::readFileBytes(path);

    // Fill the disk to the last byte.
    QFile filler(dir + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(512, 'f');
    // flush() matters: QFile buffers, so write() alone could report success for bytes that the
    // full disk then refuses. The loop ends at the first block that does not get through.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    // Opening only has to read, so it works on a full disk; the save below is what fails.
    auto store = FilePreferenceStore::open(path);
    EXPECT_FALSE(store->setBool(QStringLiteral("syncEnabled"), false));
    EXPECT_FALSE(store->lastWriteError().isEmpty());
    EXPECT_EQ(store->getBool(QStringLiteral("syncEnabled")), true);
    EXPECT_EQ(test::readFileBytes(path), saved);
    // A separate store confirms that the other setting also survived in the file.
    EXPECT_EQ(FilePreferenceStore::open(path)->getString(QStringLiteral("deviceId")), QStringLiteral("device-1"));

    // Space comes back: the next write goes through.
    ASSERT_TRUE(QFile::remove(filler.fileName()));
    // The same store object recovers; an earlier failure does not block later saves.
    EXPECT_TRUE(store->setBool(QStringLiteral("syncEnabled"), false));
    EXPECT_EQ(FilePreferenceStore::open(path)->getBool(QStringLiteral("syncEnabled")), false);
    const QByteArray second = test::readFileBytes(path);

    // The file system turns read-only.
    QProcess remount;
    // Works because the child is root inside its own namespace and owns this mount.
    remount.start(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), dir});
    // False also when the program could not be started, in which case the exit code below would
    // mean nothing.
    ASSERT_TRUE(remount.waitForFinished());
    ASSERT_EQ(remount.exitCode(), 0) << remount.readAllStandardError().data();
    EXPECT_FALSE(store->setString(QStringLiteral("deviceId"), QStringLiteral("device-2")));
    EXPECT_EQ(store->getString(QStringLiteral("deviceId")), QStringLiteral("device-1"));
    // Compared with the state after the recovered save, not with the first one.
    EXPECT_EQ(test::readFileBytes(path), second);
}

// Runs this same test program again, restricted to the child suite, with the small disk's folder
// passed in the environment. The filter does not match this suite's own name, so the child starts
// no further child.
TEST(PreferenceStoreOnASmallDisk, FullAndReadOnlyDisksKeepTheSavedSettings) {
    const QString dir = test::makeTestSubdir(QStringLiteral("small-disk"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kRealDiskEnv), dir);
    child.setProcessEnvironment(environment);
    // Messages of unshare and mount go to the error channel; merged, they can be searched in the
    // output below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // A private mount namespace (as an unprivileged user's root) with a tmpfs over the test's folder.
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\" || exit 77; exec \"$1\" "
                                "--gtest_filter=PreferenceStoreOnASmallDiskChild.*"),
                 dir, QCoreApplication::applicationFilePath()});
    // The limit is in milliseconds, so the child has two minutes.
    ASSERT_TRUE(child.waitForFinished(120'000));
    const QByteArray output = child.readAll();
    // 77 is the shell script's own code for a failed mount. Systems that forbid such namespaces
    // lead to a skip, not a failure.
    if (child.exitCode() == 77 || output.contains("unshare failed") || output.contains("Operation not permitted")) {
        GTEST_SKIP() << "no mount namespaces here: " << output.left(300).data();
    }
    EXPECT_EQ(child.exitCode(), 0) << output.data();
    // Exit code 0 is not enough, since a run in which the child test was skipped also ends with 0.
    // This line appears only when one test really passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.data();
}

} // namespace
} // namespace tovrin
