/*
 * Pins down how TemplateCopyName picks the name of a template's next copy. A table drives
 * computeNextCopyName with a name and the names already in use, a second test checks the base name
 * extraction by itself, and the last one covers the limits of the 64-bit copy number. The calls
 * are static and share no state, so the cases can stand in any order.
 */
#include "features/template/data/operations/template_copy_name.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

struct CopyNameCase {
    const char* name;
    QStringList existing;
    const char* expected;
};

TEST(TemplateCopyNameTest, NextCopyNames) {
    // The next number is the highest one in use plus one, so gaps stay unfilled: copies 1 and 3
    // lead to 4. Only whole names with the same base count, compared with case, and with the base
    // taken literally: "aXb (Copy 4)" does not count for "a.b". A missing space before the suffix
    // and leading zeros are tolerated, so 0007 leads to 8, while a non-ASCII digit is not read as
    // a number.
    const std::vector<CopyNameCase> cases = {
        {"Pump", {QStringLiteral("Pump")}, "Pump (Copy 1)"},
        {"Pump",
         {QStringLiteral("Pump"), QStringLiteral("Pump (Copy 1)"), QStringLiteral("Pump (Copy 3)")},
         "Pump (Copy 4)"},
        {"Pump (Copy 3)",
         {QStringLiteral("Pump"), QStringLiteral("Pump (Copy 1)"), QStringLiteral("Pump (Copy 3)")},
         "Pump (Copy 4)"},
        {"Pump (Copy)", {QStringLiteral("Pump (Copy)")}, "Pump (Copy 1)"},
        {"Pump (Copy) (Copy)",
         {QStringLiteral("Pump (Copy) (Copy)"), QStringLiteral("Pump (Copy 2)")},
         "Pump (Copy 3)"},
        {"Pump", {QStringLiteral("Pump"), QStringLiteral("Pump(Copy 2)")}, "Pump (Copy 3)"},
        {"Pump",
         {QStringLiteral("Pump"), QStringLiteral("pump (Copy 7)"), QStringLiteral("Pump (copy 7)")},
         "Pump (Copy 1)"},
        {"Pump (Copy 1) (Copy 2)", {QStringLiteral("Pump (Copy 1) (Copy 2)")}, "Pump (Copy 1) (Copy 3)"},
        {"Pump (Copy 1) (Copy 2)",
         {QStringLiteral("Pump (Copy 1) (Copy 2)"), QStringLiteral("Pump (Copy 1) (Copy 9)")},
         "Pump (Copy 1) (Copy 10)"},
        {"(Copy 2)", {QStringLiteral("(Copy 2)")}, "(Copy 2) (Copy 1)"},
        {"C++ v1.0 (a)",
         {QStringLiteral("C++ v1.0 (a)"), QStringLiteral("Cxx v1a0 (a) (Copy 5)"),
          QStringLiteral("C++ v1.0 (a) (Copy 2)")},
         "C++ v1.0 (a) (Copy 3)"},
        {"a.b", {QStringLiteral("aXb (Copy 4)")}, "a.b (Copy 1)"},
        {"  Pump  ", {QStringLiteral("  Pump  ")}, "Pump (Copy 1)"},
        {"Pump", {QStringLiteral("Pump (Copy 1) extra"), QStringLiteral("Pump (Copy ١)")}, "Pump (Copy 1)"},
        {"Pump", {QStringLiteral("Pump (Copy 0007)")}, "Pump (Copy 8)"},
    };
    for (const CopyNameCase& c : cases) {
        EXPECT_EQ(TemplateCopyName::computeNextCopyName(QString::fromUtf8(c.name), c.existing),
                  QString::fromUtf8(c.expected))
            << c.name;
    }
}

// At most one numbered suffix comes off, and only from the very end, while plain ones are removed
// repeatedly. Hence "Pump (Copy 2) (Copy)" keeps its number. A name that is nothing but a suffix
// stays whole, since the base would otherwise be empty.
TEST(TemplateCopyNameTest, BaseNames) {
    EXPECT_EQ(TemplateCopyName::extractBaseName(QStringLiteral("Pump (Copy) (Copy)")), QStringLiteral("Pump"));
    EXPECT_EQ(TemplateCopyName::extractBaseName(QStringLiteral("Pump (Copy 2) (Copy)")),
              QStringLiteral("Pump (Copy 2)"));
    EXPECT_EQ(TemplateCopyName::extractBaseName(QStringLiteral("Pump (Copy) (Copy 4)")), QStringLiteral("Pump"));
    EXPECT_EQ(TemplateCopyName::extractBaseName(QStringLiteral("(Copy)")), QStringLiteral("(Copy)"));
    EXPECT_EQ(TemplateCopyName::extractBaseName(QStringLiteral(" \t(Copy 2) ")), QStringLiteral("(Copy 2)"));
}

// The first number does not fit a signed 64-bit integer at all. The second is the largest that
// fits, so adding one would overflow. One less still works and yields exactly that maximum.
TEST(TemplateCopyNameTest, ACopyNumberBeyondSixtyFourBitsFailsCleanly) {
    EXPECT_THROW(TemplateCopyName::computeNextCopyName(QStringLiteral("Pump"),
                                                       {QStringLiteral("Pump (Copy 99999999999999999999)")}),
                 std::overflow_error);
    EXPECT_THROW(TemplateCopyName::computeNextCopyName(QStringLiteral("Pump"),
                                                       {QStringLiteral("Pump (Copy 9223372036854775807)")}),
                 std::overflow_error);
    EXPECT_EQ(TemplateCopyName::computeNextCopyName(QStringLiteral("Pump"),
                                                    {QStringLiteral("Pump (Copy 9223372036854775806)")}),
              QStringLiteral("Pump (Copy 9223372036854775807)"));
}

} // namespace
} // namespace tovrin
