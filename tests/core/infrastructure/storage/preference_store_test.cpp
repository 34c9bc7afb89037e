#include "core/infrastructure/storage/file_preference_store.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/util/json.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

QString prefsPath() {
    return test::testDir() + QStringLiteral("/prefs/preferences.json");
}

TEST(PreferenceStoreTest, TypedValuesKeepTheirTypeAndInsertionOrderAcrossReopening) {
    {
        auto store = FilePreferenceStore::open(prefsPath());
        EXPECT_TRUE(store->loadError().isEmpty());
        EXPECT_TRUE(store->setString(QStringLiteral("b.name"), QStringLiteral("Pump ä")));
        EXPECT_TRUE(store->setInt(QStringLiteral("a.big"), 9'007'199'254'740'993LL));
        EXPECT_TRUE(store->setBool(QStringLiteral("c.flag"), true));
        EXPECT_TRUE(store->setInt(QStringLiteral("b.name"), -4)); // rewrites keep the key's place
    }
    auto store = FilePreferenceStore::open(prefsPath());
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
    const QByteArray good = test::readFileBytes(prefsPath());

    // A device that takes half of the bytes and then fails, as a full disk would.
    const FileBodyWriter failingHalfWay = [](QIODevice& device, const QByteArray& data) {
        device.write(data.left(data.size() / 2));
        return false;
    };
    auto store = FilePreferenceStore::open(prefsPath(), failingHalfWay);
    EXPECT_FALSE(store->setString(QStringLiteral("new"), QStringLiteral("value")));
    EXPECT_FALSE(store->lastWriteError().isEmpty());
    // The old values stay in force, in the file and in the store, so the run and the next start agree.
    EXPECT_EQ(store->getString(QStringLiteral("new")), std::nullopt);
    EXPECT_EQ(store->getString(QStringLiteral("kept")), QStringLiteral("yes"));
    EXPECT_FALSE(store->remove(QStringLiteral("kept")));
    EXPECT_EQ(store->getString(QStringLiteral("kept")), QStringLiteral("yes"));
    EXPECT_FALSE(store->clear());
    EXPECT_EQ(store->keys(), QStringList{QStringLiteral("kept")});

    EXPECT_EQ(test::readFileBytes(prefsPath()), good);
    EXPECT_EQ(QDir(test::testDir() + QStringLiteral("/prefs")).entryList(QDir::Files),
              QStringList{QStringLiteral("preferences.json")});
}

TEST(PreferenceStoreTest, AnUnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
    test::writeTextFile(prefsPath(), "{\"half\": tru");
    test::LogCapture logs;
    auto store = FilePreferenceStore::open(prefsPath());
    EXPECT_FALSE(store->loadError().isEmpty());
    const auto warnings = logs.withMessage(QStringLiteral("Preferences could not be read"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.front().level, LogLevel::warning);
    EXPECT_TRUE(store->keys().isEmpty());
    EXPECT_EQ(test::readFileBytes(prefsPath() + QStringLiteral(".corrupt")), QByteArray("{\"half\": tru"));
    EXPECT_TRUE(store->setBool(QStringLiteral("fresh"), false));
    EXPECT_EQ(FilePreferenceStore::open(prefsPath())->getBool(QStringLiteral("fresh")), false);
}

TEST(PreferenceStoreTest, UnknownValueTypesAreKeptWhenOthersAreWritten) {
    test::writeTextFile(prefsPath(), R"({"list": [1, 2], "ratio": 0.5})");
    auto store = FilePreferenceStore::open(prefsPath());
    EXPECT_FALSE(store->getInt(QStringLiteral("ratio")).has_value());
    ASSERT_TRUE(store->setBool(QStringLiteral("x"), true));
    const Json saved = parseJson(test::readFileBytes(prefsPath()));
    EXPECT_EQ(saved["list"], Json::parse("[1,2]"));
    EXPECT_EQ(saved["ratio"], 0.5);
}

TEST(PreferenceStoreTest, InMemoryStoreReportsFailedWrites) {
    InMemoryPreferenceStore store;
    EXPECT_TRUE(store.setString(QStringLiteral("k"), QStringLiteral("v")));
    store.setFailWrites(true);
    EXPECT_FALSE(store.setString(QStringLiteral("k"), QStringLiteral("w")));
    EXPECT_TRUE(store.clear() == false);
}

} // namespace
} // namespace tovrin
