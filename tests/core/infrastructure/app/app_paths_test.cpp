#include "core/infrastructure/app/app_paths.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

QProcessEnvironment environmentWith(const QString& dataDir) {
    QProcessEnvironment environment;
    if (!dataDir.isEmpty()) {
        environment.insert(QStringLiteral("TOVRIN_DATA_DIR"), dataDir);
    }
    return environment;
}

TEST(AppPathsTest, CommandLineBeatsEnvironmentAndPathsBecomeAbsolute) {
    const QString cwd = QDir::currentPath();
    struct Case {
        QStringList arguments;
        QString environment;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {{QStringLiteral("--data-dir"), QStringLiteral("/tmp/a")},
         QStringLiteral("/tmp/env"),
         QStringLiteral("/tmp/a")},
        {{QStringLiteral("--data-dir=/tmp/b/")}, QString(), QStringLiteral("/tmp/b")},
        {{QStringLiteral("--other")}, QStringLiteral("/tmp/env"), QStringLiteral("/tmp/env")},
        {{QStringLiteral("--data-dir"), QStringLiteral("rel")}, QString(), cwd + QStringLiteral("/rel")},
        {{}, QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const auto choice = AppPaths::chooseDataDir(c.arguments, environmentWith(c.environment));
        EXPECT_TRUE(choice.error.isEmpty());
        EXPECT_EQ(choice.dataDir, c.expected);
    }
}

TEST(AppPathsTest, AMissingFolderIsAnError) {
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--data-dir")}, QStringList{QStringLiteral("--data-dir=")}}) {
        const auto choice = AppPaths::chooseDataDir(arguments, environmentWith(QStringLiteral("/tmp/env")));
        EXPECT_EQ(choice.error, QStringLiteral("--data-dir needs a folder"));
    }
}

TEST(AppPathsTest, TheOverrideIsTheApplicationSupportFolderAndIsCreated) {
    const QString dir = test::testDir() + QStringLiteral("/nested/support");
    AppPaths::setDataDirOverride(dir);
    EXPECT_EQ(AppPaths::applicationSupportDir(), dir);
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(AppPaths::preferencesFilePath(), dir + QStringLiteral("/preferences.json"));
}

} // namespace
} // namespace tovrin
