// Either, the JSON helpers and the translation lookup.

#include "core/util/either.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

struct TestFailure {
    QString message;
    // Lets whole Either values be compared below; two failures are equal when their messages are.
    bool operator==(const TestFailure&) const = default;
};

// An odd number goes left and an even one goes right with its half, so halve(8) holds 4 and
// halve(3) holds the message "odd". Testing for a non-zero remainder also catches negative odd
// numbers, where -3 % 2 is -1.
Either<TestFailure, int> halve(int n) {
    if (n % 2 != 0) {
        return Left(TestFailure{QStringLiteral("odd")});
    }
    return Right(n / 2);
}

TEST(EitherTest, HoldsOneSideAndFoldsMapsAndCompares) {
    const auto good = halve(8);
    const auto bad = halve(3);
    EXPECT_TRUE(good.isRight());
    EXPECT_EQ(good.right(), 4);
    EXPECT_TRUE(bad.isLeft());
    EXPECT_EQ(bad.left().message, QStringLiteral("odd"));
    // Asking for the side that is not held throws. The cast to void marks the result as
    // deliberately unused.
    EXPECT_THROW(static_cast<void>(bad.right()), StateError);
    EXPECT_EQ(good.fold([](const TestFailure&) { return -1; }, [](int v) { return v; }), 4);
    EXPECT_EQ(good.map([](int v) { return QString::number(v); }).right(), QStringLiteral("4"));
    EXPECT_TRUE(bad.map([](int v) { return v + 1; }).isLeft());
    EXPECT_EQ(bad.getOrElse(0), 0);
    EXPECT_EQ(halve(8), halve(8));
    EXPECT_NE(halve(8), halve(3));

    // Both sides of one type stay apart.
    const auto left = Either<int, int>::left(1);
    EXPECT_TRUE(left.isLeft());
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_NE(left, (Either<int, int>::right(1)));
}

TEST(JsonTest, KeepsKeyOrderAndTellsIntegersFromReals) {
    Json object = Json::object();
    object["zeta"] = QStringLiteral("ä€😀");
    // A real zero has to be written as 0.0, because a bare 0 would be read back as an integer.
    object["alpha"] = 0.0;
    object["mid"] = 75.5;
    object["count"] = 3;
    EXPECT_EQ(toJsonText(object), QStringLiteral(R"({"zeta":"ä€😀","alpha":0.0,"mid":75.5,"count":3})"));

    const Json parsed = parseJson(toJsonBytes(object));
    EXPECT_EQ(parsed, object);
    // The comparison above cannot show this, since the JSON library treats an integer and a real
    // of the same value as equal.
    EXPECT_TRUE(parsed["alpha"].is_number_float());
    EXPECT_TRUE(parsed["count"].is_number_integer());
    EXPECT_EQ(parsed["zeta"].get<QString>(), QStringLiteral("ä€😀"));
}

TEST(JsonTest, BadTextRaisesAFormatException) {
    // One text breaks off after the colon and the other holds no value at all; both must raise the
    // same exception type.
    EXPECT_THROW(parseJson(QByteArray("{\"a\":")), FormatException);
    EXPECT_THROW(parseJson(QByteArray("")), FormatException);
}

TEST(TranslationsTest, EchoModeReturnsKeysWithTheirArguments) {
    EXPECT_EQ(tr(QStringLiteral("fieldCannotBeEmpty")), QStringLiteral("fieldCannotBeEmpty"));
    EXPECT_EQ(tr(QStringLiteral("mustBeAtLeastNCharacters"), {{QStringLiteral("count"), QStringLiteral("3")}}),
              QStringLiteral("mustBeAtLeastNCharacters(count: 3)"));
}

TEST(TranslationsTest, CatalogueFillsNamedArgumentsAndFallsBackToTheKey) {
    const QString path = test::testDir() + QStringLiteral("/en.json");
    // The name occurs twice so that filling in just the first place would fail the test. The
    // number under "n" must not make the load fail either.
    test::writeTextFile(path, R"({"greeting": "Hello {name}, {name}!", "n": 5})");
    ASSERT_TRUE(Translations::loadFile(path));
    EXPECT_EQ(tr(QStringLiteral("greeting"), {{QStringLiteral("name"), QStringLiteral("Ada")}}),
              QStringLiteral("Hello Ada, Ada!"));
    EXPECT_EQ(tr(QStringLiteral("missing.key")), QStringLiteral("missing.key"));

    test::writeTextFile(path, "not json");
    QString error;
    // A failed load reports through its return value and the optional error text, not by throwing.
    EXPECT_FALSE(Translations::loadFile(path, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace tovrin
