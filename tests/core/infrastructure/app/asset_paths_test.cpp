/*
 * Checks how AssetPaths::resolve finds a relative asset name, first beside the program and then in
 * the folders above it. The fixture builds a small tree for each test and points the program
 * folder into it through an override shared by the whole process. A name that is refused or not
 * found gives an empty string.
 */
#include "core/infrastructure/app/asset_paths.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A source tree with a build folder inside it, the program in build/tests.
class AssetIconsPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::makeTestSubdir(QStringLiteral("tree"));
        programDir = QDir(root).filePath(QStringLiteral("build/dev/tests"));
        QDir().mkpath(programDir);
        write(QDir(root).filePath(QStringLiteral("assets/icons/x.svg")));
        AssetPaths::setProgramDirOverride(programDir);
    }
    // The override is static state. Left set, it would send later tests in this process to this
    // tree.
    void TearDown() override { AssetPaths::setProgramDirOverride(std::nullopt); }

    // The parent folders are made first, because writing a file does not create them.
    static void write(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::writeTextFile(path, "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    }

    QString root;
    QString programDir;
};

TEST_F(AssetIconsPathTest, FallsBackToTheSourceTreeFromABuildFolder) {
    EXPECT_EQ(AssetPaths::resolve(QStringLiteral("assets/icons/x.svg")),
              QDir::cleanPath(QDir(root).filePath(QStringLiteral("assets/icons/x.svg"))));
}

TEST_F(AssetIconsPathTest, TheCopyBesideTheProgramWins) {
    // SetUp has already put the same name in the source tree, so two files match and the nearer
    // one must be chosen.
    const QString beside = QDir(programDir).filePath(QStringLiteral("assets/icons/x.svg"));
    write(beside);

    EXPECT_EQ(AssetPaths::resolve(QStringLiteral("assets/icons/x.svg")), QDir::cleanPath(beside));
}

// A stale copy beside the program that lacks a newer file does not hide the source tree's one.
TEST_F(AssetIconsPathTest, AFileMissingFromTheCopyIsFoundFurtherUp) {
    // This gives build/dev an assets/icons folder without new.svg in it. A search that settled on
    // the first assets folder it met would stop there and miss the file at the root.
    write(QDir(root).filePath(QStringLiteral("build/dev/assets/icons/old.svg")));
    write(QDir(root).filePath(QStringLiteral("assets/icons/new.svg")));

    EXPECT_TRUE(AssetPaths::resolve(QStringLiteral("assets/icons/old.svg")).contains(QStringLiteral("/build/dev/")));
    EXPECT_EQ(AssetPaths::resolve(QStringLiteral("assets/icons/new.svg")),
              QDir::cleanPath(QDir(root).filePath(QStringLiteral("assets/icons/new.svg"))));
}

TEST_F(AssetIconsPathTest, MissingAndUnsafeNamesResolveToNothing) {
    // The file really exists, so an empty result for the names with ".." comes from refusing the
    // name and not from a missing file.
    write(QDir(root).filePath(QStringLiteral("secret.txt")));
    const char* names[] = {
        "assets/icons/absent.svg",
        "",
        "   ",
        "../secret.txt",
        "assets/../secret.txt",
        "assets/icons/../../secret.txt",
        "/etc/passwd",
        "C:/Windows/win.ini",
        ":/qt/resource.svg",
        "\\\\server\\share\\x.svg",
    };
    for (const char* name : names) {
        EXPECT_TRUE(AssetPaths::resolve(QString::fromLatin1(name)).isEmpty()) << name;
    }
}

TEST_F(AssetIconsPathTest, AFileThatAppearsLaterIsFound) {
    // This miss must not be remembered: the same name is asked for again once the file is there.
    EXPECT_TRUE(AssetPaths::resolve(QStringLiteral("assets/docs/privacy_policy.md")).isEmpty());
    write(QDir(root).filePath(QStringLiteral("assets/docs/privacy_policy.md")));
    EXPECT_FALSE(AssetPaths::resolve(QStringLiteral("assets/docs/privacy_policy.md")).isEmpty());
}

} // namespace
} // namespace tovrin
