/*
 * Checks the English catalogue file itself, the lookup that reads it, and the agreement between
 * its keys and the program's source. The fixture loads the catalogue into the static state behind
 * tr() and afterwards returns that state to echo mode, so other tests in the process do not see
 * these texts. The form tests parse the JSON directly instead, and one of them scans the source
 * files for the keys they use. Files are found from the source tree, so the tests need it on disk
 * where they were compiled.
 */
#include "core/infrastructure/app/asset_paths.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "support/qstring_printers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The repository's top folder, found from this file's place in tests/core/util.
QString sourceRoot() {
    // Starts in tests/core/util; the three steps up lead to core, then tests, then the top folder.
    // A relative __FILE__ would be resolved against the working directory.
    QDir dir = QFileInfo(QString::fromUtf8(__FILE__)).absoluteDir();
    for (int i = 0; i < 3; ++i) {
        dir.cdUp();
    }
    return dir.absolutePath();
}

QString cataloguePath() {
    return QDir(sourceRoot()).filePath(QStringLiteral("assets/translations/en.json"));
}

Json readCatalogue() {
    QFile file(cataloguePath());
    if (!file.open(QIODevice::ReadOnly)) {
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // and an empty object lets the caller go on.
        ADD_FAILURE() << "Cannot read " << cataloguePath().toStdString();
        return Json::object();
    }
    return parseJson(file.readAll());
}

class TranslationCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no lookup runs
        // without a catalogue.
        ASSERT_TRUE(Translations::loadFile(cataloguePath(), &error)) << error.toStdString();
    }
    void TearDown() override { Translations::setEchoMode(); }
};

TEST_F(TranslationCatalogueTest, LooksUpTextsAndFillsArguments) {
    EXPECT_FALSE(Translations::isEchoMode());
    EXPECT_EQ(tr(QStringLiteral("cancel")), QStringLiteral("Cancel"));
    EXPECT_EQ(tr(QStringLiteral("goToSettings")), QStringLiteral("Go to settings"));
    EXPECT_EQ(tr(QStringLiteral("mustBeAtLeastNCharacters"), {{QStringLiteral("count"), QStringLiteral("3")}}),
              QStringLiteral("Must be at least 3 characters"));
    // The dot is part of a flat key, not a path into nested objects: the form test below requires
    // each top-level value to be a string.
    EXPECT_EQ(tr(QStringLiteral("storageFolder.filesSummary"),
                 {{QStringLiteral("count"), QStringLiteral("12")}, {QStringLiteral("size"), QStringLiteral("3.4 MB")}}),
              QStringLiteral("12 files, 3.4 MB"));
    EXPECT_EQ(tr(QStringLiteral("pairSwitchMessage"), {{QStringLiteral("project"), QStringLiteral("Plant")},
                                                       {QStringLiteral("currentDevice"), QStringLiteral("Laptop")},
                                                       {QStringLiteral("newDevice"), QStringLiteral("Tablet")}}),
              QStringLiteral("\u201cPlant\u201d is paired with Laptop. Pair it with Tablet instead?"));
    // A key the catalogue lacks shows as itself rather than as nothing.
    EXPECT_EQ(tr(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
}

// The labels of the connection-details text are read back by the joiner, which splits each line at
// ": "; a label holding that would break the round trip.
TEST_F(TranslationCatalogueTest, ConnectionDetailLabelsHoldNoSeparator) {
    for (const char* key : {"ipAddress", "port", "projectIdOptional", "oneTimeAccessCodeOtp"}) {
        const QString label = tr(QString::fromLatin1(key));
        // A missing key comes back as itself and has no colon, so without this check it would pass
        // the next one.
        EXPECT_NE(label, QString::fromLatin1(key));
        // Stricter than the separator needs: a colon is refused even without a space after it.
        EXPECT_FALSE(label.contains(QLatin1Char(':'))) << key;
    }
}

TEST(TranslationCatalogueFormTest, EveryEntryIsATextWithWellFormedArguments) {
    const Json catalogue = readCatalogue();
    ASSERT_TRUE(catalogue.is_object());
    // Guards against a catalogue that parses but is nearly empty, for which the loop below would
    // have little or nothing to check.
    EXPECT_GT(catalogue.size(), 100u);
    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]*)\\}"));
    static const QRegularExpression argumentName(QStringLiteral("^[A-Za-z][A-Za-z0-9]*$"));
    for (const auto& [key, value] : catalogue.items()) {
        ASSERT_TRUE(value.is_string()) << key;
        const QString text = value.get<QString>();
        EXPECT_FALSE(text.trimmed().isEmpty()) << key;
        EXPECT_EQ(text, text.trimmed()) << key;
        // A working copy from which each placeholder found is cut out; "{count} files" leaves "
        // files", and a brace still there at the end belongs to no complete pair.
        QString rest = text;
        for (auto match = placeholder.globalMatch(text); match.hasNext();) {
            const auto m = match.next();
            EXPECT_TRUE(argumentName.match(m.captured(1)).hasMatch()) << key << ": " << m.captured(0).toStdString();
            rest.replace(m.captured(0), QString());
        }
        // A stray brace means a placeholder that will never be filled.
        EXPECT_FALSE(rest.contains(QLatin1Char('{')) || rest.contains(QLatin1Char('}'))) << key;
    }
}

// Every key the program looks up through tr("…") has a text in the catalogue.
TEST(TranslationCatalogueFormTest, EveryKeyUsedInTheSourceExists) {
    const Json catalogue = readCatalogue();
    QSet<QString> known;
    for (const auto& [key, value] : catalogue.items()) {
        known.insert(QString::fromStdString(key));
    }

    // Finds tr( followed by a plain literal, bare or wrapped in QStringLiteral or
    // QString::fromLatin1. The lookbehind skips names that merely end in tr, member calls and
    // calls qualified by another scope, while tovrin::tr is let through. Keys built at run time or
    // holding a backslash are not matched.
    static const QRegularExpression call(
        QStringLiteral("(?<![A-Za-z0-9_.>:])(?:tovrin::)?tr\\(\\s*(?:QStringLiteral\\(\\s*|QString::fromLatin1\\(\\s*)?"
                       "\"([^\"\\\\]+)\""));
    const QString appDir = QDir(sourceRoot()).filePath(QStringLiteral("app"));
    // Without this check a wrong root would give no files, no missing keys and a passing test.
    ASSERT_TRUE(QFileInfo(appDir).isDir()) << appDir.toStdString();
    QStringList missing;
    int uses = 0;
    QDirIterator it(appDir, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString source = QString::fromUtf8(file.readAll());
        for (auto match = call.globalMatch(source); match.hasNext();) {
            const QString key = match.next().captured(1);
            ++uses;
            if (!known.contains(key)) {
                // Collected instead of failing at once, so a single run lists each missing key
                // with the file that uses it.
                missing << QDir(sourceRoot()).relativeFilePath(path) + QStringLiteral(": ") + key;
            }
        }
    }
    EXPECT_TRUE(missing.isEmpty()) << "Keys without a text:\n" << missing.join(QLatin1Char('\n')).toStdString();
    // Goes into the test report as a property; no expectation is set on the number.
    RecordProperty("trCalls", uses);
}

TEST(TranslationCatalogueFormTest, FoundThroughTheAssetPaths) {
    const QString path = AssetPaths::resolve(QStringLiteral("assets/translations/en.json"));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(Translations::loadFile(path));
    // This test has no fixture to clean up after it, so it puts echo mode back itself.
    Translations::setEchoMode();
}

} // namespace
} // namespace tovrin
