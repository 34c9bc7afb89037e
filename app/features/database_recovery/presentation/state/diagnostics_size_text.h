#pragma once

#include "core/util/json_fwd.h"

#include <QString>

#include <optional>

namespace tovrin {

// The database file size as the diagnostics panel shows it: "1023 B", "2.00 KB", "2.38 MB" (binary
// units, two decimals above bytes), "N/A" when the size is missing or not a sensible byte count.
QString diagnosticsBytesText(std::optional<qint64> bytes);

// The same for the map's dbFileSize value, which may be absent, null or of any JSON type.
QString diagnosticsSizeText(const Json& value);

} // namespace tovrin
