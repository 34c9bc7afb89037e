/*
 * Checks how AppPaths chooses the data folder from raw argument bytes and an environment lookup,
 * and what follows once a folder has been set as the override. The helpers answer the lookup from
 * a map, so the variables of the machine running the tests play no part in the choice. A choice
 * can hold a folder, an error text, or neither when nothing was named.
 */
#include "core/infrastructure/app/app_paths.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tovrin {
namespace {

using Variables = std::map<std::string, QByteArray>;

// The map is moved into the returned callable, which therefore stays usable after this function
// returns. A name missing from the map gives nullopt, while a name with an empty value gives an
// empty byte array, so a test can tell unset from empty.
AppPaths::Environment environmentOf(Variables variables) {
    return [variables = std::move(variables)](const char* name) -> std::optional<QByteArray> {
        const auto it = variables.find(name);
        return it == variables.end() ? std::nullopt : std::optional<QByteArray>(it->second);
    };
}

// HOME is set in every case, so a test of the named folders cannot fail for want of a home. An
// empty dataDir leaves the variable out altogether.
AppPaths::Environment environmentWith(const QString& dataDir) {
    Variables variables{{"HOME", "/home/tester"}};
    if (!dataDir.isEmpty()) {
        variables["TOVRIN_DATA_DIR"] = dataDir.toUtf8();
    }
    return environmentOf(std::move(variables));
}

QByteArrayList bytes(const QStringList& arguments) {
    QByteArrayList list;
    for (const QString& argument : arguments) {
        list << argument.toUtf8();
    }
    return list;
}

TEST(AppPathsTest, CommandLineBeatsEnvironmentAndPathsBecomeAbsolute) {
    const QString cwd = QDir::currentPath();
    struct Case {
        QStringList arguments;
        QString environment;
        std::optional<QString> expected;
    };
    // The first row gives both sources, and /tmp/a wins over /tmp/env. In the others /tmp/b/ loses
    // its last slash, an unknown option is passed over, and "rel" is joined to the current folder.
    // With nothing named there is neither folder nor error.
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
        const auto choice = AppPaths::chooseDataDir(bytes(c.arguments), environmentWith(c.environment));
        EXPECT_TRUE(choice.error.isEmpty());
        EXPECT_EQ(choice.dataDir, c.expected);
    }
}

TEST(AppPathsTest, AMissingFolderIsAnError) {
    // The environment names a usable folder here, so the error shows that an option without a
    // value is not passed over in favour of the variable.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--data-dir")}, QStringList{QStringLiteral("--data-dir=")}}) {
        const auto choice = AppPaths::chooseDataDir(bytes(arguments), environmentWith(QStringLiteral("/tmp/env")));
        EXPECT_EQ(choice.error, QStringLiteral("--data-dir needs a folder"));
    }
}

TEST(AppPathsTest, FoldersThatCannotBeOpenedAsNamedAreRefusedByName) {
    struct Case {
        const char* label;
        QByteArrayList arguments;
        Variables environment;
        const char* error; // a part of the message, or nullptr when the choice stands
    };
    // A home matters only when nothing else gives a folder: /tmp/x or an absolute XDG_DATA_HOME
    // stands without HOME, but the relative "data" does not count. A HOME of "/" is treated as if
    // it were unset.
    const Case cases[] = {
        {"argument not UTF-8", {"--data-dir", "/tmp/caf\xe9"}, {{"HOME", "/home/t"}}, "not UTF-8 text"},
        {"environment not UTF-8", {}, {{"HOME", "/home/t"}, {"TOVRIN_DATA_DIR", "/tmp/\xff"}}, "not UTF-8 text"},
        {"no HOME", {}, {}, "HOME is not set"},
        {"empty HOME", {}, {{"HOME", ""}}, "HOME is not set"},
        {"HOME is the root", {}, {{"HOME", "/"}}, "HOME is not set"},
        {"relative XDG_DATA_HOME without HOME", {}, {{"XDG_DATA_HOME", "data"}}, "HOME is not set"},
        {"home not UTF-8", {}, {{"HOME", "/home/\xfe"}}, "not UTF-8 text"},
        {"no HOME but a folder named", {"--data-dir", "/tmp/x"}, {}, nullptr},
        {"no HOME but XDG_DATA_HOME", {}, {{"XDG_DATA_HOME", "/var/data"}}, nullptr},
        {"UTF-8 folder", {"--data-dir=/tmp/\xc3\xa4"}, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto choice = AppPaths::chooseDataDir(c.arguments, environmentOf(c.environment));
        if (c.error == nullptr) {
            EXPECT_TRUE(choice.error.isEmpty()) << choice.error.toStdString();
        } else {
            EXPECT_TRUE(choice.error.contains(QString::fromUtf8(c.error))) << choice.error.toStdString();
            EXPECT_FALSE(choice.dataDir.has_value());
        }
    }
    // The two bytes C3 A4 must come out as the one character U+00E4, which shows that the bytes
    // are read as UTF-8.
    EXPECT_EQ(AppPaths::chooseDataDir({"--data-dir=/tmp/\xc3\xa4"}, environmentOf({})).dataDir,
              QStringLiteral("/tmp/\u00e4"));
}

TEST(AppPathsTest, TheOverrideIsTheApplicationSupportFolderAndIsCreated) {
    // Two levels that the test does not make itself, so missing parents have to be created too.
    const QString dir = test::testDir() + QStringLiteral("/nested/support");
    AppPaths::setDataDirOverride(dir);
    EXPECT_EQ(AppPaths::applicationSupportDir(), dir);
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(AppPaths::preferencesFilePath(), dir + QStringLiteral("/preferences.json"));
}

} // namespace
} // namespace tovrin
