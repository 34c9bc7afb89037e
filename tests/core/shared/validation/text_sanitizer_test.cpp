/*
 * Checks the cleaning of user text before it is used as a name, a description or a tag list, and
 * that the not-empty rule judges text by what cleaning would leave. The single-line form turns
 * breaks and tabs into spaces, while the multi-line form keeps breaks as "\n" and drops tabs. Both
 * remove the remaining control characters and the direction overrides, embeddings and isolates.
 * Cleaning must be idempotent, so text may pass through it more than once.
 */
#include "core/shared/validation/not_empty_validator.h"
#include "core/shared/validation/text_sanitizer.h"
#include "core/shared/validation/validation_result.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// One input with the result expected from both forms, so that their differences show side by side.
struct SanitizerCase {
    const char* label;
    QString input;
    QString singleLine;
    QString multiLine;
};

// Pasted names with line breaks, terminal escapes and direction overrides come out as one plain line;
// descriptions keep their line breaks and lose the rest.
TEST(TextSanitizerTest, ControlAndDirectionCharactersNeverSurvive) {
    // The direction marks U+200E and U+200F must survive, unlike the overrides and isolates.
    // QStringLiteral takes its length from the array, so the leading U+0000 in the C0 case really
    // is part of the input.
    const QList<SanitizerCase> cases = {
        {"right-to-left override", QStringLiteral("a\u202Eb"), QStringLiteral("ab"), QStringLiteral("ab")},
        {"newline", QStringLiteral("x\ny"), QStringLiteral("x y"), QStringLiteral("x\ny")},
        {"terminal escape", QStringLiteral("\u001b[31mred"), QStringLiteral("[31mred"), QStringLiteral("[31mred")},
        {"CR LF is one break", QStringLiteral("a\r\nb"), QStringLiteral("a b"), QStringLiteral("a\nb")},
        {"lone CR", QStringLiteral("a\rb"), QStringLiteral("a b"), QStringLiteral("a\nb")},
        {"tab", QStringLiteral("a\tb"), QStringLiteral("a b"), QStringLiteral("ab")},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c"), QStringLiteral("a b c"),
         QStringLiteral("a\nb\nc")},
        {"next line (C1)", QStringLiteral("a\u0085b"), QStringLiteral("a b"), QStringLiteral("a\nb")},
        {"other C0, DEL and C1", QStringLiteral("\u0000a\u0007b\u007Fc\u009Bd\u0080"), QStringLiteral("abcd"),
         QStringLiteral("abcd")},
        {"embeddings and overrides", QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd"), QStringLiteral("abcd"),
         QStringLiteral("abcd")},
        {"isolates", QStringLiteral("\u2066a\u2067b\u2068c\u2069"), QStringLiteral("abc"), QStringLiteral("abc")},
        {"direction marks stay", QStringLiteral("Pump\u200F \u05D0\u200E"), QStringLiteral("Pump\u200F \u05D0\u200E"),
         QStringLiteral("Pump\u200F \u05D0\u200E")},
        {"plain text of any script stays", QStringLiteral("Pumpe Ü 泵 مضخة"), QStringLiteral("Pumpe Ü 泵 مضخة"),
         QStringLiteral("Pumpe Ü 泵 مضخة")},
        {"only characters that go", QStringLiteral("\u202E\u2066\u001b"), QString(), QString()},
    };
    for (const SanitizerCase& c : cases) {
        EXPECT_EQ(TextSanitizer::singleLine(c.input), c.singleLine) << c.label;
        EXPECT_EQ(TextSanitizer::multiLine(c.input), c.multiLine) << c.label;
        // Sanitising what is sanitised changes nothing.
        EXPECT_EQ(TextSanitizer::singleLine(c.singleLine), c.singleLine) << c.label;
        EXPECT_EQ(TextSanitizer::multiLine(c.multiLine), c.multiLine) << c.label;
    }
    // An absent text stays absent; it does not become an empty one.
    EXPECT_EQ(TextSanitizer::singleLine(std::optional<QString>()), std::nullopt);
    EXPECT_EQ(TextSanitizer::multiLine(std::optional<QString>(QStringLiteral("a\u202Eb"))),
              std::optional<QString>(QStringLiteral("ab")));
}

TEST(TextSanitizerTest, TagsAreLinesWithoutEmptiesOrRepeats) {
    EXPECT_EQ(TextSanitizer::tags({QStringLiteral("pu\u202Emp"), QStringLiteral("\u2066"), QStringLiteral("pump"),
                                   QStringLiteral("seal")}),
              (QStringList{QStringLiteral("pump"), QStringLiteral("seal")}));
    const QStringList clean{QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(TextSanitizer::tags(clean), clean);
}

// A name of nothing but characters that are never stored is no name.
TEST(TextSanitizerTest, ANameOfOnlyControlCharactersIsEmpty) {
    const NotEmptyValidator validator;
    EXPECT_FALSE(isValid(validator.validate(QStringLiteral("\u202E\u2066\u001b"))));
    // Ordinary whitespace alone does not count as content either.
    EXPECT_FALSE(isValid(validator.validate(QStringLiteral(" \n\t "))));
    // A removable character does not fail the text by itself; the letters left after it are
    // enough.
    EXPECT_TRUE(isValid(validator.validate(QStringLiteral("\u202EPump"))));
}

} // namespace
} // namespace tovrin
