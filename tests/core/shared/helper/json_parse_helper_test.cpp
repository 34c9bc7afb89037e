/*
 * Checks the helpers that read typed fields from parsed JSON. One table pairs malformed input with
 * a reader and the exact error text, and runs as one test per row. The plain tests after it cover
 * values that are accepted, up to the limits of 64-bit integers, and the way optional fields treat
 * null and missing keys.
 */
#include "core/error/exceptions.h"
#include "core/shared/helper/json_parse_helper.h"
#include "core/util/json.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tovrin {
namespace {

using Reader = std::function<void(const Json&)>;

// One row of the table: read is run on the parsed json and must throw with expectedMessage.
struct RejectionCase {
    // Also becomes part of the test's name, so it must be unique in the table and consist of
    // letters, digits and underscores.
    const char* label;
    const char* json;
    Reader read;
    const char* expectedMessage;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// RejectionCase. Without it, a failing case would be shown as raw bytes.
void PrintTo(const RejectionCase& c, std::ostream* os) {
    *os << c.label;
}

// The readers drop the value they read, since only the exception matters. The key passed here must
// be the one named in the row's expected message. A missing key and a null value give the same
// message.
const Reader kRequireStringPid = [](const Json& o) { requireString(o, QStringLiteral("pid")); };
// A whole number written as 3.0 is still a double and is refused. 9223372036854775808 is one above
// the largest qint64 and gets a message about its range, not its type.
const Reader kRequireIntN = [](const Json& o) { requireInt(o, QStringLiteral("n")); };
// Passes a default on purpose: a value of the wrong type must throw and not be replaced by "d".
const Reader kOptionalStringS = [](const Json& o) { optionalString(o, QStringLiteral("s"), QStringLiteral("d")); };
const Reader kOptionalMapM = [](const Json& o) { optionalMap(o, QStringLiteral("m")); };

class JsonParseHelperRejectionTest : public ::testing::TestWithParam<RejectionCase> {};

TEST_P(JsonParseHelperRejectionTest, ThrowsFormatExceptionWithExactMessage) {
    const RejectionCase& c = GetParam();
    // Parsed outside the try block, so an error from parsing itself cannot pass for the expected
    // one.
    const Json object = parseJson(QByteArray(c.json));
    try {
        c.read(object);
        // Reached only if the reader accepted the input. An exception of another type is not
        // caught here, and gtest reports it as a failure.
        FAIL() << "no exception for " << c.json;
    } catch (const FormatException& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8(c.expectedMessage));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, JsonParseHelperRejectionTest, ::testing::Values(
    RejectionCase{"string_given_integer", R"({"pid": 12})", kRequireStringPid, "Field 'pid' must be String, got int"},
    RejectionCase{"string_given_real", R"({"pid": 1.5})", kRequireStringPid, "Field 'pid' must be String, got double"},
    RejectionCase{"string_given_bool", R"({"pid": true})", kRequireStringPid, "Field 'pid' must be String, got bool"},
    RejectionCase{"string_given_array", R"({"pid": ["a"]})", kRequireStringPid,
                  "Field 'pid' must be String, got List<dynamic>"},
    RejectionCase{"string_given_object", R"({"pid": {}})", kRequireStringPid,
                  "Field 'pid' must be String, got Map<String, dynamic>"},
    RejectionCase{"string_missing", "{}", kRequireStringPid, "Missing required field 'pid'"},
    RejectionCase{"string_null", R"({"pid": null})", kRequireStringPid, "Missing required field 'pid'"},
    RejectionCase{"int_given_whole_real", R"({"n": 3.0})", kRequireIntN, "Field 'n' must be int, got double"},
    RejectionCase{"int_given_text", R"({"n": "3"})", kRequireIntN, "Field 'n' must be int, got String"},
    RejectionCase{"int_missing", R"({"other": 1})", kRequireIntN, "Missing required field 'n'"},
    RejectionCase{"int_beyond_64_bits", R"({"n": 9223372036854775808})", kRequireIntN,
                  "Field 'n' is out of range for int, got 9223372036854775808"},
    RejectionCase{"optional_string_given_integer", R"({"s": 1})", kOptionalStringS,
                  "Field 's' must be String, got int"},
    RejectionCase{"map_given_array", R"({"m": [1]})", kOptionalMapM,
                  "Field 'm' must be Map<String, dynamic>, got List<dynamic>"},
    RejectionCase{"map_given_text", R"({"m": "x"})", kOptionalMapM,
                  "Field 'm' must be Map<String, dynamic>, got String"},
    RejectionCase{"container_not_an_object", R"(["pid"])", kRequireStringPid,
                  "Cannot read field 'pid': expected Map<String, dynamic>, got List<dynamic>"},
    RejectionCase{"container_null", "null", kOptionalMapM,
                  "Cannot read field 'm': expected Map<String, dynamic>, got Null"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });
// clang-format on

TEST(JsonParseHelperTest, RequireReadsPresentValues) {
    // Zero is included because it must count as a present value. The last two numbers are the
    // exact ends of the qint64 range, which must still be read without loss.
    const Json object = parseJson(QByteArray(R"({"pid": "Grüße ✓", "zero": 0, "neg": -5,
        "max": 9223372036854775807, "min": -9223372036854775808})"));
    EXPECT_EQ(requireString(object, QStringLiteral("pid")), QString::fromUtf8("Grüße ✓"));
    EXPECT_EQ(requireInt(object, QStringLiteral("zero")), 0);
    EXPECT_EQ(requireInt(object, QStringLiteral("neg")), -5);
    EXPECT_EQ(requireInt(object, QStringLiteral("max")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(requireInt(object, QStringLiteral("min")), std::numeric_limits<qint64>::min());
}

// A null value and an absent key give the same answer: the default if there is one, otherwise
// nullopt. This is where the optional readers differ from the required ones, which throw in both
// situations.
TEST(JsonParseHelperTest, OptionalReadersTreatNullAndMissingAlike) {
    const Json object = parseJson(QByteArray(R"({"s": null, "m": null, "t": "x", "map": {"b": 1, "a": 2}})"));
    const QString fallback = QStringLiteral("fallback");
    struct Case {
        const char* key;
        std::optional<QString> defaultValue;
        std::optional<QString> expected;
    };
    // The last row shows that a present value wins over the default.
    const Case cases[] = {
        {"s", fallback, fallback},
        {"s", std::nullopt, std::nullopt},
        {"absent", fallback, fallback},
        {"absent", std::nullopt, std::nullopt},
        {"t", fallback, QStringLiteral("x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(optionalString(object, QString::fromUtf8(c.key), c.defaultValue), c.expected);
    }

    EXPECT_EQ(optionalMap(object, QStringLiteral("m")), std::nullopt);
    EXPECT_EQ(optionalMap(object, QStringLiteral("absent")), std::nullopt);
    const std::optional<Json> map = optionalMap(object, QStringLiteral("map"));
    // Stops the test before the dereference below if the map was not read.
    ASSERT_TRUE(map.has_value());
    // The keys come out as b, then a, as in the input, so reading a map must not sort them.
    EXPECT_EQ(toJsonText(*map), QStringLiteral(R"({"b":1,"a":2})"));
}

} // namespace
} // namespace tovrin
