#pragma once

#include "core/shared/logger/export/log_export_format.h"
#include "core/shared/logger/log_level.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tovrin {

// What the user chose in the export sheet. Sources are reserved and never set.
struct ExportOptions {
    std::chrono::seconds period{std::chrono::hours(24)};
    LogExportFormat format = LogExportFormat::jsonl;
    std::optional<LogLevel> minLevel;
    std::optional<QStringList> sources;

    // Sources take no part.
    bool operator==(const ExportOptions& other) const {
        return period == other.period && format == other.format && minLevel == other.minLevel;
    }
    QString toString() const;
};

size_t qHash(const ExportOptions& options, size_t seed = 0);

// What an export of the current choices would hold; the estimates are not computed.
struct ExportPreview {
    int estimatedEntries = 0;
    double estimatedSizeKb = 0.0;
    LogExportFormat format = LogExportFormat::jsonl;
    std::chrono::seconds period{std::chrono::hours(24)};
    std::optional<LogLevel> minLevel;

    bool operator==(const ExportPreview&) const = default;
};

// A period as the log text shows it ("24:00:00.000000").
QString exportPeriodText(std::chrono::seconds period);

} // namespace tovrin
