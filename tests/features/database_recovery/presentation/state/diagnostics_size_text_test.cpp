/*
 * Checks how a byte count becomes display text, first from an optional number and then from a JSON
 * value of any type, where whatever is not a usable size has to give "N/A".
 */
#include "core/util/json.h"
#include "features/database_recovery/presentation/state/diagnostics_size_text.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovrin {
namespace {

struct SizeCase {
    std::optional<qint64> bytes;
    const char* expected;
};

TEST(DiagnosticsSizeText, FormatsBytesKilobytesAndMegabytesAtTheirBoundaries) {
    // The unit is chosen from the byte count before rounding: 1048575 is still below 1048576, so
    // it shows as 1024.00 KB and not as 1.00 MB.
    const SizeCase cases[] = {
        {0, "0 B"},           {1023, "1023 B"},     {1024, "1.00 KB"},     {2048, "2.00 KB"}, {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"}, {2500000, "2.38 MB"}, {std::nullopt, "N/A"}, {-1, "N/A"},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(diagnosticsBytesText(c.bytes), QString::fromLatin1(c.expected))
            << (c.bytes ? std::to_string(*c.bytes) : std::string("missing"));
    }
}

TEST(DiagnosticsSizeText, ReadsTheMapValueOfAnyJsonTypeWithoutFailing) {
    // The largest unsigned 64-bit number does not fit into qint64 and NaN has no integer value, so
    // both count as missing. 2500000 / 1048576 is about 2.384, hence 2.38 MB.
    const Json map = {{"dbFileSize", 2500000}, {"text", "12"},    {"null", nullptr},
                      {"real", 2048.7},        {"negative", -20}, {"huge", std::numeric_limits<std::uint64_t>::max()},
                      {"nan", std::nan("")}};
    EXPECT_EQ(diagnosticsSizeText(map.at("dbFileSize")), QStringLiteral("2.38 MB"));
    EXPECT_EQ(diagnosticsSizeText(map.at("real")), QStringLiteral("2.00 KB"));
    EXPECT_EQ(diagnosticsSizeText(Json::object().value("dbFileSize", Json())), QStringLiteral("N/A"));
    for (const char* key : {"text", "null", "negative", "huge", "nan"}) {
        EXPECT_EQ(diagnosticsSizeText(map.at(key)), QStringLiteral("N/A")) << key;
    }
}

} // namespace
} // namespace tovrin
