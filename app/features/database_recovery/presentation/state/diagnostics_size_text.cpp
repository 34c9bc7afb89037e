#include "features/database_recovery/presentation/state/diagnostics_size_text.h"

#include "core/util/json.h"

#include <cmath>
#include <limits>

namespace tovrin {

namespace {

constexpr qint64 kKilobyte = 1024;
constexpr qint64 kMegabyte = 1024 * 1024;

QString notAvailable() {
    return QStringLiteral("N/A");
}

} // namespace

QString diagnosticsBytesText(std::optional<qint64> bytes) {
    // A negative count cannot be a file size: show it as unknown rather than as "-5 B".
    if (!bytes || *bytes < 0) {
        return notAvailable();
    }
    if (*bytes < kKilobyte) {
        return QString::number(*bytes) + QStringLiteral(" B");
    }
    if (*bytes < kMegabyte) {
        return QString::number(static_cast<double>(*bytes) / kKilobyte, 'f', 2) + QStringLiteral(" KB");
    }
    return QString::number(static_cast<double>(*bytes) / kMegabyte, 'f', 2) + QStringLiteral(" MB");
}

QString diagnosticsSizeText(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto bytes = value.get<std::uint64_t>();
        if (bytes > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            return notAvailable();
        }
        return diagnosticsBytesText(static_cast<qint64>(bytes));
    }
    if (value.is_number_integer()) {
        return diagnosticsBytesText(value.get<qint64>());
    }
    if (value.is_number_float()) {
        const double bytes = value.get<double>();
        // Rejects NaN and values beyond the integer range before the conversion, which would be undefined.
        if (!(bytes >= 0) || bytes >= 9.0e18) {
            return notAvailable();
        }
        return diagnosticsBytesText(static_cast<qint64>(std::floor(bytes)));
    }
    return notAvailable();
}

} // namespace tovrin
