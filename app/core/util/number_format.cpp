/*
 * Turns numbers into text. formatDouble has std::to_chars find the shortest round-trip digits in
 * scientific form, splits that into digits and exponent, and lays them out again by where the
 * decimal point falls.
 */
#include "core/util/number_format.h"

#include "core/error/exceptions.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace tovrin {

QString formatDouble(double value) {
    if (!std::isfinite(value)) {
        throw FormatException(QStringLiteral("The number %1 has no text form").arg(value));
    }
    char buffer[64];
    // The sign is dropped here and put back from signbit below, so negative zero keeps it and
    // becomes "-0.0".
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), std::fabs(value), std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t ePos = scientific.find('e');

    // "d.ddde±xx" → digits "dddd" and the decimal exponent.
    std::string digits(1, scientific[0]);
    // A single digit comes without a point: in "5e-07" the e is at index 1 and there is nothing to
    // append.
    if (ePos > 2) {
        digits.append(scientific.substr(2, ePos - 2));
    }
    int exponent = 0;
    // from_chars accepts no plus sign, so parsing starts after the sign, which is applied by hand.
    std::from_chars(scientific.data() + ePos + 2, scientific.data() + scientific.size(), exponent);
    if (scientific[ePos + 1] == '-') {
        exponent = -exponent;
    }

    const int digitCount = static_cast<int>(digits.size());
    const int pointPosition = exponent + 1; // digits before the decimal point
    std::string text = std::signbit(value) ? "-" : "";
    // 1500 arrives as "1.5e+03": digits "15", pointPosition 4, so two zeros are added to make
    // "1500.0".
    if (digitCount <= pointPosition && pointPosition <= 21) {
        text += digits + std::string(static_cast<std::size_t>(pointPosition - digitCount), '0') + ".0";
    } else if (0 < pointPosition && pointPosition <= 21) {
        text += digits.substr(0, static_cast<std::size_t>(pointPosition)) + '.' +
                digits.substr(static_cast<std::size_t>(pointPosition));
    } else if (-6 < pointPosition && pointPosition <= 0) {
        // 0.00015 has exponent -4 and pointPosition -3, so three zeros go between "0." and "15".
        text += "0." + std::string(static_cast<std::size_t>(-pointPosition), '0') + digits;
    } else {
        text += digits[0];
        if (digitCount > 1) {
            text += '.' + digits.substr(1);
        }
        text += exponent < 0 ? "e-" : "e+";
        text += std::to_string(std::abs(exponent));
    }
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString twoDigits(int value) {
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

} // namespace tovrin
