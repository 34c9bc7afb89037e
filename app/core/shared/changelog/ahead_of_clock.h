#pragma once

#include <chrono>

namespace tovrin {

// A change record dated further ahead of this device's clock than this loses every field it competes for
// to records within the bound, so a device with a wrong clock cannot hold a field for good.
inline constexpr std::chrono::minutes kAheadOfClockBound{10};

} // namespace tovrin
