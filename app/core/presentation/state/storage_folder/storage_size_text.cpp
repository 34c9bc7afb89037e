/*
 * Scales a byte count by powers of 1024 and prints it with fixed decimals and its unit.
 */
#include "core/presentation/state/storage_folder/storage_size_text.h"

namespace tovrin {

QString storageSizeText(qint64 bytes) {
    constexpr qint64 kKilo = 1024;
    constexpr qint64 kMega = 1048576;
    constexpr qint64 kGiga = 1073741824;
    if (bytes < kKilo) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    if (bytes < kMega) {
        return QString::number(static_cast<double>(bytes) / kKilo, 'f', 1) + QStringLiteral(" KB");
    }
    // Tested ahead of the MB fallback: 1610612736 gives "1.50 GB", while one byte below kGiga
    // still rounds to "1024.0 MB".
    if (bytes >= kGiga) {
        return QString::number(static_cast<double>(bytes) / kGiga, 'f', 2) + QStringLiteral(" GB");
    }
    return QString::number(static_cast<double>(bytes) / kMega, 'f', 1) + QStringLiteral(" MB");
}

} // namespace tovrin
