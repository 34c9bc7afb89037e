/*
 * Exercises the text validators one by one, combined, and as the ready-made sets that
 * ValidatorFactory returns for names, events, parameters, access codes, ports and IP addresses. A
 * composite runs its rules in list order and returns the first failure, so the order decides which
 * message the user sees. The table-driven cases compare that message, with no message meaning
 * valid. Message texts come from the shared Translations state, which is expected to echo keys
 * except where a test installs entries and then restores it.
 */
#include "core/shared/validation/composite_validator.h"
#include "core/shared/validation/max_length_validator.h"
#include "core/shared/validation/min_length_validator.h"
#include "core/shared/validation/not_empty_validator.h"
#include "core/shared/validation/predicate_validator.h"
#include "core/shared/validation/validator_factory.h"
#include "core/shared/validation/validator_form_extension.h"
#include "core/util/translations.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {
namespace {

// The catalogue echoes keys in tests, so an expected message is the key with its arguments.
const QString kEmpty = QStringLiteral("fieldCannotBeEmpty");
// The limit is part of the expected text, so changing the length limit for names means changing
// this constant too.
const QString kTooLong100 = QStringLiteral("mustBeNoMoreThanNCharacters(count: 100)");
const QString kTooLong50 = QStringLiteral("mustBeNoMoreThanNCharacters(count: 50)");
const QString kBadAccessCode = QStringLiteral("invalidAccessCode");
// Shared by values that are out of range and values that are not plain digits; an empty port
// reports kEmpty instead.
const QString kBadPort = QStringLiteral("invalidPort");
const QString kBadIp = QStringLiteral("invalidIpAddress");

// Holds a function instead of a finished validator, so the composite is built inside the running
// test. Factory messages are fixed at build time, and building while the cases are being
// registered would tie them to the translation state of that moment.
struct CompositionCase {
    const char* label;
    std::function<TextCompositeValidator()> build;
    TextValue input;
    std::optional<QString> expectedMessage; // nothing = valid
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CompositionCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const CompositionCase& c, std::ostream* os) {
    *os << c.label;
}

// Needs no state of its own; it lets the suites below feed their tables to one shared test body.
// The labels become test names, so they may hold only letters, digits and underscores and must be
// unique within a suite.
class ValidatorCompositionTest : public ::testing::TestWithParam<CompositionCase> {};

TEST_P(ValidatorCompositionTest, ReportsTheFirstFailingRuleOrSuccess) {
    const CompositionCase& c = GetParam();
    // Comparing the optional message covers both outcomes: a valid input must give no message, and
    // an invalid one exactly the expected text.
    EXPECT_EQ(failureMessage(c.build().validate(c.input)), c.expectedMessage);
}

// One UTF-16 unit per repetition, so repeated(101) is exactly one over a limit of 100.
QString repeated(qsizetype count) {
    return QString(count, QLatin1Char('x'));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Names, ValidatorCompositionTest, ::testing::Values(
    CompositionCase{"blanks_fail_not_empty_before_minimum", ValidatorFactory::name, QStringLiteral("   "), kEmpty},
    CompositionCase{"absent_is_empty", ValidatorFactory::name, std::nullopt, kEmpty},
    CompositionCase{"over_maximum", ValidatorFactory::name, repeated(101), kTooLong100},
    CompositionCase{"at_maximum", ValidatorFactory::name, repeated(100), std::nullopt},
    CompositionCase{"single_character", ValidatorFactory::name, QStringLiteral("a"), std::nullopt},
    CompositionCase{"title_over_maximum", ValidatorFactory::eventTitle, repeated(201),
                    QStringLiteral("mustBeNoMoreThanNCharacters(count: 200)")},
    CompositionCase{"description_absent", ValidatorFactory::eventDescription, std::nullopt, std::nullopt},
    CompositionCase{"description_over_maximum", ValidatorFactory::eventDescription, repeated(401),
                    QStringLiteral("mustBeNoMoreThanNCharacters(count: 400)")},
    CompositionCase{"parameter_name_blank", ValidatorFactory::parameterName, QStringLiteral(" "), kEmpty},
    CompositionCase{"parameter_name_over_maximum", ValidatorFactory::parameterName, repeated(51), kTooLong50},
    CompositionCase{"parameter_value_absent", ValidatorFactory::parameterValue, std::nullopt, std::nullopt},
    CompositionCase{"parameter_value_empty", ValidatorFactory::parameterValue, QString(), std::nullopt},
    CompositionCase{"parameter_value_at_maximum", ValidatorFactory::parameterValue, repeated(50), std::nullopt},
    CompositionCase{"parameter_value_over_maximum", ValidatorFactory::parameterValue, repeated(51), kTooLong50}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// Six blanks have the right length, yet the message is kEmpty, which shows that the not-empty rule
// runs before the format rule.
INSTANTIATE_TEST_SUITE_P(AccessCode, ValidatorCompositionTest, ::testing::Values(
    CompositionCase{"five_characters", ValidatorFactory::accessCode, QStringLiteral("ABC12"), kBadAccessCode},
    CompositionCase{"seven_characters", ValidatorFactory::accessCode, QStringLiteral("ABC1234"), kBadAccessCode},
    CompositionCase{"six_blanks_fail_not_empty", ValidatorFactory::accessCode, QStringLiteral("      "), kEmpty},
    CompositionCase{"six_characters", ValidatorFactory::accessCode, QStringLiteral("A1b2C3"), std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// A port is ASCII digits alone, worth 1 to 65535. The 64-bit case is 2^64 + 81, so arithmetic that
// wraps would read it as the valid port 81. The signed, spaced and hexadecimal forms are ones a
// lenient number parser could accept. Leading zeros are allowed and read as decimal, so "08080"
// passes.
INSTANTIATE_TEST_SUITE_P(Port, ValidatorCompositionTest, ::testing::Values(
    CompositionCase{"zero", ValidatorFactory::port, QStringLiteral("0"), kBadPort},
    CompositionCase{"above_range", ValidatorFactory::port, QStringLiteral("65536"), kBadPort},
    CompositionCase{"not_a_number", ValidatorFactory::port, QStringLiteral("http"), kBadPort},
    CompositionCase{"plus_sign", ValidatorFactory::port, QStringLiteral("+80"), kBadPort},
    CompositionCase{"minus_sign", ValidatorFactory::port, QStringLiteral("-1"), kBadPort},
    CompositionCase{"leading_space", ValidatorFactory::port, QStringLiteral(" 80"), kBadPort},
    CompositionCase{"hex_prefix", ValidatorFactory::port, QStringLiteral("0x50"), kBadPort},
    CompositionCase{"non_ascii_digits", ValidatorFactory::port, QStringLiteral("\u0668\u0660"), kBadPort},
    CompositionCase{"digits_beyond_64_bits", ValidatorFactory::port, QStringLiteral("18446744073709551697"), kBadPort},
    CompositionCase{"empty", ValidatorFactory::port, QString(), kEmpty},
    CompositionCase{"lowest", ValidatorFactory::port, QStringLiteral("1"), std::nullopt},
    CompositionCase{"highest", ValidatorFactory::port, QStringLiteral("65535"), std::nullopt},
    CompositionCase{"leading_zeros", ValidatorFactory::port, QStringLiteral("08080"), std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// An address needs four parts of plain digits, each 0 to 255. "10..0.1" does split into four
// parts, so counting them is not enough, and "10.0.0.1." fails through its empty fifth part. Only
// the form is judged: the all-zero and broadcast addresses pass.
INSTANTIATE_TEST_SUITE_P(IpAddress, ValidatorCompositionTest, ::testing::Values(
    CompositionCase{"octet_above_255", ValidatorFactory::ipAddress, QStringLiteral("192.168.1.256"), kBadIp},
    CompositionCase{"three_parts", ValidatorFactory::ipAddress, QStringLiteral("10.0.0"), kBadIp},
    CompositionCase{"five_parts", ValidatorFactory::ipAddress, QStringLiteral("10.0.0.1.2"), kBadIp},
    CompositionCase{"empty_part", ValidatorFactory::ipAddress, QStringLiteral("10..0.1"), kBadIp},
    CompositionCase{"trailing_dot", ValidatorFactory::ipAddress, QStringLiteral("10.0.0.1."), kBadIp},
    CompositionCase{"signed_octet", ValidatorFactory::ipAddress, QStringLiteral("10.0.+0.1"), kBadIp},
    CompositionCase{"host_name", ValidatorFactory::ipAddress, QStringLiteral("localhost"), kBadIp},
    CompositionCase{"empty", ValidatorFactory::ipAddress, QString(), kEmpty},
    CompositionCase{"all_zero", ValidatorFactory::ipAddress, QStringLiteral("0.0.0.0"), std::nullopt},
    CompositionCase{"broadcast", ValidatorFactory::ipAddress, QStringLiteral("255.255.255.255"), std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });
// clang-format on

TEST(LengthValidatorTest, CountsUtf16UnitsWithoutTrimming) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    // Three units with the spaces and one without, so trimming would reverse both padding results
    // below: minimum 3 would fail and maximum 2 would pass.
    const QString padded = QStringLiteral(" a ");
    struct Case {
        const char* label;
        std::shared_ptr<const TextValidator> validator;
        TextValue input;
        bool valid;
    };
    // An absent value fails even a minimum of 0 but passes a maximum of 0. That is why an optional
    // field can carry a maximum alone, while a minimum also makes the value required.
    const std::vector<Case> cases = {
        {"emoji meets minimum 2", std::make_shared<MinLengthValidator>(2), emoji, true},
        {"emoji exceeds maximum 1", std::make_shared<MaxLengthValidator>(1), emoji, false},
        {"padding counts towards minimum", std::make_shared<MinLengthValidator>(3), padded, true},
        {"padding counts towards maximum", std::make_shared<MaxLengthValidator>(2), padded, false},
        {"absent is below any minimum", std::make_shared<MinLengthValidator>(0), std::nullopt, false},
        {"absent is within any maximum", std::make_shared<MaxLengthValidator>(0), std::nullopt, true},
        {"tab and newline are blank", std::make_shared<NotEmptyValidator>(), QStringLiteral("\t\n"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(isValid(c.validator->validate(c.input)), c.valid);
    }
    // The count in the message is the rule's limit, 3, not the length of the input, 2.
    EXPECT_EQ(failureMessage(MinLengthValidator(3).validate(QStringLiteral("ab"))),
              QStringLiteral("mustBeAtLeastNCharacters(count: 3)"));
}

TEST(CompositeValidatorTest, StopsAtTheFirstFailureInListOrder) {
    std::vector<int> calls;
    // Makes a rule that ignores its input, records its id when it runs and then passes or fails as
    // told. The rules refer to calls, so calls must outlive the composite.
    auto step = [&calls](int id, bool passes) {
        return std::make_shared<PredicateValidator<int>>(
            [&calls, id, passes](const int&) {
                calls.push_back(id);
                return passes;
            },
            QStringLiteral("failed %1").arg(id));
    };
    const CompositeValidator<int> composite({step(1, true), step(2, false), step(3, false)});

    EXPECT_EQ(failureMessage(composite.validate(0)), QStringLiteral("failed 2"));
    // Rule 3 would fail as well, so the message alone could not tell whether it ran; the recorded
    // ids show that it did not.
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

TEST(CompositeValidatorTest, EmptyAndNestedCompositions) {
    // With no rules there is nothing to fail, so an empty composite accepts any value.
    EXPECT_TRUE(isValid(CompositeValidator<int>().validate(7)));

    const auto isEven =
        std::make_shared<PredicateValidator<int>>([](const int& v) { return v % 2 == 0; }, QStringLiteral("odd"));
    // The list type is spelled out because make_shared cannot deduce a bare braced list.
    const auto inner = std::make_shared<CompositeValidator<int>>(CompositeValidator<int>::ValidatorList{isEven});
    const CompositeValidator<int> outer({inner});
    EXPECT_TRUE(isValid(outer.validate(4)));
    // The failure passes through both levels unchanged, with no wrapping by the outer composite.
    EXPECT_EQ(outer.validate(5), ValidationResult(ValidationFailure{QStringLiteral("odd")}));
}

class ValidatorTranslationTest : public ::testing::Test {
protected:
    // Translations is shared by the whole process. Entries left behind would break later tests
    // that expect echoed keys, and TearDown also runs when an assertion has failed.
    void TearDown() override { Translations::setEchoMode(); }
};

// The factory's own messages are fixed when it builds; the generic validators look theirs up on failure.
TEST_F(ValidatorTranslationTest, FactoryMessagesAreTranslatedAtBuildTime) {
    // Must be built before the entries are set, or it would pick up the new port message and the
    // comparison below would lose its meaning.
    const TextCompositeValidator builtBefore = ValidatorFactory::port();
    Translations::setEntries({{QStringLiteral("invalidPort"), QStringLiteral("Port must be 1 to 65535")},
                              {QStringLiteral("fieldCannotBeEmpty"), QStringLiteral("Required")}});

    EXPECT_EQ(failureMessage(builtBefore.validate(QStringLiteral("0"))), kBadPort);
    // The same early-built validator gives the new text here, because its not-empty rule looks the
    // message up when it fails.
    EXPECT_EQ(failureMessage(builtBefore.validate(QString())), QStringLiteral("Required"));
    EXPECT_EQ(failureMessage(ValidatorFactory::port().validate(QStringLiteral("0"))),
              QStringLiteral("Port must be 1 to 65535"));
}

TEST(ValidatorFormExtensionTest, ReturnsTheMessageOnlyForInvalidText) {
    // The composite passed in is a temporary that is gone after this statement, so the returned
    // function has to own the rules it goes on using.
    const FormFieldValidator fieldValidator = ValidatorFormExtension::toFormValidator(ValidatorFactory::name());
    EXPECT_EQ(fieldValidator(QStringLiteral("Pump 3")), std::nullopt);
    EXPECT_EQ(fieldValidator(repeated(101)), kTooLong100);
    EXPECT_EQ(fieldValidator(std::nullopt), kEmpty);
}

} // namespace
} // namespace tovrin
