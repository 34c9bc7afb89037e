#pragma once

#include <QString>

namespace tovrin {

// The shortest digits that read back to the same double, laid out as peers write numbers: plain
// decimals from 1e-6 up to below 1e21 (with ".0" when there is no fraction), exponent form outside
// that range ("1e+21", "1.5e-7"). Not-a-number and infinities have no such text: FormatException.
QString formatDouble(double value);

// At least two digits, zero-padded: 7 → "07", 12 → "12".
QString twoDigits(int value);

} // namespace tovrin
